#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "Tolvik/Common/PanelTextSize.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Panel/PopoverContent.h"

class QVBoxLayout;

namespace tolvik {

class AccountSwitcher;
class OnboardingView;
class PopoverFooter;
class PopoverLifecycle;
class PopoverTabBar;
class ReauthorizationBanner;
class RefreshStatus;
class UpdateBanner;

// The root view of the popover, one per showing: onboarding while nobody is
// signed in, else the re-authorization banner, the header (account switcher,
// refresh line on the Usage tab, tab bar) and the selected tab's content;
// below these the update banner and the footer. Everything inside is sized by
// the stored panel text size, which it follows at once. Needs `context.router`.
class PopoverView final : public QWidget {
    Q_OBJECT
public:
    PopoverView(const ViewContext& context, PopoverContent content, QWidget* parent = nullptr);
    ~PopoverView() override;

    // Called by the window once per showing and once per closing.
    void appear();
    void disappear();

    // The scale everything inside is drawn at.
    double scale() const { return scale_; }
    // The context the parts are built with (the panel scale applied).
    const ViewContext& innerContext() const { return inner_; }

    // The parts as they are now; null where the state shows none.
    OnboardingView* onboarding() const { return onboarding_; }
    ReauthorizationBanner* reauthorizationBanner() const { return banner_; }
    AccountSwitcher* accountSwitcher() const { return switcher_; }
    RefreshStatus* refreshStatus() const { return refresh_; }
    PopoverTabBar* tabBar() const { return tabBar_; }
    QWidget* tabContent() const { return tabContent_; }
    PopoverFooter* footer() const { return footer_; }
    UpdateBanner* updateBanner() const { return updateBanner_; }

    void setQuitAction(std::function<void()> quit);

private:
    void rebuild();

    ViewContext context_;
    ViewContext inner_;
    PopoverContent content_;
    double scale_ = 1.0;
    PopoverLifecycle* lifecycle_;
    QVBoxLayout* layout_;
    QPointer<QWidget> body_;
    bool showsOnboarding_ = false;
    std::function<void()> quit_;
    OnboardingView* onboarding_ = nullptr;
    ReauthorizationBanner* banner_ = nullptr;
    AccountSwitcher* switcher_ = nullptr;
    RefreshStatus* refresh_ = nullptr;
    PopoverTabBar* tabBar_ = nullptr;
    QWidget* tabContent_ = nullptr;
    PopoverFooter* footer_ = nullptr;
    UpdateBanner* updateBanner_ = nullptr;
};

}  // namespace tolvik
