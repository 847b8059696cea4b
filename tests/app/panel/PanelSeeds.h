#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"
#include "TolvikCore/Workers/Worker.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

// Engine states for the popover's tests, put straight into the engine's
// observable fields (no requests, no persistence).
namespace tolvik::testing {

inline Build seededBuild(const std::string& id, Build::Status status, Date createdOn) {
    Build build;
    build.id = id;
    build.status = status;
    build.createdOn = createdOn;
    return build;
}

inline Deployment seededDeployment(const std::string& id, Date createdOn) {
    Deployment deployment;
    deployment.id = id;
    deployment.createdOn = createdOn;
    return deployment;
}

// A Worker with its history, newest first as the engine keeps it.
inline Worker seededWorker(const std::string& accountID, const std::string& name,
                           std::vector<Activity> history = {}) {
    Worker worker;
    worker.accountID = accountID;
    worker.name = name;
    worker.history = std::move(history);
    return worker;
}

inline void seedWorkers(EngineFixture& f, const std::string& accountID, std::vector<Worker> workers) {
    seed(f.engine).mutate<EngineProperty::workersByAccount>(
        [&](auto& byAccount) { byAccount[accountID] = std::move(workers); });
}

// One user "u1" owning the accounts a1 "Alpha" and a2 "Beta"; a1 is current.
inline void seedSignedInUserWithTwoAccounts(EngineFixture& f) {
    seedUser(f, "u1");
    seedAccount(f, {"a1", "Alpha", "u1", {}});
    seedAccount(f, {"a2", "Beta", "u1", {}});
    seedCurrentAccount(f, std::string("a1"));
}

// Answers for the refreshes a popover starts: the account list of
// seedSignedInUserWithTwoAccounts stays as it is, everything else fails.
inline void scriptPopoverRefreshes(EngineFixture& f) {
    f.transport->setFallback(ScriptedTransport::text(500, ""));
    scriptAccounts(f, {{"a1", "Alpha"}, {"a2", "Beta"}});
}

}  // namespace tolvik::testing
