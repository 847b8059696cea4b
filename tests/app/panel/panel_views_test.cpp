/*
 * Drives the popover's views over a seeded engine: the root view, its building blocks, signing in
 * and re-authorizing, the account menu, the window with its focus and keys, and screenshots at the
 * end. A PopoverFixture holds what the views share, namely the engine, the router and the sign-in
 * state; a test changes one of these or presses a widget, then reads the views. Time is the test
 * executor's and moves when a test advances it, so long waits cost nothing. Pages that would open
 * in a browser are recorded in f.opened. Context values such as the scale are set before a view is
 * built.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWindow>

#include "PanelViewTestCase.h"
#include "PopoverFixture.h"
#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/PanelTextSize.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/ReauthorizeView.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Panel/AccountSwitcher.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/OnboardingView.h"
#include "Tolvik/Panel/PopoverFooter.h"
#include "Tolvik/Panel/PopoverLifecycle.h"
#include "Tolvik/Panel/PopoverTabBar.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/PopoverWindow.h"
#include "Tolvik/Panel/RefreshLine.h"
#include "Tolvik/Panel/RefreshStatus.h"
#include "Tolvik/Panel/UsageReasonButton.h"
#include "Tolvik/Settings/UsersSettingsView.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// The state parameter identifies an authorization: two pages with the same state belong to one
// sign-in, different states to two. Empty when the address has none.
QString stateQuery(const QUrl& url) {
    return QUrlQuery(url).queryItemValue(QStringLiteral("state"));
}

}  // namespace

class PanelViewsTest : public PanelViewTestCase {
    Q_OBJECT
private slots:
    // ---- The root view --------------------------------------------------------------------

    void widthFollowsTheStoredTextSizeWhileOpen() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverView view(f.app.context, PopoverContent::standard());
        view.adjustSize();
        // Nothing stored: medium.
        QCOMPARE(view.scale(), 1.12);
        // The base width is 360: 360 × 1.12 = 403.2 gives 403, and 360 × 1.25 = 450 at the large
        // size below.
        QCOMPARE(view.width(), 403);
        f.setTextSize("large");
        // Lets the change of the setting reach the view. adjustSize then stands in for the window,
        // which isn't there to resize it.
        QApplication::processEvents();
        view.adjustSize();
        QCOMPARE(view.scale(), 1.25);
        QCOMPARE(view.width(), 450);
        // The parts inside the popover take their scale from this inner context, so it must follow
        // the setting along with the width.
        QCOMPARE(view.innerContext().panelScale, 1.25);
        f.setTextSize("small");
        QApplication::processEvents();
        view.adjustSize();
        QCOMPARE(view.width(), 360);
    }

    void signedOutShowsOnboardingThenThePanelOnceSomeoneSignsIn() {
        PopoverFixture f;
        PopoverView view(f.app.context, PopoverContent::standard());
        // Onboarding and the panel's parts exclude each other; the footer is there even when
        // nobody is signed in.
        QVERIFY(view.onboarding());
        QVERIFY(!view.accountSwitcher());
        QVERIFY(!view.tabBar());
        QVERIFY(!view.tabContent());
        QVERIFY(!view.reauthorizationBanner());
        QVERIFY(view.footer());
        // The view is already built, so it must swap onboarding for the panel by itself.
        seedSignedInUserWithTwoAccounts(f.app.core);
        QVERIFY(!view.onboarding());
        QVERIFY(view.accountSwitcher());
        QVERIFY(view.tabBar());
        QVERIFY(view.tabContent());
        // Removing the last user brings onboarding back.
        seed(f.engine()).storedUsers().clear();
        // The stored users were edited directly, so the change has to be passed on before the view
        // can react to it.
        syncSeededUsers(f.app.core);
        QVERIFY(view.onboarding());
    }

    void refreshLineAndContentFollowTheTab() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        // Counts how often each tab is built, which tells a rebuilt view from a kept one. Declared
        // before the popover, because the factories refer to these variables for as long as it
        // lives.
        int usageBuilt = 0, deploymentsBuilt = 0;
        double seenScale = 0;
        PopoverRouter* seenRouter = nullptr;
        PopoverContent content{[&](const ViewContext& context, QWidget* parent) {
                                   ++usageBuilt;
                                   seenScale = context.panelScale;
                                   seenRouter = context.router;
                                   return new QLabel("usage", parent);
                               },
                               [&](const ViewContext&, QWidget* parent) {
                                   ++deploymentsBuilt;
                                   return new QLabel("deployments", parent);
                               }};
        PopoverView view(f.app.context, content);
        // The tab views get the popover's scale and router.
        QCOMPARE(seenScale, 1.12);
        QCOMPARE(seenRouter, &f.router);
        // The refresh line belongs to the usage tab: it is there now and must be gone once
        // deployments are chosen.
        QVERIFY(view.refreshStatus());
        QCOMPARE(qobject_cast<QLabel*>(view.tabContent())->text(), QString("usage"));
        view.tabBar()->button(PopoverTab::deployments)->click();
        // The tab bar writes to the router, so the router and the buttons always tell the same
        // story.
        QCOMPARE(f.router.tab(), PopoverTab::deployments);
        QVERIFY(!view.refreshStatus());
        QCOMPARE(qobject_cast<QLabel*>(view.tabContent())->text(), QString("deployments"));
        // Clicking the selected segment keeps it selected and builds nothing.
        view.tabBar()->button(PopoverTab::deployments)->click();
        QVERIFY(view.tabBar()->button(PopoverTab::deployments)->isChecked());
        // Two clicks but one build: the second click asked for the tab already shown.
        QCOMPARE(deploymentsBuilt, 1);
        // Routing while open switches too.
        f.router.setTab(PopoverTab::usage);
        QVERIFY(view.refreshStatus());
        QVERIFY(view.tabBar()->button(PopoverTab::usage)->isChecked());
        QVERIFY(!view.tabBar()->button(PopoverTab::deployments)->isChecked());
        // Built at the start and again on the way back, so a tab is made anew at each switch and
        // keeps nothing in its widgets.
        QCOMPARE(usageBuilt, 2);
    }

    // ---- Refresh line -----------------------------------------------------------------------

    void refreshLineFollowsTheEngine() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        // Set by hand, as this line is built without the popover that would pass it a scale.
        f.app.context.panelScale = 1.12;
        RefreshStatus status(f.app.context);
        // Never read: the button alone.
        QVERIFY(!status.line().updating);
        QVERIFY(status.line().updatedText.isEmpty());
        QVERIFY(!status.refreshButton()->isHidden());
        f.setFetchedAt(f.now() - 120);
        // 120 s are two minutes. No rendering is asked for here, so the line must follow the new
        // time by itself.
        QCOMPARE(status.line().updatedText, QString("Updated 2 minutes ago"));
        // The clock moves; the next second's rendering follows it.
        f.app.core.executor.advance(60);
        // Moving the test clock draws nothing, so the rendering that time would bring is called
        // directly.
        status.render();
        QCOMPARE(status.line().updatedText, QString("Updated 3 minutes ago"));
        f.setLoading(true);
        QVERIFY(status.line().updating);
        // While the engine is loading the button gives way, and it returns when the loading ends.
        QVERIFY(status.refreshButton()->isHidden());
        f.setLoading(false);
        QVERIFY(!status.line().updating);
        // An analytics pause of the user serving the account.
        seed(f.engine()).analyticsBackoffUntil()["u1"] = f.now() + 180;
        status.render();
        // 180 s ahead, so three minutes.
        QCOMPARE(status.line().rateLimitText, QString("Rate limited · retrying in 3 minutes"));
        // At the first rendering after the pause the notice gives way.
        f.app.core.executor.advance(181);
        // One second past the end of the pause, so the notice is out of date by now but goes only
        // when the line is drawn again.
        status.render();
        QVERIFY(status.line().rateLimitText.isEmpty());
        // 120 + 60 + 181 = 361 s since the data was fetched, which is six minutes in whole ones.
        QCOMPARE(status.line().updatedText, QString("Updated 6 minutes ago"));
    }

    void refreshButtonSpinsUntilItsRefreshEnds() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        // Keeps the answer to the first accounts page back, so the refresh stays under way for as
        // long as the test wants.
        auto held = f.app.core.transport->hold("GET", accountsPageURL(1));
        RefreshStatus status(f.app.context);
        status.refreshButton()->click();
        // True straight after the click, before the executor has run anything, so a press gets its
        // response at once.
        QVERIFY(status.isRefreshing());
        QVERIFY(status.line().updating);
        f.app.core.executor.runUntilIdle();
        // The refresh has reached the held request and can go no further, so the spinner must
        // still be on.
        QVERIFY(held->isWaiting());
        QVERIFY(status.isRefreshing());
        held->release();
        // With the answer let go the refresh runs to its end, which alone stops the spinner.
        f.app.core.executor.runUntilIdle();
        QVERIFY(!status.isRefreshing());
        QVERIFY(!status.line().updating);
    }

    void refreshButtonRefreshOutlivesItsView() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        auto held = f.app.core.transport->hold("GET", accountsPageURL(1));
        {
            // Lives only inside this block, so it is destroyed in the middle of the refresh it
            // started.
            RefreshStatus status(f.app.context);
            status.refreshButton()->click();
            f.app.core.executor.runUntilIdle();
        }
        // The request outlasted the view: the refresh belongs to the engine.
        QVERIFY(held->isWaiting());
        held->release();
        // The rest of the refresh runs with its button gone, so nothing in it may reach back to
        // the view.
        f.app.core.executor.runUntilIdle();
        // Nothing is left running, so the refresh came to its end instead of hanging.
        QCOMPARE(seed(f.engine()).scope().runningCount(), std::size_t(0));
    }

    // ---- Building blocks -------------------------------------------------------------------

    void fittedScrollViewTakesItsContentHeightUpToTheScaledMaximum_data() {
        // One content height below the scaled maximum and one above it.
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("expected");
        QTest::newRow("short") << 300 << 300;
        QTest::newRow("long") << 1000 << 470;  // 420 × 1.12 = 470.4
    }
    void fittedScrollViewTakesItsContentHeightUpToTheScaledMaximum() {
        QFETCH(int, content);
        QFETCH(int, expected);
        // Handed to the scroll view below; the pointer is kept to change the height later.
        auto* inner = new QWidget;
        inner->setFixedHeight(content);
        FittedScrollView view(420, 1.12, inner);
        view.resize(360, view.sizeHint().height());
        view.show();
        QApplication::processEvents();
        QCOMPARE(view.height(), expected);
        // Compares two yes-or-no answers: there is a scroll range exactly when the content is
        // taller than what it gets.
        QCOMPARE(view.verticalScrollBar()->maximum() > 0, content > expected);
        // Only a view that scrolls is a stop for the keyboard.
        QCOMPARE(view.focusPolicy() == Qt::StrongFocus, content > expected);
        // The content grows later: the view follows.
        inner->setFixedHeight(content / 2);
        QApplication::processEvents();
        // 300 / 2 = 150 fits. 1000 / 2 = 500 is still over the maximum, so that row stays at 470.
        QCOMPARE(view.height(), std::min(content / 2, 470));
    }

    void reasonButtonOpensAndClosesItsSelectableExplanation() {
        QWidget window;
        // Owned by the window, like the button in the panel.
        auto* button = new UsageReasonButton("Because.", "Why", 1.25, &window);
        window.show();
        QVERIFY(!button->isShowing());
        QCOMPARE(button->toolTip(), QString("Why"));
        button->click();
        QVERIFY(button->isShowing());
        QWidget* explanation = button->explanation();
        QVERIFY(explanation);
        // Below the button.
        QVERIFY(explanation->geometry().top() >= button->mapToGlobal(QPoint(0, button->height())).y());
        QVERIFY(button->explanationLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // The width is fixed by the scale, so a longer reason makes the popup taller, not wider.
        QCOMPARE(button->explanationLabel()->width(), 325);  // 260 × 1.25
        button->click();
        QVERIFY(!button->isShowing());
        // Closed from outside (a click elsewhere): the next press opens it again.
        button->click();
        // Closed without the button's help. The button must notice, or it would take the next
        // press as a wish to close.
        button->explanation()->close();
        QVERIFY(!button->isShowing());
        button->click();
        QVERIFY(button->isShowing());
    }

    void footerActionsAndShortcuts() {
        PopoverFixture f;
        // Keeps each request with the tab it asked for, which may be none.
        std::vector<std::optional<SettingsTab>> settings;
        f.router.setPresentSettings([&](std::optional<SettingsTab> tab) { settings.push_back(tab); });
        int quits = 0;
        QWidget window;
        auto* footer = new PopoverFooter(
            f.app.context, [&] { ++quits; }, &window);
        window.show();
        // Shortcuts work only in the active window, so this must come before the key presses
        // below.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        footer->settingsButton()->click();
        QCOMPARE(int(settings.size()), 1);
        // No tab is named: the footer opens the settings without choosing a page.
        QVERIFY(!settings[0]);
        footer->quitButton()->click();
        QCOMPARE(quits, 1);
        // Sent to the window and not to the footer, since the shortcuts must work wherever the
        // focus is.
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(int(settings.size()), 2);
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits, 2);
        QVERIFY(!footer->settingsButton()->accessibleName().isEmpty());
    }

    // ---- Sign-in ----------------------------------------------------------------------------

    void signInOpensAFreshAuthorizationPageAndClearsTheError() {
        PopoverFixture f;
        f.app.signIn.setOAuthError("Sign-in was cancelled or denied.");
        int successes = 0;
        SignInOptions options(f.app.context, [&] { ++successes; });
        // From here on pages are recorded instead of being opened in a browser.
        options.setOpenURL(f.recorder());
        // An error published before the view was built shows at once.
        QVERIFY(!options.errorLabel()->isHidden());
        QCOMPARE(options.errorLabel()->text(), QString("Sign-in was cancelled or denied."));
        options.signInButton()->click();
        // The press clears the error at its source, in the shared sign-in state, and the label
        // follows.
        QVERIFY(options.errorLabel()->isHidden());
        QVERIFY(f.app.signIn.oauthError().isEmpty());
        // One sign-in at a time: a press while it is pending opens its page
        // again (the user may have closed it) instead of starting another.
        f.app.core.executor.advance(SignInState::reopenIntervalSeconds);
        options.signInButton()->click();
        QCOMPARE(int(f.opened.size()), 2);
        // The same address both times, and one authorization pending: the page was opened again,
        // not asked for again.
        QCOMPARE(f.opened[1], f.opened[0]);
        QCOMPARE(int(seed(f.engine()).pendingAuthorizations().size()), 1);
        // Once the browser came back, the next press starts afresh.
        f.app.finishSignIn(f.opened[0], "Sign-in was cancelled or denied.");
        // The callback ended the sign-in with an error, so nothing is pending when the next press
        // comes.
        QVERIFY(!options.errorLabel()->isHidden());
        options.signInButton()->click();
        QCOMPARE(int(f.opened.size()), 3);
        // A different state proves a new authorization. Reusing the old one would send the user to
        // a page already answered.
        QVERIFY(stateQuery(f.opened[2]) != stateQuery(f.opened[0]));
        QVERIFY(options.errorLabel()->isHidden());
        // One attempt failed and the other is still open, so the success callback never ran.
        QCOMPARE(successes, 0);
    }

    // A held key, as X delivers it: after the desktop's delay each repeat is a
    // release and a press with one time stamp, which the toolkit flags as a
    // repeat only when it has read both in time (a busy machine often has
    // not). Whatever the flags say, one hold opens one page, and so does a
    // burst of presses; a press after a pause opens the pending page again.
    // Return acts on its press (the focused default button, or the dialog's
    // default button), Space on its release.
    void aHeldKeyOpensOnePage_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("flagged");
        // Each place is tried with the repeats marked and unmarked, since the outcome mustn't
        // depend on the mark.
        for (const bool flagged : {false, true}) {
            const char* flags = flagged ? ", repeats flagged" : ", repeats not flagged";
            QTest::newRow(qPrintable(QString("onboarding, Return") + flags))
                << "onboarding" << int(Qt::Key_Return) << flagged;
            QTest::newRow(qPrintable(QString("onboarding, Space") + flags))
                << "onboarding" << int(Qt::Key_Space) << flagged;
            QTest::newRow(qPrintable(QString("Add a User, the dialog's default button, Return") + flags))
                << "sheet" << int(Qt::Key_Return) << flagged;
            QTest::newRow(qPrintable(QString("banner, Space") + flags))
                << "banner" << int(Qt::Key_Space) << flagged;
        }
    }
    void aHeldKeyOpensOnePage() {
        QFETCH(QString, where);
        QFETCH(int, key);
        QFETCH(bool, flagged);
        PopoverFixture f;
        // The banner has a row only for a user in this state; the other places do without it.
        seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
        // Owns whichever top-level widget the row needs, so all three clean up in the same way.
        std::unique_ptr<QWidget> window;
        if (where == "sheet") {
            auto* users = new UsersSettingsView(f.app.context);
            users->setOpenURL(f.recorder());
            window.reset(users);
            users->show();
            // The sheet, not the view behind it, has to be active for the keys to reach its
            // default button.
            QDialog* sheet = users->openAddUserSheet();
            QVERIFY(QTest::qWaitForWindowActive(sheet));
            // Nothing in the sheet holds the focus: Return goes to the dialog.
            if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        } else {
            window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(window.get());
            QPushButton* button = nullptr;
            if (where == "onboarding") {
                auto* onboarding = new OnboardingView(f.app.context, window.get());
                onboarding->signInOptions()->setOpenURL(f.recorder());
                layout->addWidget(onboarding);
                button = onboarding->signInOptions()->signInButton();
            } else {
                // One user needs re-authorization, so the first button is the only one.
                auto* banner = new ReauthorizationBanner(f.app.context, window.get());
                banner->setOpenURL(f.recorder());
                layout->addWidget(banner);
                button = banner->buttons()[0];
            }
            window->show();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            // Keys go to the focused widget, which here must be the sign-in button.
            button->setFocus();
        }
        const QString text = key == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral(" ");
        // X time in milliseconds, as the server stamps the events.
        quint32 now = 5'000'000;
        // Sends one key event as the window system would, to the focused widget or else to the
        // active window. The receiver is looked up each time, because handling an event may move
        // the focus. A failed check in here leaves only this lambda, not the test.
        const auto send = [&](QEvent::Type type, bool repeat) {
            QWidget* receiver =
                QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
            QVERIFY(receiver);
            // The scan code differs between the two keys, as it does on a real keyboard. The
            // repeat mark is set only where the event is a repeat and the row asks for marked
            // ones.
            QKeyEvent event(type, key, Qt::NoModifier, quint32(key == Qt::Key_Return ? 36 : 65), 0, 0, text,
                            repeat && flagged);
            // An event made by hand has no time of its own, so it gets the running one.
            event.setTimestamp(now);
            QApplication::sendEvent(receiver, &event);
            QApplication::processEvents();
        };
        const int delay = SignInState::defaultKeyRepeatDelayMilliseconds;

        // Held for 4 s: the first repeat after the delay, then 25 a second.
        send(QEvent::KeyPress, false);
        // Two clocks move together from here on: the events' stamps in milliseconds and the
        // executor's time in seconds. If one fell behind, a hold could look like separate presses.
        now += delay;
        f.app.core.executor.advance(delay / 1000.0);
        // 85 repeats of 40 ms are 3.4 s, on top of the delay before the first one.
        for (int i = 0; i < 85; ++i) {
            // The release and the press carry the same stamp, as the time moves on only after
            // both.
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
            now += 40;
            f.app.core.executor.advance(0.04);
        }
        // The real release, at last. For Space this too must not open another page.
        send(QEvent::KeyRelease, false);
        // 86 presses so far, one page.
        QCOMPARE(int(f.opened.size()), 1);

        // A burst: 60 presses in 3 s, each within the delay of the last.
        now += 2000;
        // Long enough to separate the burst from the hold, so its first press counts as a new one.
        f.app.core.executor.advance(2);
        // 60 rounds of 20 ms down and 30 ms up are 3 s, with 50 ms from one press to the next.
        for (int i = 0; i < 60; ++i) {
            send(QEvent::KeyPress, false);
            now += 20;
            send(QEvent::KeyRelease, false);
            now += 30;
            f.app.core.executor.advance(0.05);
        }
        // One more page for the whole burst.
        QCOMPARE(int(f.opened.size()), 2);

        // A press after a pause is a press of its own.
        now += 2000;
        f.app.core.executor.advance(2);
        send(QEvent::KeyPress, false);
        now += 80;
        send(QEvent::KeyRelease, false);
        QCOMPARE(int(f.opened.size()), 3);
        // Three openings of one address: nothing finished the sign-in, so each of them showed the
        // pending page again.
        for (const QUrl& page : f.opened) QCOMPARE(page, f.opened[0]);
        QCOMPARE(int(seed(f.engine()).pendingAuthorizations().size()), 1);
    }

    // The events a key sends, however they are timed, belong to that key: a
    // held Space does not swallow a Return pressed while it repeats, and a
    // click is a press of its own.
    void anotherKeyOrAClickIsAnotherIntent() {
        PopoverFixture f;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* onboarding = new OnboardingView(f.app.context, &window);
        onboarding->signInOptions()->setOpenURL(f.recorder());
        layout->addWidget(onboarding);
        QPushButton* button = onboarding->signInOptions()->signInButton();
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        button->setFocus();
        // Stamps are given by the caller and no event is marked as a repeat, so a key can be
        // placed anywhere in time. The events go straight to the button.
        const auto send = [&](QEvent::Type type, int key, quint32 stamp) {
            QKeyEvent event(type, key, Qt::NoModifier, quint32(key == Qt::Key_Return ? 36 : 65), 0, 0,
                            key == Qt::Key_Return ? QStringLiteral("\r") : QStringLiteral(" "));
            event.setTimestamp(stamp);
            QApplication::sendEvent(button, &event);
        };
        send(QEvent::KeyPress, Qt::Key_Space, 1'000);
        // Space acts here, on its release; the press before it opened nothing.
        send(QEvent::KeyRelease, Qt::Key_Space, 1'100);
        QCOMPARE(int(f.opened.size()), 1);
        // Moves only the executor's time. The stamps go on from 1,100 to 1,150, close enough for a
        // repeat, so it is the different key that makes the Return count.
        f.app.core.executor.advance(SignInState::reopenIntervalSeconds);
        send(QEvent::KeyPress, Qt::Key_Return, 1'150);
        // Return has acted on its press, before its release is sent.
        QCOMPARE(int(f.opened.size()), 2);
        send(QEvent::KeyRelease, Qt::Key_Return, 1'200);
        f.app.core.executor.advance(SignInState::reopenIntervalSeconds);
        // A click comes without a key, so the earlier key events must not hold it back.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(int(f.opened.size()), 3);
    }

    // A sign-in that waits long for the browser says so under the buttons
    // where it was started, in the text's colour (it is no failure), until
    // the callback comes; a failure shown meanwhile takes its place.
    void aLongWaitShowsUnderTheButtons() {
        PopoverFixture f;
        // Gives the banner a row, under which it can show the notice.
        seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
        SignInOptions options(f.app.context, [] {});
        options.setOpenURL(f.recorder());
        // Three views over one sign-in state. The sign-in is started from the first, and the
        // notice has to reach them all.
        ReauthorizationBanner banner(f.app.context);
        UsersSettingsView users(f.app.context);
        options.signInButton()->click();
        // One second short of the limit, so nothing shows yet; the next second brings the notice.
        f.app.core.executor.advance(SignInState::longWaitSeconds - 1);
        QVERIFY(options.errorLabel()->isHidden());
        f.app.core.executor.advance(1);
        // The wording comes from the sign-in state, so the views can't drift apart in what they
        // say.
        const QString notice = f.app.signIn.longWaitNotice();
        QVERIFY(!notice.isEmpty());
        QVERIFY(!options.errorLabel()->isHidden());
        QCOMPARE(options.errorLabel()->text(), notice);
        QCOMPARE(banner.errorText(), notice);
        QCOMPARE(users.signInErrorText(), notice);
        QCOMPARE(options.errorLabel()->palette().color(QPalette::WindowText),
                 options.palette().color(QPalette::WindowText));
        // An error takes precedence over the notice, and its different colour marks it as a
        // failure.
        f.app.signIn.setOAuthError("Couldn't finish signing in. Try again.");
        QCOMPARE(options.errorLabel()->text(), QString("Couldn't finish signing in. Try again."));
        QVERIFY(options.errorLabel()->palette().color(QPalette::WindowText) !=
                options.palette().color(QPalette::WindowText));
        // With the error gone the notice returns, because the browser still hasn't answered.
        f.app.signIn.setOAuthError({});
        QCOMPARE(options.errorLabel()->text(), notice);
        // Finished without an error: the wait is over, and both the notice and the label go.
        f.app.finishSignIn(f.opened[0]);
        QVERIFY(options.errorLabel()->isHidden());
        QCOMPARE(banner.errorText(), QString());
    }

    // A build without an OAuth client id says so where the button is, and the
    // buttons open nothing.
    void withoutAClientIDTheButtonsSaySoAndOpenNothing() {
        PopoverFixture f;
        seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
        // Set before the views are built, so they must start out disabled and with the reason in
        // place.
        f.app.signIn.setUnavailableReason("No client id in this build.");
        OnboardingView onboarding(f.app.context);
        SignInOptions* options = onboarding.signInOptions();
        options->setOpenURL(f.recorder());
        QVERIFY(!options->signInButton()->isEnabled());
        QVERIFY(!options->unavailableLabel()->isHidden());
        QCOMPARE(options->unavailableLabel()->text(), QString("No client id in this build."));
        // Called directly, past the disabled button: the action itself has to refuse as well.
        options->signIn();
        ReauthorizationBanner banner(f.app.context);
        banner.setOpenURL(f.recorder());
        QVERIFY(!banner.buttons()[0]->isEnabled());
        QCOMPARE(banner.buttons()[0]->toolTip(), QString("No client id in this build."));
        QVERIFY(f.opened.empty());
        // Not even an authorization was prepared, beyond no page being opened.
        QVERIFY(seed(f.engine()).pendingAuthorizations().empty());

        // The counterpart: without a reason the button works and the label stays away.
        PopoverFixture usable;
        SignInOptions ready(usable.app.context, [] {});
        QVERIFY(ready.signInButton()->isEnabled());
        QVERIFY(ready.unavailableLabel()->isHidden());
    }

    void signInRunsOnSuccessOncePerCompletedSignIn() {
        PopoverFixture f;
        // Each view must count from where the state stood when it was built, or it would take an
        // old success for its own.
        f.app.signIn.countCompletedSignIn();  // before the view: not counted
        int first = 0, second = 0;
        // Two views on the same state each run their own callback, once for each completed
        // sign-in.
        SignInOptions a(f.app.context, [&] { ++first; });
        SignInOptions b(f.app.context, [&] { ++second; });
        QCOMPARE(first, 0);
        f.app.signIn.countCompletedSignIn();
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        // A failure runs none.
        f.app.signIn.setOAuthError("Couldn't finish signing in. Try again.");
        QCOMPARE(first, 1);
        QCOMPARE(a.errorLabel()->text(), QString("Couldn't finish signing in. Try again."));
    }

    void onboardingSpacingFollowsTheScale() {
        PopoverFixture f;
        f.app.context.panelScale = 1.25;
        OnboardingView onboarding(f.app.context);
        // 12 × 1.25 = 15 for the spacing, and 16 × 1.25 = 20 for the margins.
        QCOMPARE(onboarding.layout()->spacing(), 15);
        QCOMPARE(onboarding.layout()->contentsMargins(), QMargins(20, 20, 20, 20));
        QCOMPARE(onboarding.signInOptions()->layout()->spacing(), 13);  // 12.5 rounded
        // Affects views built from now on: the new options get the unscaled spacing of 10.
        f.app.context.panelScale = 1.0;
        SignInOptions sheet(f.app.context, [] {});
        QCOMPARE(sheet.layout()->spacing(), 10);
    }

    // ---- Re-authorization --------------------------------------------------------------------

    void reauthorizationBannerListsUsersInOrderAndLeavesWithThem() {
        PopoverFixture f;
        seedUser(f.app.core, "u1");
        // Has no address to show, so its row falls back on the user's id.
        seedUser(f.app.core, "u2", {.noEmail = true});
        seedUser(f.app.core, "u3");
        ReauthorizationBanner banner(f.app.context);
        banner.setOpenURL(f.recorder());
        QVERIFY(banner.isHidden());
        // A hidden banner still knows how tall it would be.
        QCOMPARE(banner.sizeHint().height() > 0, true);
        // Marked in the reverse of their stored order, so the list below shows that the rows
        // follow the stored order and not the order of the events.
        f.markNeedsReauthorization("u3");
        f.markNeedsReauthorization("u2");
        QVERIFY(!banner.isHidden());
        QCOMPARE(banner.rowTexts(),
                 (QStringList{"u2 needs re-authorization", "u3@example.com needs re-authorization"}));
        QCOMPARE(banner.buttons().size(), 2);
        QCOMPARE(banner.buttons()[0]->text(), QString("Re-authorize"));
        banner.buttons()[0]->click();
        QCOMPARE(int(f.opened.size()), 1);
        // The button opened a proper authorization page, one that carries a state.
        QCOMPARE(stateQuery(f.opened[0]).isEmpty(), false);
        // Signed in again: the row leaves; the last one takes the banner with it.
        seed(f.engine()).userStatus().erase("u2");
        // The status was edited directly, so the users are synced before the rows are read; the
        // same goes for the last user below.
        syncSeededUsers(f.app.core);
        QCOMPARE(banner.rowTexts(), QStringList{"u3@example.com needs re-authorization"});
        seed(f.engine()).userStatus().erase("u3");
        syncSeededUsers(f.app.core);
        QVERIFY(banner.isHidden());
    }

    // A re-authorization that failed in the browser shows its reason in the
    // banner, under the button; pressing it again clears it.
    void aFailedReauthorizationShowsItsErrorInTheBanner() {
        PopoverFixture f;
        seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
        ReauthorizationBanner banner(f.app.context);
        banner.setOpenURL(f.recorder());
        QVERIFY(banner.errorText().isEmpty());
        banner.buttons()[0]->click();
        // Answers the page just opened with an error, as if the user had declined in the browser.
        f.app.finishSignIn(f.opened.back(), "Sign-in was cancelled or denied.");
        QCOMPARE(banner.errorText(), QString("Sign-in was cancelled or denied."));
        // Measured with the error line in place, to be compared once it is gone.
        const int height = banner.sizeHint().height();
        banner.buttons()[0]->click();
        QVERIFY(banner.errorText().isEmpty());
        // The cleared line takes no room, so no gap is left under the button.
        QVERIFY(banner.sizeHint().height() < height);
        // An error published before the banner was made shows at once.
        f.app.signIn.setOAuthError("Couldn't finish signing in. Try again.");
        ReauthorizationBanner later(f.app.context);
        QCOMPARE(later.errorText(), QString("Couldn't finish signing in. Try again."));
    }

    void reauthorizationBannerSpacingFollowsTheScale() {
        PopoverFixture f;
        // Must come before the banner, which reads its margins and spacing at construction. At
        // scale 1 these are 10 and 6.
        f.app.context.panelScale = 1.25;
        ReauthorizationBanner banner(f.app.context);
        QCOMPARE(banner.layout()->contentsMargins(), QMargins(13, 13, 13, 13));  // 12.5 rounded
        QCOMPARE(banner.layout()->spacing(), 8);                                 // 7.5 rounded
    }

    void longAddressKeepsTheRowOnOneLineWithItsButton() {
        PopoverFixture f;
        seedUser(
            f.app.core, "u1",
            {.email = std::string("someone.with.a.really.long.address.for.testing@subdomain.example.com"),
             .status = User::Status::needsReauthorization});
        ReauthorizationBanner banner(f.app.context);
        // The popover's width at the small text size, where the address has the least room.
        banner.setFixedWidth(360);
        banner.show();
        QApplication::processEvents();
        QPushButton* button = banner.buttons()[0];
        QVERIFY(button->isVisible());
        // The address must give up room before the button does: the button ends inside its row.
        QVERIFY(button->geometry().right() <= button->parentWidget()->width());
        // As tall as its hint, so the long address hasn't forced the banner into more lines.
        QCOMPARE(banner.height(), banner.sizeHint().height());
    }

    // At the Large text size the address gives way, never what the row says
    // about it; the row is as tall as its Chinese text and its button need.
    void aShortenedRowStillSaysItNeedsReauthorization_data() { addLanguageRows(); }
    void aShortenedRowStillSaysItNeedsReauthorization() {
        const AppLanguage language = useRowLanguage();
        PopoverFixture f;
        f.app.context.panelScale = 1.25;
        seedUser(f.app.core, "u1",
                 {.email = std::string("someone.with.a.long.address@example.com"),
                  .status = User::Status::needsReauthorization});
        ReauthorizationBanner banner(f.app.context);
        banner.setFixedWidth(450);  // the popover's width at the Large text size
        banner.show();
        QApplication::processEvents();
        // Found by its object name, since the banner may hold other labels of this type.
        auto* text = banner.findChild<ElidedLabel*>(QStringLiteral("rowText"));
        QVERIFY(text);
        // The part of the row that has to survive, in the language of the current row.
        const QString ending = language == AppLanguage::english ? QStringLiteral(" needs re-authorization")
                                                                : QString::fromUtf8(" 需要重新授权");
        QVERIFY2(text->text().endsWith(ending), qPrintable(text->text()));
        // The ellipsis proves that something was cut. Without this the check on the ending would
        // also pass for a text that simply fits.
        QVERIFY2(text->text().contains(QChar(0x2026)), qPrintable(text->text()));
        // Chinese glyphs can be taller than Latin ones, so the height is checked against the
        // text's own hint.
        QVERIFY(text->height() >= text->sizeHint().height());
    }

    // ---- Account switcher ---------------------------------------------------------------

    void accountSwitcherChoosesAccountsAndOpensThePlanSetting() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        std::vector<std::optional<SettingsTab>> settings;
        f.router.setPresentSettings([&](std::optional<SettingsTab> tab) { settings.push_back(tab); });
        AccountSwitcher switcher(f.app.context);
        QCOMPARE(switcher.text(), QString("Alpha"));
        QCOMPARE(switcher.toolTip(), QString("Alpha"));
        // The entries are made on request, so the menu has to be built before it is read, and
        // again after the account changes.
        switcher.rebuildMenu();
        const QList<QAction*> actions = switcher.accountMenu()->actions();
        QStringList texts;
        // Separators have no text, so a dash stands for them and one comparison covers both order
        // and grouping.
        for (QAction* action : actions) texts << (action->isSeparator() ? "—" : action->text());
        QCOMPARE(texts,
                 (QStringList{"u1@example.com", "Alpha", "Beta", "—", "Workers plan", "Workers Free"}));
        // The user's address is at index 0 as a heading, so the accounts start at 1.
        QVERIFY(actions[1]->isChecked());
        // The other accounts show no empty check box beside them.
        QVERIFY(!actions[2]->isCheckable());
        actions[2]->trigger();
        // The choice is stored in the engine, and the button's text follows from there.
        QCOMPARE(f.engine().currentAccountID(), std::optional<std::string>("a2"));
        QCOMPARE(switcher.text(), QString("Beta"));
        switcher.rebuildMenu();
        // The plan is the last entry; it opens the settings on the users tab, where the plan is
        // set.
        switcher.accountMenu()->actions().last()->trigger();
        QCOMPARE(int(settings.size()), 1);
        QCOMPARE(settings[0], std::optional(SettingsTab::users));
    }

    // ---- The window ---------------------------------------------------------------------

    void windowBuildsANewViewPerShowingAndClosesOnEscape() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverWindow window(f.app.context);
        // Counts closings, however they come about: by Escape here, by a call further down.
        QSignalSpy closed(&window, &PopoverWindow::closed);
        window.showPopover(QRect(100, 0, 24, 24));
        QVERIFY(window.isShown());
        // Turns null when the view is destroyed, which is how the test can tell that it was
        // dropped.
        QPointer<PopoverView> first = window.view();
        // Showing again while shown keeps the view.
        window.showPopover();
        QCOMPARE(window.view(), first.data());
        // The window adds a border of one pixel on either side of the view.
        QCOMPARE(window.width(), first->width() + 2);
        // A highlight is meant for one showing, so closing must clear it.
        f.router.setHighlight(ActivityHighlight{"a1/api", "deployment-1"});
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isShown());
        QVERIFY(!window.isVisible());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!f.router.highlight());
        // The view isn't necessarily gone when the window closes, so this is tried again until it
        // is.
        QTRY_VERIFY(!first);  // dropped
        window.showPopover();
        // A new showing has a view again, built afresh because the first one was dropped.
        QVERIFY(window.view());
        window.closePopover();
        QCOMPARE(closed.count(), 2);
    }

    void windowClosesWhenItLosesTheFocusAndTheIconClickDoesNotReopenIt() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverWindow window(f.app.context);
        // Another window of the test, there to take the focus away.
        QWidget other;
        window.showPopover();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other.show();
        other.activateWindow();
        // Losing the focus takes a round through the window system, so this waits for it.
        QTRY_VERIFY(!window.isShown());
        // The click on the tray icon that took the focus arrives now.
        window.toggle();
        // The same click first closed the popover by taking its focus. Without this rule it would
        // then open it again, and the icon could never close it.
        QVERIFY(!window.isShown());
        // A later click opens it.
        window.toggle();
        // Only one click is swallowed; the next toggle works as usual.
        QVERIFY(window.isShown());
        window.toggle();
        QVERIFY(!window.isShown());
    }

    void thePopoverWorksFromTheKeyboard() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverWindow window(f.app.context);
        window.showPopover();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        PopoverView* view = window.view();
        // Tab walks the controls top to bottom.
        const QList<QWidget*> expected{view->accountSwitcher(),
                                       view->refreshStatus()->refreshButton(),
                                       view->tabBar()->button(PopoverTab::usage),
                                       view->tabBar()->button(PopoverTab::deployments),
                                       view->footer()->settingsButton(),
                                       view->footer()->quitButton()};
        // The first control gets the focus when the window opens, which may come a moment after it
        // turns active.
        QTRY_COMPARE(QApplication::focusWidget(), expected.front());
        for (int i = 1; i < expected.size(); ++i) {
            // Sent to whichever widget has the focus now, so a stop that is missing or out of
            // order fails at its own step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected[i]);
        }
        // Space on a tab switches to it and the focus stays on the tab bar.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        // The walk ended on Quit, so two steps back pass Settings and land on the deployments tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), view->tabBar()->button(PopoverTab::deployments));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(f.router.tab(), PopoverTab::deployments);
        // The switch replaces the tab's content, and the focus mustn't get lost with the old
        // widgets.
        QTRY_COMPARE(QApplication::focusWidget(), view->tabBar()->button(PopoverTab::deployments));
        // Sent to the tab button and not to the window: Escape has to work from any control.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window.isShown());
    }

    void windowFollowsTheContentsSize() {
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverWindow window(f.app.context);
        window.showPopover();
        // Nothing is stored at first, so this is the medium width.
        const int medium = window.width();
        f.setTextSize("large");
        // 360 × 1.25 = 450 for the view plus 2 for the border. The window must grow while it is
        // open.
        QTRY_COMPARE(window.width(), 452);
        QVERIFY(medium < window.width());
    }

    // ---- Screenshots -----------------------------------------------------------------------

    void screenshots_data() { addLanguageRows(); }
    void screenshots() {
        const AppLanguage lang = useRowLanguage();
        const QString suffix = languageSuffix(lang);
        // Each picture, or run of related pictures, has a block and a fixture of its own, so no
        // state leaks from one into the next.
        for (const char* scale : panelTextSizes) {
            const QString tail = QStringLiteral("-%1-%2").arg(scale, suffix);
            {
                PopoverFixture f;
                f.setTextSize(scale);
                PopoverView view(f.app.context, PopoverContent::standard());
                // Shown, as in the window, so that changes lay it out again.
                view.show();
                saveScreenshot(view, "popover-signed-out" + tail);
                // Changed under the open view, so the picture shows the layout after the change.
                // Translated here, as the message must match the language of the row.
                f.app.signIn.setOAuthError(qtr("Sign-in was cancelled or denied."));
                saveScreenshot(view, "popover-sign-in-error" + tail);
                // The browser has not come back for minutes.
                f.app.signIn.startSignIn(f.app.context, {});
                // Passes the whole wait at once on the test clock, which brings up the notice.
                f.app.core.executor.advance(SignInState::longWaitSeconds);
                saveScreenshot(view, "popover-sign-in-waiting" + tail);
            }
            // These two states are taken in dark as well, since their texts use colours that must
            // stay readable there.
            for (const bool dark : {false, true}) {
                // Kept to be put back at the end of the round. The palette belongs to the whole
                // application and must be in place before the views are built.
                const QPalette light = QApplication::palette();
                if (dark) QApplication::setPalette(darkTestPalette());
                const QString look = (dark ? QStringLiteral("-dark") : QString()) + tail;
                {
                    // A build without an OAuth client id.
                    PopoverFixture f;
                    f.setTextSize(scale);
                    f.app.signIn.setUnavailableReason(
                        qtr("This build of Tolvik has no Cloudflare OAuth client id, so it can't sign in. "
                            "Build and "
                            "start it with: make run TOLVIK_OAUTH_CLIENT_ID=<client id>"));
                    PopoverView view(f.app.context, PopoverContent::standard());
                    view.show();
                    saveScreenshot(view, "popover-no-client-id" + look);
                }
                {
                    // A re-authorization that failed in the browser.
                    PopoverFixture f;
                    f.setTextSize(scale);
                    seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
                    seedAccount(f.app.core, {"a1", "Acme Production", "u1", {}});
                    seedCurrentAccount(f.app.core, std::string("a1"));
                    f.app.signIn.setOAuthError(qtr("Sign-in was cancelled or denied."));
                    PopoverView view(f.app.context, PopoverContent::standard());
                    view.show();
                    saveScreenshot(view, "popover-reauthorization-error" + look);
                    // The browser has not come back for minutes.
                    f.app.signIn.setOAuthError({});
                    // The error was cleared just before, or it would stand where the notice
                    // belongs.
                    f.app.signIn.startSignIn(f.app.context, {});
                    f.app.core.executor.advance(SignInState::longWaitSeconds);
                    saveScreenshot(view, "popover-reauthorization-waiting" + look);
                }
                // After the views are gone; without this the pictures that follow would come out
                // dark.
                QApplication::setPalette(light);
            }
            {
                PopoverFixture f;
                f.setTextSize(scale);
                seedSignedInUserWithTwoAccounts(f.app.core);
                PopoverView view(f.app.context, PopoverContent::standard());
                view.show();
                // 125 s read as two minutes.
                f.setFetchedAt(f.now() - 125);
                saveScreenshot(view, "popover-usage" + tail);
                f.setLoading(true);
                saveScreenshot(view, "popover-loading" + tail);
                f.setLoading(false);
                seed(f.engine()).analyticsBackoffUntil()["u1"] = f.now() + 170;
                // The pause was seeded without any notice to the view, so the line is drawn by
                // hand.
                view.refreshStatus()->render();
                saveScreenshot(view, "popover-rate-limited" + tail);
                f.router.setTab(PopoverTab::deployments);
                saveScreenshot(view, "popover-deployments" + tail);
            }
            {
                PopoverFixture f;
                f.setTextSize(scale);
                // Three users for three kinds of row: u1 needs nothing and gets none, u2 has an
                // address too long for its row, and u3 has no address.
                seedUser(f.app.core, "u1");
                seedUser(f.app.core, "u2",
                         {.email = std::string("a.rather.long.address.of.someone@engineering.example.com"),
                          .status = User::Status::needsReauthorization});
                seedUser(f.app.core, "u3", {.noEmail = true, .status = User::Status::needsReauthorization});
                seedAccount(f.app.core, {"a1", "Acme Corporation Production Account", "u1", {"u2"}});
                seedCurrentAccount(f.app.core, std::string("a1"));
                PopoverView view(f.app.context, PopoverContent::standard());
                view.show();
                f.setFetchedAt(f.now() - 7200);
                saveScreenshot(view, "popover-reauthorization" + tail);
                // The menu's entries must exist before it opens and takes its size from them.
                view.accountSwitcher()->rebuildMenu();
                QMenu* menu = view.accountSwitcher()->accountMenu();
                // Laid out as it opens.
                menu->popup(QPoint(0, 0));
                saveScreenshot(*menu, "popover-account-menu" + tail);
                menu->close();
            }
        }
        // The window with its border, and the reason popup, at medium.
        PopoverFixture f;
        seedSignedInUserWithTwoAccounts(f.app.core);
        PopoverWindow window(f.app.context);
        window.showPopover();
        saveScreenshot(window, "popover-window-" + suffix);
        // Stands alone, so it is given the medium scale directly.
        UsageReasonButton reason(RefreshLineReason(), "help", 1.12);
        reason.show();
        reason.click();
        // The explanation is a popup of its own, so it is captured instead of the button.
        saveScreenshot(*reason.explanation(), "popover-reason-" + suffix);
    }

private:
    // Borrows the refresh line's own text, so that the picture shows a reason of real length.
    static QString RefreshLineReason() { return RefreshLine::rateLimitReason(); }

    // A dark desktop palette, for looking at the views that change colour.
    static QPalette darkTestPalette() {
        // Starts from the default palette; roles not named below keep their usual colours.
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(30, 30, 32));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
        palette.setColor(QPalette::Base, QColor(22, 22, 24));
        palette.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        palette.setColor(QPalette::Button, QColor(50, 50, 54));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
        palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
        palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 156));
        palette.setColor(QPalette::ToolTipBase, QColor(50, 50, 54));
        palette.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
        // Has to come last: setting a role without a group sets it for the disabled state too, and
        // would overwrite these greys.
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, QColor(120, 120, 126));
        return palette;
    }
};

TOLVIK_QTEST_MAIN(PanelViewsTest)
#include "panel_views_test.moc"
