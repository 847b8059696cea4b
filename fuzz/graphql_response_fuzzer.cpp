// The analytics answers of every usage query, read as the engine reads them:
// parsed, keys converted, decoded. A refusal is always a DecodingError.

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/GraphQLResponse.h"
#include "TolvikCore/Usage/ViewerAccounts.h"
#include "TolvikCore/Usage/WorkersUsageAccount.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class D>
void decode(const tolvik::Json& document) {
    try {
        (void)tolvik::decodeValue<tolvik::GraphQLResponse<D>>(document);
    } catch (const tolvik::DecodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    Json document;
    try {
        document = convertKeysFromSnakeCase(parseJson(fuzz::text(data, size)));
    } catch (const DecodingError&) {
        return 0;
    }
    decode<ViewerAccounts<WorkersUsageAccount>>(document);
    decode<ViewerAccounts<DurableObjectsGroups>>(document);
    decode<ViewerAccounts<BrowserRunGroups>>(document);
    decode<ViewerAccounts<StreamGroups>>(document);
    decode<ViewerAccounts<OperationsAndStorageGroups>>(document);
    return 0;
}
