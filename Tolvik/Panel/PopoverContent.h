#pragma once

#include <QWidget>
#include <functional>

#include "Tolvik/Common/ViewContext.h"

namespace tolvik {

// Where the tab views plug into the popover. Each factory builds the content
// of one tab for one showing, with the popover's context (its `panelScale` set
// to the popover's text scale, `router` set) and the parent to build it in; the
// popover builds it anew whenever that tab comes to show, and whenever the text
// size changes.
struct PopoverContent {
    using Factory = std::function<QWidget*(const ViewContext& context, QWidget* parent)>;

    Factory usage;
    Factory deployments;

    // The application's tab views.
    static PopoverContent standard();
};

}  // namespace tolvik
