// The persisted state document: decoding refuses with DecodingError only, and
// an accepted state is written and read back unchanged.

#include "TolvikCore/Engine/PersistedState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvik::fuzz::decodesAndReadsBack<tolvik::PersistedState>(tolvik::fuzz::text(data, size),
                                                              "the persisted state reads back as written");
    return 0;
}
