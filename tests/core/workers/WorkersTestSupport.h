#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"
#include "TolvikCore/Workers/Worker.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/Fixtures.h"
#include "support/ScriptedTransport.h"

// Cloudflare's Workers endpoints as the engine tests need them: fixture files,
// answers built in Cloudflare's own shape, and a small stand-in for one
// account's scripts whose state a test moves along between refreshes.
namespace tolvik::testing::workers {

inline Json loadFixture(const std::string& name) {
    return fixtureJson("workers/" + name);
}

inline HTTPResponse fixtureAnswer(const std::string& name, int status = 200) {
    return ScriptedTransport::json(status, loadFixture(name));
}

// ---- Endpoint URLs ----------------------------------------------------------------------

inline std::string scriptsURL(const std::string& accountID) {
    return EngineFixture::apiURL("accounts/" + accountID + "/workers/scripts");
}
inline std::string latestBuildsURL(const std::string& accountID, const std::vector<std::string>& tags) {
    return EngineFixture::apiURL("accounts/" + accountID +
                                 "/builds/builds/latest?external_script_ids=" + join(tags, ","));
}
inline std::string deploymentsURL(const std::string& accountID, const std::string& script) {
    return EngineFixture::apiURL("accounts/" + accountID + "/workers/scripts/" + script +
                                 "/deployments?per_page=10");
}
inline std::string buildsURL(const std::string& accountID, const std::string& tag) {
    return EngineFixture::apiURL("accounts/" + accountID + "/builds/workers/" + tag + "/builds?per_page=10");
}

// ---- Records in Cloudflare's shape ------------------------------------------------------

inline std::string wireDate(Date date) {
    return date.iso8601(true);
}

struct BuildSeed {
    std::string uuid;
    // Cloudflare's state; absent for a Build that has not been picked up yet.
    std::optional<std::string> status;
    std::optional<std::string> outcome;
    Date createdOn;
    std::optional<Date> runningOn;
    std::optional<Date> stoppedOn;
    std::optional<std::string> branch = "main";
    std::optional<std::string> commitMessage = "Update handler";
    // The trigger's script id, when the answer names one.
    std::optional<std::string> externalScriptID;
};

inline Json buildJson(const BuildSeed& seed) {
    Json build = {{"build_uuid", seed.uuid}, {"created_on", wireDate(seed.createdOn)}};
    if (seed.status) build["status"] = *seed.status;
    if (seed.outcome) build["build_outcome"] = *seed.outcome;
    if (seed.runningOn) {
        build["initializing_on"] = wireDate(*seed.runningOn - 4);
        build["running_on"] = wireDate(*seed.runningOn);
    }
    if (seed.stoppedOn) build["stopped_on"] = wireDate(*seed.stoppedOn);
    Json metadata = {{"build_trigger_source", "push_event"},
                     {"commit_hash", "0f1e2d3c4b5a69788796a5b4c3d2e1f0a9b8c7d6"},
                     {"author", "dev@example.com"},
                     {"provider_type", "github"}};
    if (seed.branch) metadata["branch"] = *seed.branch;
    if (seed.commitMessage) metadata["commit_message"] = *seed.commitMessage;
    build["build_trigger_metadata"] = metadata;
    build["trigger"] = {{"trigger_uuid", "7d3f1a9c-5e2b-4c8d-a6f0-1b3d5e7f9a2c"},
                        {"trigger_name", "Deploy default branch"}};
    if (seed.externalScriptID) build["trigger"]["external_script_id"] = *seed.externalScriptID;
    return build;
}

struct DeploymentSeed {
    DeploymentSeed(std::string id, Date createdOn, std::optional<std::string> source = "wrangler",
                   std::optional<std::string> message = std::nullopt)
        : id(std::move(id)), createdOn(createdOn), source(std::move(source)), message(std::move(message)) {}

