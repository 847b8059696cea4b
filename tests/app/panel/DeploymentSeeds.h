/*
 * Two inline factories take a base object from seededBuild or seededDeployment and overwrite
 * selected fields, so a test spells out only the values it cares about.
 */
#pragma once

#include <optional>
#include <string>

#include "PanelSeeds.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

// Builds and Deployments with the fields the Deployments tab reads, for its tests.
namespace tolvik::testing {

struct BuildFields {
    std::optional<double> startedAfter = std::nullopt;  // seconds after creation
    std::optional<double> stoppedAfter = std::nullopt;
    std::optional<std::string> branch = std::nullopt;
    std::optional<std::string> commitHash = std::nullopt;
    std::optional<std::string> commitMessage = std::nullopt;
    std::optional<std::string> author = std::nullopt;
};

inline Build makeBuild(const std::string& id, Build::Status status, Date createdOn, BuildFields fields = {}) {
    Build build = seededBuild(id, status, createdOn);
    // Both offsets count from createdOn, so startedAfter 5 and stoppedAfter 65 describe a
    // 60-second run. An empty offset leaves the time as seededBuild set it.
    if (fields.startedAfter) build.startedOn = createdOn + *fields.startedAfter;
    if (fields.stoppedAfter) build.stoppedOn = createdOn + *fields.stoppedAfter;
    // Unlike the times, these four are assigned unconditionally, so an empty field still replaces
    // whatever seededBuild put there.
    build.branch = fields.branch;
    build.commitHash = fields.commitHash;
    build.commitMessage = fields.commitMessage;
    build.author = fields.author;
    return build;
}

inline Deployment makeDeployment(const std::string& id, Date createdOn, Deployment::Source source,
                                 std::optional<std::string> message = std::nullopt,
                                 std::optional<std::string> authorEmail = std::nullopt) {
    Deployment deployment = seededDeployment(id, createdOn);
    deployment.source = std::move(source);
    // An omitted message or authorEmail likewise overwrites the seeded value with nullopt.
    deployment.message = std::move(message);
    deployment.authorEmail = std::move(authorEmail);
    return deployment;
}

}  // namespace tolvik::testing
