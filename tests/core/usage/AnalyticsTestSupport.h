#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/Fixtures.h"
#include "support/ScriptedTransport.h"
#include "support/TaskFailure.h"

// What the analytics, query and per-service fetch tests share: the usage
// fixtures, the endpoints under the test API base, and a Cloudflare client on
// a scripted transport for the members that need no engine.
namespace tolvik::testing::analytics {

inline const std::string accountID = "3f2a9c0d8e7b6a5f4e3d2c1b0a9f8e7d";
inline const std::string accessToken = "secret-access-token-7Qz";

inline Json usageFixture(const std::string& name) {
    return fixtureJson("usage/" + name);
}

inline HTTPResponse fixtureAnswer(const std::string& name, int status = 200) {
    return ScriptedTransport::json(status, usageFixture(name));
}

inline std::string graphQLURL() {
    return EngineFixture::apiURL("graphql");
}
inline std::string streamStorageURL(const std::string& account = accountID) {
    return EngineFixture::apiURL("accounts/" + account + "/stream/storage-usage");
}
inline std::string telemetryURL(const std::string& account = accountID) {
    return EngineFixture::apiURL("accounts/" + account + "/workers/observability/telemetry/query");
}
inline std::string buildsURL(const std::string& tag, const std::string& account = accountID) {
    return EngineFixture::apiURL("accounts/" + account + "/builds/workers/" + tag + "/builds?per_page=100");
}

// The body of a request as JSON (null when it has none).
inline Json bodyOf(const HTTPRequest& request) {
    return request.body ? parseJson(*request.body) : Json();
}

// A Cloudflare client on a scripted transport in virtual time, for the
// members that take a client copy and read no engine state.
struct ScriptedClient {
    ManualExecutor executor{Date::fromUTC(2026, 3, 15, 10, 30, 20.5)};
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(executor);
    CloudflareAPI api{transport, {}, *Url::parse(EngineFixture::apiBase)};

    template <class T>
    T run(Task<T> task) {
        return runToCompletion(executor, std::move(task));
    }

    // The CloudflareError the task fails with; anything else fails the test.
    template <class T>
    CloudflareError failure(Task<T> task) {
        return failureOf<CloudflareError>(executor, std::move(task));
    }
};

}  // namespace tolvik::testing::analytics
