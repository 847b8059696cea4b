#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Url.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

// One Worker script of an account with what recently happened to it.
struct Worker {
    static constexpr int historyLimit = 10;

    std::string name;  // the script's name, as the REST API names the script
    std::string accountID;
    // The builds endpoints take it as the external script id; absent for a script without one.
    std::optional<std::string> tag{};
    std::optional<Date> modifiedOn{};
    // Newest first by Activity::date, at most historyLimit entries.
    std::vector<Activity> history;
    // Deployments left out of the history for now because a Build of it still
    // building may have made them (mergeHistory). Every merge with newer Builds
    // judges them again, so none is lost when the Build turns out not to be
    // theirs.
    std::vector<Deployment> heldDeployments{};

    // accountID + "/" + name: how a Worker is named wherever the engine remembers
    // or looks one up (muting, notifications, Build Log look-ups).
    std::string id() const { return accountID + "/" + name; }
    // The first history entry; absent when the history is empty.
    std::optional<Activity> latest() const;
    std::optional<Date> lastActivityAt() const;
    // True when any Build of the history is queued or building.
    bool hasBuildInProgress() const;

    // The Worker's production page on the Cloudflare dashboard:
    // https://<dashboard host>/<accountID>/workers/services/view/<name>/production.
    // The account id and the name are percent-encoded as path segments, so an odd
    // name cannot point the link at another page. The dashboard's origin is
    // dashboardBaseURL() (TOLVIK_DASHBOARD_BASE may point it at a local fake).
    Url dashboardURL() const;
    // The same page below its account's page of Workers (servicesPage), for
    // a list that makes many links from one origin and account.
    Url dashboardURL(const Url& accountServicesPage) const;
    // https://<dashboard host>/<accountID>/workers/services/view.
    static Url servicesPage(const Url& dashboardBase, std::string_view accountID);

    bool operator==(const Worker&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::Worker> {
    std::size_t operator()(const tolvik::Worker& worker) const noexcept;
};
