#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Url.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

struct Worker;

// One entry of a Worker's history: a Deployment or a Build. Two activities of
// different cases are never equal, even with the same id.
class Activity {
public:
    Activity(Deployment deployment) : value_(std::move(deployment)) {}
    Activity(Build build) : value_(std::move(build)) {}

    // nullptr when the activity is of the other case.
    const Deployment* deployment() const { return std::get_if<Deployment>(&value_); }
    const Build* build() const { return std::get_if<Build>(&value_); }

    // "deployment-<id>" or "build-<id>": the key of the activity in the engine's
    // memory (baselines, unseen failures, announced builds) and of its notifications.
    std::string id() const;
    // The same id written into `out` (replacing what it held), which keeps its
    // capacity: a loop over many activities allocates once.
    void writeID(std::string& out) const;
    // The createdOn of the Deployment or Build.
    Date date() const;
    // The page of the activity on the Cloudflare dashboard, below the page of
    // `worker` (the Worker whose history holds it): ".../production/builds/<id>"
    // for a Build, ".../production/deployments" for a Deployment (that page does
    // not name the deployment).
    Url dashboardURL(const Worker& worker) const;

    bool operator==(const Activity&) const = default;

private:
    friend struct std::hash<Activity>;
    std::variant<Deployment, Build> value_;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::Activity> {
    std::size_t operator()(const tolvik::Activity& activity) const noexcept;
};
