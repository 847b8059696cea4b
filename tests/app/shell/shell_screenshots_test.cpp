// Pictures of the shell's own windows in English and Simplified Chinese: the
// first-launch question, the status menu with its accounts, and the update
// windows.

#include <QMessageBox>
#include <QTest>

#include "DelegateFixture.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Platform/LaunchAtLogin.h"
#include "Tolvik/Shell/StatusItemController.h"
#include "Tolvik/Shell/Updater.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

class ShellScreenshotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", QDir::temp().filePath("tolvik-screenshots-test").toUtf8());
        useTestFonts();
    }
    void cleanupTestCase() { useLanguage(AppLanguage::english); }

    void shellWindows_data() {
        QTest::addColumn<int>("language");
        QTest::newRow("en") << int(AppLanguage::english);
        QTest::newRow("zh") << int(AppLanguage::simplifiedChinese);
    }
    void shellWindows() {
        QFETCH(int, language);
        const auto appLanguage = AppLanguage(language);
        useLanguage(appLanguage);
        const QString suffix = languageSuffix(appLanguage);

        DelegateFixture f;
        f.start();
        auto& engine = f.engine();
        StoredUser second;
        second.id = "u2";
        second.email = "ops@example.com";
        second.credential = OAuthTokens{"access-u2", "refresh-u2", Date(900'000'000), std::nullopt};
        engine.storedUsers.push_back(second);
        engine.userStatus["u2"] = User::Status::needsReauthorization;
        engine.rebuildUsers();
        engine.assign(
            engine.accounts_, EngineProperty::accounts,
            std::vector<Account>{{"a1", "Acme Production", "u1", {"u2"}}, {"a3", "Acme Staging", "u2", {}}});
        engine.selectAccount("a1");

        StatusItemController controller(f.delegate());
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
    }
};

QTEST_MAIN(ShellScreenshotsTest)
#include "shell_screenshots_test.moc"
