// Pictures of the shell's own windows in English and Simplified Chinese: the
// first-launch question, the status menu with its accounts, and the update
// windows.

#include <QMessageBox>
#include <QPainter>
#include <QTest>

#include "DelegateFixture.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Shell/LaunchAtLoginQuestion.h"
#include "Tolvik/Shell/MenuBarIcon.h"
#include "Tolvik/Shell/StatusItemController.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

// Draws the tray icon into strips and hands real menus and message boxes to saveScreenshot.
// Nothing here compares pixels: the checks are that the strips could be written and that the
// dialogs which may be missing exist. The icon strips are made once, while the windows are made
// once per language row, with the row's language chosen before any window is built. Each window is
// put into its state through the delegate, the updater or the credentials first, then pictured and
// closed before the next.
class ShellScreenshotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Keeps what is stored under the user's data folder out of the real one. It has to be set
        // before the first fixture is made.
        qputenv("XDG_DATA_HOME", QDir::temp().filePath("tolvik-screenshots-test").toUtf8());
        useTestFonts();
    }
    void cleanupTestCase() { useLanguage(AppLanguage::english); }

    // Every dot the icon can show, on a light and on a dark panel, at the
    // size a panel of 24 pixels (and of 48, on a 2× screen) draws it.
    void menuBarIconStates() {
        // The index in this list is the column in the strip. Each state sets at most one flag, so
        // the picture does not show which dot wins when several apply.
        const std::vector<MenuBarStatus> states = {
            {},
            {false, false, false, false, true},  // a Build finished
            {true, false, false, false, false},  // a Build runs
            {false, false, true, false, false},  // a usage warning
            {false, true, false, false, false},  // a Build failed
        };
        for (qreal ratio : {1.0, 2.0}) {
            const int cell = qRound(24 * ratio);
            // Five states in two rows give 120 by 48 pixels at ratio 1 and 240 by 96 at ratio 2. A
            // new QImage holds uninitialised pixels; the two fillRect calls together cover all of
            // them.
            QImage strip(cell * int(states.size()), cell * 2, QImage::Format_ARGB32);
            QPainter painter(&strip);
            int row = 0;
            for (PanelAppearance appearance : {PanelAppearance::light, PanelAppearance::dark}) {
                painter.fillRect(0, row * cell, strip.width(), cell,
                                 appearance == PanelAppearance::light ? QColor(0xEC, 0xEC, 0xEC)
                                                                      : QColor(0x24, 0x24, 0x24));
                for (std::size_t i = 0; i < states.size(); ++i) {
                    QImage icon = renderMenuBarIcon(states[i], appearance, ratio);
                    // drawImage honours the image's own ratio and would draw a 2× icon at half its
                    // pixels, while width() below counts full pixels. With the ratio at 1 both
                    // agree and the icon sits in the middle of its cell.
                    icon.setDevicePixelRatio(1);
                    painter.drawImage(QPoint(int(i) * cell + (cell - icon.width()) / 2,
                                             row * cell + (cell - icon.height()) / 2),
                                      icon);
                }
                ++row;
            }
            painter.end();
            // QImage::save does not create missing folders.
            QDir().mkpath(QStringLiteral(TOLVIK_SCREENSHOT_DIR));
            QVERIFY(strip.save(
                QStringLiteral(TOLVIK_SCREENSHOT_DIR "/shell-menubar-icons@%1x.png").arg(int(ratio))));
        }
    }

    void shellWindows_data() { addLanguageRows(); }
    void shellWindows() {
        const AppLanguage appLanguage = useRowLanguage();
        const QString suffix = languageSuffix(appLanguage);

        DelegateFixture f;
        f.start();
        // Both users reach a1 and only u2 reaches a3, so the accounts picture has two owners and
        // one shared account.
        f.seedSecondUser("ops@example.com",
                         {{"a1", "Acme Production", "u1", {"u2"}}, {"a3", "Acme Staging", "u2", {}}});

        StatusItemController controller(f.delegate());
        // Raised before buildMenu, which reads the flag, so the picture includes the update line.
        f.delegate().updater().setHasPendingUpdate(true);
        QMenu& menu = controller.menu();
        controller.buildMenu(menu);
        saveScreenshot(menu, "shell-status-menu-" + suffix);
        QMenu accounts;
        controller.buildAccountsMenu(accounts);
        saveScreenshot(accounts, "shell-status-menu-accounts-" + suffix);

        QMessageBox* question = askToOpenAtLoginOnce(f.preferences, [](bool) {});
        QVERIFY(question);
        saveScreenshot(*question, "shell-launch-at-login-" + suffix);
        question->close();

        Updater& updater = f.delegate().updater();
        // The fields are the release found, the error text and whether the user started the check.
        // The first string only goes into the picture's name.
        const std::vector<std::pair<QString, Updater::CheckResult>> results = {
            {"update", {Updater::Release{"1.2.0", {}, QUrl("https://tolvik.app/releases/1.2.0")}, {}, true}},
            {"current", {std::nullopt, {}, true}},
            {"error", {std::nullopt, "Host api.tolvik.app not found", true}},
        };
        for (const auto& [name, result] : results) {
            QMessageBox* box = updater.presentInWindow(result);
            saveScreenshot(*box, "shell-updater-" + name + "-" + suffix);
            box->close();
        }

        DelegateFixture unreadable;
        // Set before start(), so the delegate comes up with a store it cannot read and has an
        // offer to make.
        unreadable.core.credentials->unreadable = true;
        unreadable.start();
        QMessageBox* offer = unreadable.delegate().replaceCredentialsOffer();
        QVERIFY(offer);
        saveScreenshot(*offer, "shell-replace-sign-ins-" + suffix);
        offer->close();
    }
};

TOLVIK_QTEST_MAIN(ShellScreenshotsTest)
#include "shell_screenshots_test.moc"
