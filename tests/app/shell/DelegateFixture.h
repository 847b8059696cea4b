#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Shell/AppDelegate.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {

// A delegate over an engine with one signed-in user and one account; every
// request that is not scripted gets an empty answer.
struct DelegateFixture {
    EngineFixture core;
    QTemporaryDir folder;
    Preferences preferences{folder.filePath("preferences.ini")};
    // What the delegate is made with: these preferences, and no notification
    // sink unless a test gives one.
    Preferences* preferencesInUse = &preferences;
    UserNotificationSink* notifications = nullptr;
    RecordingWidgetDataSink* widgets = core.widgets;
    ScriptedTransport& http = *core.transport;
    std::unique_ptr<AppDelegate> app;

    DelegateFixture() {
        seedUser(core, "u1");
        seed(core.engine).storedUsers().clear();  // the start loads them
        scriptAccounts(core, {{"a1", "Account 1"}});
        scriptTokenAnswer(core, tokenAnswer("access-u2", "refresh-u2", 3600));
        scriptUser(core, "u2", "u2@example.com");
        http.setFallback(ScriptedTransport::envelope(Json::array()));
    }
    ~DelegateFixture() { app.reset(); }

    AppDelegate& delegate() {
        if (!app) {
            ApplicationEngine engine;
            engine.engine = std::move(core.engine);
            engine.clock = core.clock;
            engine.notifications = notifications;
            app = std::make_unique<AppDelegate>(core.executor, *preferencesInUse, std::move(engine));
        }
        return *app;
    }
    MonitorEngine& engine() { return delegate().engine(); }

    // A second signed-in user "u2" who needs to sign in again, and `accounts`
    // as the monitored accounts, with the first of them current.
    void seedSecondUser(const std::string& email, std::vector<Account> accounts) {
        auto& monitor = engine();
        StoredUser second;
        second.id = "u2";
        second.email = email;
        second.credential = OAuthTokens{"access-u2", "refresh-u2", Date(900'000'000), std::nullopt};
        seed(monitor).storedUsers().push_back(second);
        seed(monitor).userStatus()["u2"] = User::Status::needsReauthorization;
        seed(monitor).rebuildUsers();
        const std::string current = accounts.front().id;
        seed(monitor).assign<EngineProperty::accounts>(std::move(accounts));
        monitor.selectAccount(current);
    }

    void start() {
        auto started = startTask(core.executor, delegate().runStartSequence());
        core.executor.runUntilIdle();
        QVERIFY(started.isDone());
    }
    // Requests about the account's Workers and usage: what a tick sends once
    // the Workers poll is due.
    std::size_t accountRequests() const {
        std::size_t count = 0;
        for (const auto& request : http.requests())
            if (request.url.string().find("/accounts/a1/") != std::string::npos) ++count;
        return count;
    }
    // Moves past the Workers poll interval, runs what is queued, and tells
    // whether a tick sent anything meanwhile.
    bool tickedAfter(const std::function<void()>& signal) {
        core.executor.advance(16);
        const std::size_t before = accountRequests();
        signal();
        core.executor.runUntilIdle();
        return accountRequests() > before;
    }
};

}  // namespace tolvik::testing
