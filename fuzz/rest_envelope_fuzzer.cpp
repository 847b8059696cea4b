// Every REST answer the engine reads, judged as the client judges it: the
// first byte picks the status class, the rest is the body. The only failure a
// caller may see is a CloudflareError. The results read straight from the text
// must come out exactly as the general path (document, key conversion,
// from_json) makes them: the same envelope, or the same error.

#include <optional>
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

template <class T>
std::optional<tolvik::CloudflareAPI::Envelope<T>> outcome(const tolvik::HTTPResponse& response, bool direct,
                                                          std::optional<tolvik::CloudflareError>& error) {
    using tolvik::CloudflareAPI;
    try {
        return direct ? CloudflareAPI::decodeEnvelope<T>(response)
                      : CloudflareAPI::decodeEnvelopeThroughDocument<T>(response);
    } catch (const tolvik::CloudflareError& refusal) {
        error = refusal;
        return std::nullopt;
    }
}

template <class T>
void judgeAlike(const tolvik::HTTPResponse& response) {
    std::optional<tolvik::CloudflareError> directError, generalError;
    const auto direct = outcome<T>(response, true, directError);
    const auto general = outcome<T>(response, false, generalError);
    tolvik::fuzz::require(direct.has_value() == general.has_value(),
                          "both paths take the answer, or neither");
    if (!direct) {
        tolvik::fuzz::require(*directError == *generalError, "both paths refuse alike");
        return;
    }
    tolvik::fuzz::require(direct->success == general->success && direct->errors == general->errors &&
                              direct->result == general->result && direct->resultInfo == general->resultInfo,
                          "both paths decode alike");
    // What the direct reader takes it reads whole: nothing of it was let pass.
    tolvik::fuzz::require(direct->notes == general->notes, "both paths let the same things pass");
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
    judgeAlike<std::vector<ScriptRecord>>(response);
    judge<LatestBuildsResult>(response);
    judgeAlike<LatestBuildsResult>(response);
    judge<DeploymentsResult>(response);
    judge<std::vector<BuildRecord>>(response);
    judgeAlike<std::vector<BuildRecord>>(response);
    judge<BuildLogPage>(response);
    judge<StorageUsage>(response);
    judge<TelemetryQueryResult>(response);
    return 0;
}
