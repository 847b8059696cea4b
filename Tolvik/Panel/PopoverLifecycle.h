#pragma once

#include <QObject>

#include "Tolvik/Common/PopoverTab.h"
#include "Tolvik/Common/ViewContext.h"
#include "TolvikCore/Engine/MenuBarStatus.h"

namespace tolvik {

inline constexpr const char* popoverLastTabKey = "popoverLastTab";

// The tab a popover opens on when no route asked for one: news first (an
// unseen failure), then a usage warning, then running or finished Builds, else
// the tab shown when the popover last closed. A credential warning plays no part.
PopoverTab choosePopoverTab(const MenuBarStatus& status, PopoverTab lastTab);

// "popoverLastTab"; usage when absent or unknown.
PopoverTab storedLastTab(const Preferences& preferences);

// What happens around one showing of the popover, apart from drawing: the tab
// it opens on, marking the Deployments news seen, the refresh on opening and on
// every switch of account, and what is remembered when it closes. One object
// per showing, like the view that owns it. Needs `context.router`.
class PopoverLifecycle final : public QObject {
    Q_OBJECT
public:
    explicit PopoverLifecycle(const ViewContext& context, QObject* parent = nullptr);

    // The popover is shown: keeps a routed tab (a link, a notification click),
    // else chooses one by the status flags; marks the Deployments news seen when
    // that tab shows; starts a refresh that outlives the popover.
    void appear();
    // The popover closed: the route and its highlight end and the tab is
    // remembered.
    void disappear();

private:
    void startRefresh();

    ViewContext context_;
};

}  // namespace tolvik
