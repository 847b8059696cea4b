/*
 * Assembles the whole popover as one body widget and replaces that body when something it was
 * built from changes. A switch of tab, a new text scale, the first user arriving or the last one
 * leaving, and a new quit action all end in rebuild(). The showing itself, such as choosing the
 * opening tab and refreshing, is left to the lifecycle object. Child pointers are valid only for
 * the current body, so callers should fetch them again after a rebuild.
 */
#include "Tolvik/Panel/PopoverView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/ReauthorizeView.h"
#include "Tolvik/Panel/AccountSwitcher.h"
#include "Tolvik/Panel/OnboardingView.h"
#include "Tolvik/Panel/PopoverFooter.h"
#include "Tolvik/Panel/PopoverLifecycle.h"
#include "Tolvik/Panel/PopoverTabBar.h"
#include "Tolvik/Panel/RefreshStatus.h"
#include "Tolvik/Panel/UpdateBanner.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {
constexpr double popoverWidth = 360;

}  // namespace

// The lifecycle is created before the connections below, so its own tabChanged handler is
// connected first and runs before rebuild() on a direct signal. The router is required, as the
// lifecycle and rebuild() both dereference it.
PopoverView::PopoverView(const ViewContext& context, PopoverContent content, QWidget* parent)
    : QWidget(parent),
      context_(context),
      inner_(context),
      content_(std::move(content)),
      lifecycle_(new PopoverLifecycle(context, this)),
      layout_(new QVBoxLayout(this)) {
    Q_ASSERT(context_.router);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Keeps this widget at the layout's size hint, so the popover grows and shrinks with its body.
    layout_->setSizeConstraint(QLayout::SetFixedSize);

    connect(context_.router, &PopoverRouter::tabChanged, this, &PopoverView::rebuild);
    connect(&context_.preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(panelTextSizeKey) &&
            panelScale(storedPanelTextSize(context_.preferences)) != scale_) {
            rebuild();
        }
    });
    // Rebuilds only when the list turns empty or stops being empty: going from no users to one
    // does, from one to two does not.
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::users && context_.engine.users().empty() != showsOnboarding_)
            rebuild();
    });
    rebuild();
}

PopoverView::~PopoverView() = default;

// May change the router's tab, and then rebuild() runs through tabChanged before this returns.
void PopoverView::appear() {
    lifecycle_->appear();
}

void PopoverView::disappear() {
    lifecycle_->disappear();
}

// The footer receives the function when it is constructed, and the constructor has already built
// one, so a new action takes effect only through a rebuild.
void PopoverView::setQuitAction(std::function<void()> quit) {
    quit_ = std::move(quit);
    rebuild();
}

// The focus is read first, because hiding the old body below takes it away. The scale must also be
// stored in inner_ before any child is made, since the children get their size from that context.
void PopoverView::rebuild() {
    // Keyboard users switching tabs keep their place on the tab bar.
    const bool tabBarHadFocus = tabBar_ && tabBar_->isAncestorOf(QApplication::focusWidget());

    scale_ = panelScale(storedPanelTextSize(context_.preferences));
    inner_.panelScale = scale_;
    const PanelStyle style(scale_);
    const PopoverTab tab = context_.router->tab();

    if (body_) {
        // Deleted later: the rebuild may run inside a signal of one of its buttons.
        layout_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    // The old children live on until the deferred deletion, but must no longer be reached from
    // here. Those built only in some states are cleared; the update banner and footer are replaced
    // on each run.
    onboarding_ = nullptr;
    banner_ = nullptr;
    switcher_ = nullptr;
    refresh_ = nullptr;
    tabBar_ = nullptr;
    tabContent_ = nullptr;

    auto* body = new QWidget(this);
    body->setFont(style.font(TextStyle::body));
    body->setFixedWidth(static_cast<int>(std::lround(style.lengthF(popoverWidth))));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Remembered so that the users handler can tell whether the body on screen still matches the
    // engine.
    showsOnboarding_ = context_.engine.users().empty();
    if (showsOnboarding_) {
        onboarding_ = new OnboardingView(inner_, body);
        column->addWidget(onboarding_);
    } else {
        banner_ = new ReauthorizationBanner(inner_, body);
        column->addWidget(banner_);

        auto* header = new QWidget(body);
        auto* headerColumn = new QVBoxLayout(header);
        headerColumn->setContentsMargins(style.margins(12));
        headerColumn->setSpacing(style.length(10));
        auto* row = new QHBoxLayout;
        row->setSpacing(style.length(8));
        switcher_ = new AccountSwitcher(inner_, header);
        row->addWidget(switcher_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        if (tab == PopoverTab::usage) {
            refresh_ = new RefreshStatus(inner_, header);
            row->addWidget(refresh_, 0, Qt::AlignVCenter);
        }
        headerColumn->addLayout(row);
        tabBar_ = new PopoverTabBar(*context_.router, scale_, header);
        headerColumn->addWidget(tabBar_);
        column->addWidget(header);
        column->addWidget(panelDivider(body));

        const PopoverContent::Factory& factory =
            tab == PopoverTab::deployments ? content_.deployments : content_.usage;
        // An empty factory, or one that returns null, leaves the tab without content while the
        // header and footer still appear.
        if (factory) tabContent_ = factory(inner_, body);
        if (tabContent_) column->addWidget(tabContent_);
    }
    updateBanner_ = new UpdateBanner(inner_, body);
    column->addWidget(updateBanner_);
    column->addWidget(panelDivider(body));
    footer_ = new PopoverFooter(inner_, quit_, body);
    column->addWidget(footer_);

    layout_->addWidget(body);
    body_ = body;
    // The bar that had the focus is gone, so the focus goes to the current tab's button in the new
    // one; onboarding has no bar, and nothing is focused.
    if (tabBarHadFocus && tabBar_) tabBar_->button(tab)->setFocus(Qt::TabFocusReason);
}

}  // namespace tolvik
