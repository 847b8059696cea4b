// Every REST answer the engine reads, judged as the client judges it: the
// first byte picks the status class, the rest is the body. The only failure a
// caller may see is a CloudflareError.

#include <vector>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Engine/AccountRecord.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/TelemetryQueryResult.h"
#include "TolvikCore/Workers/BuildLogPage.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/DeploymentsResult.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class T>
void judge(const tolvik::HTTPResponse& response) {
    try {
        auto envelope = tolvik::CloudflareAPI::decodeEnvelope<T>(response);
        tolvik::fuzz::require(envelope.success, "an accepted envelope says success");
    } catch (const tolvik::CloudflareError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    if (size == 0) return 0;
    static constexpr int statuses[] = {200, 204, 400, 403, 404, 500};
    HTTPResponse response(statuses[data[0] % std::size(statuses)], {}, Bytes(fuzz::text(data + 1, size - 1)));
    judge<std::vector<AccountRecord>>(response);
    judge<UserRecord>(response);
    judge<std::vector<ScriptRecord>>(response);
    judge<LatestBuildsResult>(response);
    judge<DeploymentsResult>(response);
    judge<std::vector<BuildRecord>>(response);
    judge<BuildLogPage>(response);
    judge<StorageUsage>(response);
    judge<TelemetryQueryResult>(response);
    return 0;
}
