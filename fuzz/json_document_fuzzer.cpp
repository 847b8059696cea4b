// Every Cloudflare answer is parsed, then its keys go from snake_case to
// camelCase: nothing a server sends may crash either step, and a refusal is
// always a DecodingError.

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Support/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    Json document;
    try {
        document = parseJson(fuzz::text(data, size));
    } catch (const DecodingError&) {
        return 0;
    }
    Json converted = convertKeysFromSnakeCase(document);
    fuzz::require(converted.type() == document.type(), "the conversion keeps the document's type");
    fuzz::require(converted.size() <= document.size(), "the conversion adds no member");
    // What was accepted can be written out again.
    (void)converted.dump();
    return 0;
}
