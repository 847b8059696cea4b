/*
 * Ties the update banner's visibility to the updater's pending flag, with the banner inside a
 * whole popover and on its own. A test raises or clears the flag, or presses one of the banner's
 * buttons, then reads back the flag, the change signal and the visibility. The order matters: a
 * flag raised before the view is built tests what the banner reads at construction, one changed
 * afterwards tests that it follows the updater.
 */
#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include "PanelViewTestCase.h"
#include "PopoverFixture.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Panel/PopoverContent.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/UpdateBanner.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// A signed-in popover whose context holds an updater without a feed, so that
// nothing reaches the network and the pending flag is set by the test alone.
struct BannerFixture : PopoverFixture {
    // Takes the preferences of the base's app, which is constructed before this member and
    // destroyed after it.
    Updater updater{app.preferences, QUrl(), QStringLiteral("1.0.0")};

    // The context must hold the updater before a view is built from it. The signed-in user makes
    // the popover show its panel and not onboarding.
    BannerFixture() {
        app.context.updater = &updater;
        seedSignedInUserWithTwoAccounts(app.core);
    }
};

// Asks whether the widget would show if root were shown, so the popover itself needn't be on
// screen. A null widget counts as not shown, which is why the first test checks that the banner
// exists before it checks that it's out of sight.
bool shown(QWidget* widget, QWidget& root) {
    return widget && widget->isVisibleTo(&root);
}

}  // namespace

class UpdateBannerTest : public PanelViewTestCase {
    Q_OBJECT
private slots:
    void followsThePendingFlagWhileThePopoverIsOpen() {
        BannerFixture f;
        PopoverView view(f.app.context, PopoverContent::standard());
        QVERIFY(view.updateBanner());
        QVERIFY(!shown(view.updateBanner(), view));
        f.updater.setHasPendingUpdate(true);
        QVERIFY(shown(view.updateBanner(), view));
        f.updater.setHasPendingUpdate(false);
        QVERIFY(!shown(view.updateBanner(), view));
    }

    void aPendingUpdateShowsInANewPopover() {
        BannerFixture f;
        f.updater.setHasPendingUpdate(true);
        PopoverView view(f.app.context, PopoverContent::standard());
        QVERIFY(shown(view.updateBanner(), view));
    }

    void closingClearsTheFlagUntilTheUpdaterRaisesItAgain() {
        BannerFixture f;
        f.updater.setHasPendingUpdate(true);
        UpdateBanner banner(f.app.context);
        // Attached after the flag was raised, so the count starts at 0 and the first close
        // accounts for the single change.
        QSignalSpy changes(&f.updater, &Updater::hasPendingUpdateChanged);
        banner.closeButton()->click();
        QVERIFY(!f.updater.hasPendingUpdate());
        QVERIFY(banner.isHidden());
        QCOMPARE(changes.count(), 1);
        // A second press while already cleared announces nothing.
        banner.closeButton()->click();
        QCOMPARE(changes.count(), 1);
        f.updater.setHasPendingUpdate(true);
        // A widget without a parent starts out hidden, so this holds only because the banner
        // showed itself again.
        QVERIFY(!banner.isHidden());
    }

    void updateButtonLeavesTheBannerToTheUpdater() {
        BannerFixture f;
        f.updater.setHasPendingUpdate(true);
        UpdateBanner banner(f.app.context);
        banner.updateButton()->click();
        // Unlike Close, this press leaves the flag up, and with it the banner.
        QVERIFY(f.updater.hasPendingUpdate());
        QVERIFY(!banner.isHidden());
        QCOMPARE(banner.updateButton()->accessibleName(), QStringLiteral("Update Available…"));
        QCOMPARE(banner.closeButton()->accessibleName(), QStringLiteral("Close"));
    }

    void withoutAnUpdaterThereIsNoBand() {
        // The plain fixture, since BannerFixture is what puts an updater into the context.
        AppFixture app;
        UpdateBanner banner(app.context);
        QVERIFY(banner.isHidden());
    }

    void screenshots_data() { addLanguageRows(); }
    void screenshots() {
        const AppLanguage lang = useRowLanguage();
        for (const char* size : panelTextSizes) {
            // A fresh fixture for each size, with the size stored before the popover is built.
            BannerFixture f;
            f.setTextSize(size);
            f.updater.setHasPendingUpdate(true);
            PopoverView view(f.app.context, PopoverContent::standard());
            view.show();
            saveScreenshot(view,
                           QStringLiteral("popover-update-banner-%1-%2").arg(size, languageSuffix(lang)));
        }
    }
};

TOLVIK_QTEST_MAIN(UpdateBannerTest)
#include "panel_update_banner_test.moc"
