/*
 * Wires the engine to its ports and holds its simplest look-ups and the saving of persisted state.
 * The constructor only stores what it is given and installs the hook that logs requests with the
 * clock's time. Changes to the persisted state go through persistedChanged, which saves at once
 * or, during a tick, leaves a flag for savePersistedIfChanged.
 */
#include "TolvikCore/Engine/MonitorEngine.h"

#include "TolvikCore/Async/Sleep.h"

namespace tolvik {

namespace {
// The hook holds only the log and the clock, never the engine: it runs on
// whatever thread the client sends from.
CloudflareAPI::RequestHook makeRequestHook(std::shared_ptr<RequestLog> log,
                                           std::shared_ptr<EngineClock> clock) {
    // Captures shared pointers by value, so the log and the clock live as long as any copy of the
    // hook.
    return [log = std::move(log), clock = std::move(clock)](const HTTPRequest& request) {
        log->record(request, clock->now());
    };
}
}  // namespace

MonitorEngine::MonitorEngine(Executor& executor, std::shared_ptr<HTTPTransport> transport,
                             std::shared_ptr<EngineClock> clock,
                             std::unique_ptr<NotificationSink> notifications,
                             std::unique_ptr<CredentialStore> credentials, std::unique_ptr<StateStore> state,
                             std::unique_ptr<IntegrationTokenStore> mcpTokens,
                             std::unique_ptr<IntegrationTokenStore> raycastTokens,
                             std::unique_ptr<WidgetDataSink> widgets, OAuthConfiguration oauth)
    : executor(executor),
      api(std::move(transport), {}, CloudflareAPI::configuredBaseURL()),
      requestLog(std::make_shared<RequestLog>(300)),
      clock(std::move(clock)),
      notifications(std::move(notifications)),
      credentials(std::move(credentials)),
      stateStore(std::move(state)),
      mcpTokens(std::move(mcpTokens)),
      raycastTokens(std::move(raycastTokens)),
      widgets(std::move(widgets)),
      oauth(std::move(oauth)),
      scope(executor) {
    // The parameter named clock hides the member and was moved from above, hence this->clock.
    api.onRequest = makeRequestHook(requestLog, this->clock);
}

MonitorEngine::~MonitorEngine() = default;

Task<void> MonitorEngine::sleep(double seconds) {
    return sleepFor(executor, seconds);
}

std::optional<Account> MonitorEngine::currentAccount() const {
    const auto& id = currentAccountID();
    // No choice gives nullopt, and so does a chosen id that the account list does not currently
    // hold.
    if (!id) return std::nullopt;
    for (const auto& account : accounts()) {
        if (account.id == *id) return account;
    }
    return std::nullopt;
}

std::optional<User> MonitorEngine::user(const std::string& id) const {
    for (const auto& candidate : users()) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

void MonitorEngine::savePersisted() {
    persistedUnsaved = false;
    stateStore->save(persisted);
}

void MonitorEngine::persistedChanged() {
    persistedUnsaved = true;
    // A tick's polls may each change the state; one save at its end covers them.
    if (!isTicking) savePersisted();
}

void MonitorEngine::savePersistedIfChanged() {
    // Three changes in one tick set the flag three times but lead to a single write here; a second
    // call without a new change writes nothing.
    if (persistedUnsaved) savePersisted();
}

}  // namespace tolvik