    std::string id;
    Date createdOn;
    std::optional<std::string> source;
    std::optional<std::string> message;
    // The "workers/triggered_by" annotation: "rollback" marks a rollback.
    std::string triggeredBy = "upload";
};

inline Json deploymentJson(const DeploymentSeed& seed) {
    Json deployment = {{"id", seed.id},
                       {"strategy", "percentage"},
                       {"author_email", "dev@example.com"},
                       {"created_on", wireDate(seed.createdOn)},
                       {"versions", Json::array({{{"version_id", seed.id + "-v"}, {"percentage", 100}}})}};
    if (seed.source) deployment["source"] = *seed.source;
    Json annotations = {{"workers/triggered_by", seed.triggeredBy}};
    if (seed.message) annotations["workers/message"] = *seed.message;
    deployment["annotations"] = annotations;
    return deployment;
}

// A Build in each state Cloudflare reports, `at` being its creation.
inline BuildSeed queuedBuild(std::string uuid, Date at) {
    return {std::move(uuid), std::nullopt, std::nullopt,     at,          std::nullopt,
            std::nullopt,    "main",       "Update handler", std::nullopt};
}
inline BuildSeed runningBuild(std::string uuid, Date at) {
    return {std::move(uuid), "running", std::nullopt,     at,          at + 5,
            std::nullopt,    "main",    "Update handler", std::nullopt};
}
inline BuildSeed stoppedBuild(std::string uuid, Date at, std::string outcome, double ranFor = 75) {
    return {std::move(uuid), "stopped", std::move(outcome), at,          at + 5,
            at + 5 + ranFor, "main",    "Update handler",   std::nullopt};
}
// Stopped before it ran, as Cloudflare ends a Build whose push changed none
// of the Worker's watched paths: no start, a stop a moment after creation.
inline BuildSeed skippedBuild(std::string uuid, Date at) {
    return {std::move(uuid), "stopped", "skipped",        at,          std::nullopt,
            at + 1,          "main",    "Update handler", std::nullopt};
}

// ---- One account's scripts --------------------------------------------------------------

// The scripts of one account as Cloudflare would answer for them: standing
// answers for the scripts list, every script's deployments and builds, and
// the latest-builds request of all tags in one batch. Change the fields, then
// publish() before the next refresh.
struct CloudflareAccount {
    struct Script {
        std::string name;
        std::optional<std::string> tag;
        std::optional<Date> modifiedOn;
        std::vector<DeploymentSeed> deployments;
        std::vector<BuildSeed> builds;  // newest first, as Cloudflare lists them
    };

    EngineFixture& f;
    std::string accountID;
    std::vector<Script> scripts;

    Script& script(const std::string& name) {
        for (auto& candidate : scripts) {
            if (candidate.name == name) return candidate;
        }
        ADD_FAILURE() << "no script " << name;
        return scripts.front();
    }

    std::vector<std::string> tags() const {
        std::vector<std::string> result;
        for (const auto& s : scripts) {
            if (s.tag) result.push_back(*s.tag);
        }
        return result;
    }

    void publish() {
        Json list = Json::array();
        Json latest = Json::object();
        for (const auto& s : scripts) {
            Json record = {{"id", s.name}, {"handlers", Json::array({"fetch"})}, {"usage_model", "standard"}};
            if (s.tag) record["tag"] = *s.tag;
            if (s.modifiedOn) record["modified_on"] = wireDate(*s.modifiedOn);
            list.push_back(record);

            Json deployments = Json::array();
            for (const auto& d : s.deployments) deployments.push_back(deploymentJson(d));
            f.transport->respond("GET", deploymentsURL(accountID, s.name),
                                 ScriptedTransport::envelope({{"deployments", deployments}}));
            if (!s.tag) continue;
            Json builds = Json::array();
            for (const auto& b : s.builds) builds.push_back(buildJson(b));
            f.transport->respond("GET", buildsURL(accountID, *s.tag), ScriptedTransport::envelope(builds));
            if (!s.builds.empty()) latest[*s.tag] = buildJson(s.builds.front());
        }
        f.transport->respond("GET", scriptsURL(accountID), ScriptedTransport::envelope(list));
        if (!tags().empty()) {
            f.transport->respond("GET", latestBuildsURL(accountID, tags()),
                                 ScriptedTransport::envelope({{"builds", latest}}));
        }
    }
};

// ---- Engine fixture ---------------------------------------------------------------------

inline constexpr const char* accountA = "9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c";
inline constexpr const char* accountB = "1e6a3d9f4b7c4a2e8d5f0b3c6a9e2d7f";

// An engine with one signed-in user "u1" who owns the accounts "Production"
// (accountA) and "Staging" (accountB).
struct WorkersEngine : EngineFixture {
    WorkersEngine() {
        seedUser(*this, "u1");
        seedAccount(*this, Account{accountA, "Production", "u1", {}});
        seedAccount(*this, Account{accountB, "Staging", "u1", {}});
    }

    void refresh(const std::string& accountID, bool full = false) {
        run(seed(engine).refreshWorkers(accountID, full));
    }

    const std::vector<Worker>* stored(const std::string& accountID) const {
        auto entry = engine->workersByAccount().find(accountID);
        return entry == engine->workersByAccount().end() ? nullptr : &entry->second;
    }

    std::optional<Worker> storedWorker(const std::string& accountID, const std::string& name) const {
        return seed(engine).worker(accountID + "/" + name);
    }

    // What a return to online does to the change detection's view of it.
    void comeBackOnline() {
        seed(engine).online() = true;
        ++seed(engine).onlineEpoch();
    }
};

// The ids of a history, newest first ("build-…", "deployment-…").
inline std::vector<std::string> historyIDs(const Worker& worker) {
    std::vector<std::string> ids;
    for (const auto& activity : worker.history) ids.push_back(activity.id());
    return ids;
}

}  // namespace tolvik::testing::workers
