#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Cloudflare/OAuthConfiguration.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "support/EngineSeed.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryIntegrationTokenStore.h"
#include "support/InMemoryStateStore.h"
#include "support/ManualClock.h"
#include "support/RecordingNotificationSink.h"
#include "support/RecordingWidgetDataSink.h"
#include "support/ScriptedTransport.h"

namespace tolvik::testing {

// A MonitorEngine on fakes of every port, in virtual time. The fakes stay
// reachable through the raw pointers (the engine owns them).
//
//   EngineFixture f;
//   f.transport->respond("GET", f.apiURL("user"), ScriptedTransport::envelope({{"id", "u1"}}));
//   auto result = f.run(seed(f.engine).refreshAccounts());
//   f.executor.advance(10);
struct EngineFixture {
    static constexpr std::string_view apiBase = "https://api.test/client/v4";

    ManualExecutor executor;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>(executor);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(executor);
    RecordingNotificationSink* notifications = nullptr;
    InMemoryCredentialStore* credentials = nullptr;
    InMemoryStateStore* state = nullptr;
    InMemoryIntegrationTokenStore* mcpTokens = nullptr;
    InMemoryIntegrationTokenStore* raycastTokens = nullptr;
    RecordingWidgetDataSink* widgets = nullptr;
    std::unique_ptr<MonitorEngine> engine;

    // `credentialStore`: a store other than the in-memory one (the keyring's,
    // say); `credentials` is then null.
    explicit EngineFixture(OAuthConfiguration oauth = OAuthConfiguration::tolvik(),
                           std::unique_ptr<CredentialStore> credentialStore = nullptr) {
        auto notificationSink = std::make_unique<RecordingNotificationSink>();
        if (!credentialStore) {
            auto inMemory = std::make_unique<InMemoryCredentialStore>();
            credentials = inMemory.get();
            credentialStore = std::move(inMemory);
        }
        auto stateStore = std::make_unique<InMemoryStateStore>();
        auto mcp = std::make_unique<InMemoryIntegrationTokenStore>();
        auto raycast = std::make_unique<InMemoryIntegrationTokenStore>();
        auto widgetSink = std::make_unique<RecordingWidgetDataSink>();
        notifications = notificationSink.get();
        state = stateStore.get();
        mcpTokens = mcp.get();
        raycastTokens = raycast.get();
        widgets = widgetSink.get();
        engine =
            std::make_unique<MonitorEngine>(executor, transport, clock, std::move(notificationSink),
                                            std::move(credentialStore), std::move(stateStore), std::move(mcp),
                                            std::move(raycast), std::move(widgetSink), std::move(oauth));
        seed(engine).api().baseURL = *Url::parse(apiBase);
    }

    ~EngineFixture() {
        // The engine's tasks die with it, before the fakes they may hold.
        engine.reset();
    }

    // Full URL text of a REST path (and query) under the test API base.
    static std::string apiURL(std::string_view pathAndQuery) {
        return std::string(apiBase) + "/" + std::string(pathAndQuery);
    }

    // Starts a task, runs until idle; the caller may advance time and check
    // isDone()/result() on the handle.
    template <class T>
    StartedTask<T> start(Task<T> task) {
        auto started = startTask(executor, std::move(task));
        executor.runUntilIdle();
        return started;
    }

    // Runs a task that needs no time to pass and returns its result.
    template <class T>
    T run(Task<T> task) {
        return runToCompletion(executor, std::move(task));
    }
};

}  // namespace tolvik::testing
