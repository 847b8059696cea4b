/*
 * Supplies the factories for the two tabs; each call makes a fresh view under the given parent, so
 * a view keeps nothing between calls.
 */
#include "Tolvik/Panel/PopoverContent.h"

#include "Tolvik/Panel/DeploymentsView.h"
#include "Tolvik/Panel/UsageView.h"

namespace tolvik {

PopoverContent PopoverContent::standard() {
    return PopoverContent{
        [](const ViewContext& context, QWidget* parent) -> QWidget* {
            return new UsageView(context, parent);
        },
        [](const ViewContext& context, QWidget* parent) -> QWidget* {
            return new DeploymentsView(context, parent);
        },
    };
}

}  // namespace tolvik
