// The token endpoint's answers: both decoders give nothing for what they
// cannot read, and never throw.

#include <cmath>

#include "TolvikCore/Cloudflare/TokenErrorResponse.h"
#include "TolvikCore/Cloudflare/TokenResponse.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    Bytes body(fuzz::text(data, size));
    if (auto answer = TokenResponse::decode(body)) {
        fuzz::require(!answer->expiresIn || std::isfinite(*answer->expiresIn), "a finite lifetime");
    }
    (void)TokenErrorResponse::decode(body);
    return 0;
}
