/*
 * Gives tests an engine whose popover refreshes are scripted, and setters that write engine state
 * or a preference directly. The usage setters write under the id a1, whether or not the test has
 * seeded that account. The router pointer and the recorder's callback refer to the fixture itself,
 * so it has to stay in place and outlive whatever uses them.
 */
#pragma once

#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "PanelSeeds.h"
#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/PanelTextSize.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "qtsupport/AppFixture.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {

// The stored text sizes, smallest first, as the preference holds them.
inline const char* const panelTextSizes[] = {"small", "medium", "large"};

// An AppFixture with a router in its context and the popover's refreshes
// answered (see scriptPopoverRefreshes). Nobody is signed in yet.
struct PopoverFixture {
    AppFixture app;
    PopoverRouter router;
    std::vector<QUrl> opened;

    PopoverFixture() {
        app.context.router = &router;
        scriptPopoverRefreshes(app.core);
    }
    MonitorEngine& engine() { return app.engine(); }
    Date now() const { return app.core.clock->now(); }
    OpenURL recorder() {
        return [this](const QUrl& url) { opened.push_back(url); };
    }
    void setTextSize(const char* size) { app.preferences.setValue(panelTextSizeKey, size); }

    void setFetchedAt(std::optional<Date> fetchedAt) {
        seed(engine()).mutate<EngineProperty::usageByAccount>([&](auto& usage) {
            // Starts from a fresh AccountUsage, so whatever a1 held before is replaced.
            AccountUsage held;
            held.fetchedAt = fetchedAt;
            usage["a1"] = held;
        });
    }
    void setLoading(bool loading) {
        seed(engine()).mutate<EngineProperty::usageLoadingByAccount>([&](auto& byAccount) {
            if (loading) {
                byAccount["a1"] = {UsageService::workers};
            } else {
                // Removes the whole entry instead of leaving an empty set behind.
                byAccount.erase("a1");
            }
        });
    }
    void markNeedsReauthorization(const std::string& userID) {
        seed(engine()).userStatus()[userID] = User::Status::needsReauthorization;
        syncSeededUsers(app.core);
    }
};

}  // namespace tolvik::testing
