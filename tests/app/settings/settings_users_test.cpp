/*
 * Checks the Users pane from the outside: the rows it lists, the sheet for adding a user, removal
 * with its confirmation, and sign-in errors. Tests seed the engine first and then call build,
 * which makes and shows the view. Sign-in opens no browser: the address the view wants to open is
 * recorded, and the test hands it back to finishSignIn with or without an error to end the
 * attempt. The sign-in error lives in an object shared through the fixture, so several tests check
 * who shows it and when it is cleared.
 */
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Tolvik/Common/ReauthorizeView.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Settings/AccountPlanRow.h"
#include "Tolvik/Settings/UsersSettingsView.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "DestructiveConfirmation.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// isVisibleTo leaves out labels hidden inside the view, whether or not the view itself is on
// screen.
QStringList labelTexts(QWidget& view) {
    QStringList texts;
    for (auto* label : view.findChildren<QLabel*>())
        if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
    return texts;
}

// The app comes before the view, so the view is destroyed first and never outlives its context.
struct UsersFixture {
    AppFixture app;
    std::unique_ptr<UsersSettingsView> view;
    QList<QUrl> opened;

    UsersFixture() {
        // Requests that no test has scripted get this error, so what the pane shows rests on the
        // seeded data.
        app.core.transport->setFallback(ScriptedTransport::errorEnvelope(500, {"unavailable"}));
    }
    // Kept apart from the constructor so that a test can seed users and accounts before the view
    // first draws.
    void build() {
        view = std::make_unique<UsersSettingsView>(app.context);
        // Catches the address in place of a browser. Tests take the last entry, which belongs to
        // the newest attempt.
        view->setOpenURL([this](const QUrl& url) { opened << url; });
        view->resize(480, 500);
        view->show();
        QApplication::processEvents();
    }
    // The executor goes first, because its work may post Qt events that the second call then
    // delivers.
    void settle() {
        app.core.executor.runUntilIdle();
        QApplication::processEvents();
    }
};

// findChildren also returns hidden widgets; a test that counts rows or buttons needs those a user
// can see.
template <class T>
QList<T*> shown(QWidget& view) {
    QList<T*> result;
    for (auto* child : view.findChildren<T*>())
        if (child->isVisibleTo(&view)) result << child;
    return result;
}

}  // namespace

class SettingsUsersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void accountCountPhrases() {
        // Zero takes the plural, so one is the single special case.
        QCOMPARE(UsersSettingsView::accountCountText(0), QString("0 Accounts"));
        QCOMPARE(UsersSettingsView::accountCountText(1), QString("1 Account"));
        QCOMPARE(UsersSettingsView::accountCountText(12), QString("12 Accounts"));
    }

    void noUsersShowsTheEmptyTextAndAddOpensTheSheet() {
        UsersFixture f;
        f.build();
        QVERIFY(labelTexts(*f.view).contains("No Users signed in."));
        QVERIFY(!f.view->addUserSheet());
        for (auto* button : f.view->findChildren<QPushButton*>())
            if (button->text() == "Add User…") button->click();
        QVERIFY(f.view->addUserSheet());
        QCOMPARE(f.view->addUserSheet()->width(), 360);
        QVERIFY(f.view->addUserSheet()->findChild<SignInOptions*>());
    }

    // Only the owning user lists (and counts) an account that two users reach;
    // a user without e-mail shows by id; re-authorization only where needed.
    void usersWithTheirOwnAccounts() {
        UsersFixture f;
        seedUser(f.app.core, "u1");
        seedUser(f.app.core, "u2", {.noEmail = true, .status = User::Status::needsReauthorization});
        // Owned by u1 and also reachable by u2. With a2 this makes two accounts for u1 and none
        // for u2.
        seedAccount(f.app.core, Account{"a1", "Shared", "u1", {"u2"}});
        seedAccount(f.app.core, Account{"a2", "Solo", "u1", {}});
        f.build();
        const QStringList texts = labelTexts(*f.view);
        QVERIFY(texts.contains("u1@example.com"));
        QVERIFY(texts.contains("2 Accounts"));
        QVERIFY(texts.contains("u2"));
        QVERIFY(texts.contains("0 Accounts"));
        // Two rows and not three: the shared account is not repeated under u2.
        QCOMPARE(shown<AccountPlanRow>(*f.view).size(), 2);
        const auto reauthorize = shown<ReauthorizeButton>(*f.view);
        QCOMPARE(reauthorize.size(), 1);
        QCOMPARE(reauthorize.front()->user().id, std::string("u2"));
    }

    void cancellingRemovesNothingAndConfirmingRemoves() {
        UsersFixture f;
        seedUser(f.app.core, "u1");
        seedUser(f.app.core, "u2", {.noEmail = true});
        f.build();
        // Users keep the order in which they were seeded, so index 1 is u2. Without an e-mail
        // address, the question names the id.
        auto* box = f.view->askToRemove(f.app.engine().users().at(1));
        QCOMPARE(box->text(), QString("Remove u2?"));
        // The default button is the cancelling one, so both users must still be there afterwards.
        box->defaultButton()->click();
        f.settle();
        QCOMPARE(f.app.engine().users().size(), std::size_t(2));
        QVERIFY(!f.view->removalConfirmation());

        // The first box was closed by its answer, so a new one is needed and the pointer is
        // replaced.
        box = f.view->askToRemove(f.app.engine().users().at(1));
        // Found by role, so the test does not depend on the button's wording or position.
        for (auto* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) button->click();
        f.settle();
        QCOMPARE(f.app.engine().users().size(), std::size_t(1));
        QVERIFY(!labelTexts(*f.view).contains("u2"));
    }

    // Return and Escape both keep the user: the destructive button is never
    // the default, so a confirmation typed through by habit removes nothing.
    void theRemovalConfirmationDefaultsToCancel_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
        QTest::newRow("escape") << int(Qt::Key_Escape);
    }
    void theRemovalConfirmationDefaultsToCancel() {
        QFETCH(int, key);
        UsersFixture f;
        seedUser(f.app.core, "u1");
        f.build();
        // The QPointer turns null when the box is deleted, which is how the test later sees that
        // it has closed.
        QPointer<QMessageBox> box = f.view->askToRemove(f.app.engine().users().at(0));
        // The key below goes to the widget with focus, so the box has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(destructiveConfirmationFault(*box, "Remove", "Cancel"), QString());
        // A real key press goes to the focused widget. The box itself is the fallback for a
        // platform that has given no widget the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box.data(), Qt::Key(key));
        f.settle();
        QTRY_VERIFY(!box);
        QCOMPARE(f.app.engine().users().size(), std::size_t(1));
    }

    // A failed re-authorization from a row shows its reason in the pane,
    // under the rows, while someone still needs re-authorization.
    void aFailedReauthorizationShowsItsError() {
        UsersFixture f;
        seedUser(f.app.core, "u1", {.status = User::Status::needsReauthorization});
        f.build();
        QVERIFY(f.view->signInErrorText().isEmpty());
        shown<ReauthorizeButton>(*f.view).front()->click();
        // The address is recorded during the click itself, so no event loop turn is needed before
        // it is used.
        QCOMPARE(f.opened.size(), 1);
        f.app.finishSignIn(f.opened.back(), "Sign-in was cancelled or denied.");
        QCOMPARE(f.view->signInErrorText(), QString("Sign-in was cancelled or denied."));
        // Starting another attempt clears the old error at once, before the new attempt has any
        // result.
        shown<ReauthorizeButton>(*f.view).front()->click();
        QVERIFY(f.view->signInErrorText().isEmpty());
    }

    void aFailedSignInKeepsTheSheetAndACompletedOneClosesIt() {
        UsersFixture f;
        f.build();
        auto* sheet = f.view->openAddUserSheet();
        // The sheet stays open after a failure, so the same pointer serves for the second attempt
        // below.
        sheet->findChild<SignInOptions*>()->signInButton()->click();
        f.app.finishSignIn(f.opened.back(), "Couldn't finish signing in. Try again.");
        QApplication::processEvents();
        QVERIFY(f.view->addUserSheet());
        QVERIFY(labelTexts(*sheet).contains("Couldn't finish signing in. Try again."));
        sheet->findChild<SignInOptions*>()->signInButton()->click();
        // Without an error text the attempt counts as completed, which is what closes the sheet.
        f.app.finishSignIn(f.opened.back());
        QTRY_VERIFY(!f.view->addUserSheet());
    }

    // An error belongs to the attempt the user waited on in that view: once
    // the view closes it is gone, and the sheet opens again without it.
    void closingTheSheetTakesItsErrorAlong() {
        UsersFixture f;
        f.build();
        QDialog* sheet = f.view->openAddUserSheet();
        // The sheet must be on screen before Escape is sent to it.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        sheet->findChild<SignInOptions*>()->signInButton()->click();
        f.app.finishSignIn(f.opened.back(), "Sign-in was cancelled or denied.");
        QVERIFY(labelTexts(*sheet).contains("Sign-in was cancelled or denied."));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!f.view->addUserSheet());
        // The shared error has to be cleared too, not just its label, or the next sheet would show
        // it again.
        QCOMPARE(f.app.signIn.oauthError(), QString());
        sheet = f.view->openAddUserSheet();
        QVERIFY(!labelTexts(*sheet).contains("Sign-in was cancelled or denied."));
        // Hiding the view that shows no error leaves an error shown elsewhere.
        f.app.signIn.setOAuthError("Sign-in was cancelled or denied.");
        f.view->hide();
        QCOMPARE(f.app.signIn.oauthError(), QString("Sign-in was cancelled or denied."));
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            UsersFixture f;
            seedUser(f.app.core, "u1", {.email = "ada@example.com"});
            seedUser(f.app.core, "u2",
                     {.email = "grace@example.com", .status = User::Status::needsReauthorization});
            seedAccount(f.app.core, Account{"a1", "Acme Production", "u1", {}});
            seedAccount(f.app.core, Account{"a2", "Acme Staging", "u1", {}});
            seedAccount(f.app.core, Account{"a3", "Side Project", "u2", {}});
            f.build();
            f.view->resize(499, 540);
            saveScreenshot(*f.view, "settings-users-" + languageSuffix(language));
            // Setting the error directly saves running a failed sign-in. It shows in the pane
            // because u2 needs re-authorization.
            f.app.signIn.setOAuthError(qtr("Sign-in was cancelled or denied."));
            saveScreenshot(*f.view, "settings-users-reauthorization-error-" + languageSuffix(language));
            // Cleared again so that the error does not carry over into the pictures that follow.
            f.app.signIn.setOAuthError({});
            QMessageBox* removal = f.view->askToRemove(f.app.engine().users().at(0));
            saveScreenshot(*removal, "settings-users-remove-" + languageSuffix(language));
            // Closes the box as a refusal before its view goes away at the end of the loop pass.
            removal->reject();
            UsersFixture none;
            none.build();
            none.view->resize(499, 540);
            saveScreenshot(*none.view, "settings-users-empty-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsUsersTest)
#include "settings_users_test.moc"
