#include "Tolvik/Panel/PopoverLifecycle.h"

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/Preferences.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

PopoverTab choosePopoverTab(const MenuBarStatus& status, PopoverTab lastTab) {
    if (status.hasUnseenFailure) return PopoverTab::deployments;
    if (status.hasUsageWarning) return PopoverTab::usage;
    if (status.isBuilding) return PopoverTab::deployments;
    if (status.hasUnseenCompletion) return PopoverTab::deployments;
    return lastTab;
}

PopoverTab storedLastTab(const Preferences& preferences) {
    const QVariant stored = preferences.value(QString::fromLatin1(popoverLastTabKey));
    if (stored.typeId() != QMetaType::QString) return PopoverTab::usage;
    return popoverTabFromRawValue(stored.toString().toStdString()).value_or(PopoverTab::usage);
}

PopoverLifecycle::PopoverLifecycle(const ViewContext& context, QObject* parent)
    : QObject(parent), context_(context) {
    Q_ASSERT(context_.router);
    connect(context_.router, &PopoverRouter::tabChanged, this, [this](PopoverTab tab) {
        if (tab == PopoverTab::deployments) context_.engine.markDeploymentsSeen();
    });
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::currentAccountID) startRefresh();
    });
}

void PopoverLifecycle::appear() {
    PopoverRouter& router = *context_.router;
    // A tab the user routed to (a usage link, an alert's click) is what they
    // asked to see: it wins over the flags, however pressing their news is.
    if (!router.highlight() && !router.hasRoutedTab()) {
        router.setTab(choosePopoverTab(context_.engine.menuBarStatus(), storedLastTab(context_.preferences)));
    }
    if (router.tab() == PopoverTab::deployments) context_.engine.markDeploymentsSeen();
    startRefresh();
}

void PopoverLifecycle::disappear() {
    PopoverRouter& router = *context_.router;
    router.endRoute();
    context_.preferences.setValue(QString::fromLatin1(popoverLastTabKey),
                                  QString::fromUtf8(rawValue(router.tab()).data()));
}

void PopoverLifecycle::startRefresh() {
    // Owned by the engine, not by this showing: closing the popover does not
    // cancel it.
    context_.engine.requestPopoverRefresh();
}

}  // namespace tolvik
