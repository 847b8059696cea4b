#pragma once

#include <QUrl>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeploymentSeeds.h"
#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "qtsupport/AppFixture.h"

namespace tolvik::testing {

// One signed-in user with the accounts a1 (current) and a2, a router whose
// Build Log action is recorded, and a recorder for opened URLs.
struct DeploymentsFixture {
    AppFixture app;
    PopoverRouter router;
    std::vector<std::pair<std::string, std::string>> buildLogs;  // (Build id, Worker id)
    std::vector<QUrl> opened;
    std::shared_ptr<OpenURL> openURL =
        std::make_shared<OpenURL>([this](const QUrl& url) { opened.push_back(url); });

    DeploymentsFixture() {
        app.context.router = &router;
        router.setPresentBuildLog([this](const std::string& build, const std::string& worker) {
            buildLogs.emplace_back(build, worker);
        });
        seedSignedInUserWithTwoAccounts(app.core);
    }
    MonitorEngine& engine() { return app.engine(); }
    Date now() const { return app.core.clock->now(); }
    std::function<Date()> clock() {
        return [this] { return now(); };
    }
    void advance(double seconds) { app.core.executor.advance(seconds); }
};

}  // namespace tolvik::testing
