// The stored users' document as the credential store reads it: only the top
// level can make it fail; a user that does not read is dropped alone. What
// was read is written back and reads the same.

#include "TolvikCore/Engine/StoredUser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tolvik::StoredUsers;
    tolvik::fuzz::decodesAndReadsBack<StoredUsers>(
        tolvik::fuzz::text(data, size), [](const StoredUsers& stored) { return tolvik::Json(stored.users); },
        [](const StoredUsers& a, const StoredUsers& b) { return a.users == b.users; },
        "stored users read back as written");
    return 0;
}
