#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include "DestructiveConfirmation.h"
#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/QtExecutor.h"
#include "Tolvik/Platform/SecretClipboard.h"
#include "Tolvik/Settings/IntegrationsDisplay.h"
#include "Tolvik/Settings/IntegrationsSettingsView.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "app/listener/ListenerClient.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

using Status = MCPListener::Status;
Q_DECLARE_METATYPE(Status)

namespace {

// Tokens of the form the engine makes (43 URL-safe base64 characters).
const std::string mcpToken = "MCPaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-_Z9";
const std::string raycastToken = "RAYbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbQ1";

template <class T>
T* named(QWidget& view, const char* name) {
    auto* child = view.findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("no child named %s", name);
    return child;
}

// Every text of the pane a person could see or hear.
QStringList visibleTexts(QWidget& view) {
    QStringList texts;
    for (auto* widget : view.findChildren<QWidget*>()) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        if (auto* field = qobject_cast<QLineEdit*>(widget)) texts << field->text();
    }
    return texts;
}

// The engine with both integrations' tokens stored as an earlier run left them,
// and the integrations switched on as asked.
void seedTokens(AppFixture& app, bool mcpOn = false, bool raycastOn = false) {
    app.core.mcpTokens->token = mcpToken;
    app.core.raycastTokens->token = raycastToken;
    seed(app.engine()).loadIntegrationTokens();
    if (mcpOn) app.engine().setMCPEnabled(true);
    if (raycastOn) app.engine().setRaycastEnabled(true);
}

// A real listener on the fixture's engine (answers are never asked for here).
struct ListenerRig {
    AppFixture app;
    QtExecutor executor;
    MCPListener listener{app.engine(), app.bridge, executor,
                         [](HTTPRequest) -> Task<HTTPResponse> { co_return HTTPResponse(200, {}, ""); }};
    ListenerRig() {
        app.context.listener = &listener;
        listener.start();
    }
};

}  // namespace

class PanesIntegrationsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        useTestFonts();
        useLanguage(AppLanguage::english);
    }

    void portFieldKeepsFiveASCIIDigits_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("letter among digits") << "12a34567"
                                             << "12345";
        QTest::newRow("spaces and signs") << " -1 0+2 4"
                                          << "1024";
        QTest::newRow("full-width digits") << QString::fromUtf8("８０８０") << "";
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٤٧٨٢٣") << "";
        QTest::newRow("mixed scripts") << QString::fromUtf8("4７8٢23") << "4823";
        QTest::newRow("exactly five") << "65535"
                                      << "65535";
        QTest::newRow("empty") << ""
                               << "";
    }
    void portFieldKeepsFiveASCIIDigits() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(filteredPortText(typed), kept);
        // Pasted into the field, the same.
        AppFixture app;
        IntegrationsSettingsView view(app.context);
        auto* field = named<QLineEdit>(view, "portField");
        field->setText(typed);
        QCOMPARE(field->text(), kept);
        // One character at a time, as typed.
        field->clear();
        for (QChar c : typed) field->insert(QString(c));
        QCOMPARE(field->text(), kept);
    }

    void committingThePort_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<int>("portAfter");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<bool>("saved");
        // The engine's port starts at 47823.
        QTest::newRow("80") << "80" << true << true << 47823 << "47823" << false;
        QTest::newRow("65536") << "65536" << true << true << 47823 << "47823" << false;
        QTest::newRow("0") << "0" << true << true << 47823 << "47823" << false;
        QTest::newRow("empty") << "" << true << true << 47823 << "47823" << false;
        QTest::newRow("1023 on focus loss") << "1023" << false << true << 47823 << "47823" << false;
        QTest::newRow("1024") << "1024" << true << false << 1024 << "1024" << true;
        QTest::newRow("65535 on focus loss") << "65535" << false << false << 65535 << "65535" << true;
        QTest::newRow("the current port") << "47823" << true << false << 47823 << "47823" << false;
        // The engine's change rewrites the field, which drops the zero.
        QTest::newRow("leading zero") << "08080" << true << false << 8080 << "8080" << true;
    }
    void committingThePort() {
        QFETCH(QString, typed);
        QFETCH(bool, byReturn);
        QFETCH(bool, rejected);
        QFETCH(int, portAfter);
        QFETCH(QString, fieldAfter);
        QFETCH(bool, saved);
        AppFixture app;
        QCOMPARE(app.engine().mcpPort(), 47823);
        IntegrationsSettingsView view(app.context);
        QLineEdit other;  // somewhere for the focus to go
        view.show();
        auto* field = named<QLineEdit>(view, "portField");
        QCOMPARE(field->text(), QString("47823"));
        const std::size_t savesBefore = app.core.state->saveCount;

        field->setFocus();
        field->setText(typed);
        if (byReturn) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(field, &focusOut);
        }
        QCOMPARE(app.engine().mcpPort(), portAfter);
        QCOMPARE(field->text(), fieldAfter);
        QCOMPARE(app.core.state->saveCount > savesBefore, saved);
        QCOMPARE(view.portError().has_value(), rejected);
        auto* error = named<QLabel>(view, "portError");
        QCOMPARE(error->isVisible(), rejected);
        if (rejected) QCOMPARE(error->text(), QString("Enter a port from 1024 to 65535."));
    }

    void theMessageStaysUntilACommitSucceeds() {
        AppFixture app;
        IntegrationsSettingsView view(app.context);
        view.show();
        auto* field = named<QLineEdit>(view, "portField");
        field->setText("80");
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(view.portError());
        // Typing alone does not clear it.
        field->setText("2");
        QVERIFY(view.portError());
        // Opening the field's context menu (to paste) or switching to another
        // window is no commit: the half-typed text stays.
        for (Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
            QFocusEvent away(QEvent::FocusOut, reason);
            QCoreApplication::sendEvent(field, &away);
            QCOMPARE(field->text(), QString("2"));
        }
        // The rejected value was replaced by the current port; losing focus
        // commits that valid text and the message goes.
        field->setText("47823");
        QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(field, &focusOut);
        QVERIFY(!view.portError());
        QVERIFY(!named<QLabel>(view, "portError")->isVisible());
        // A port set elsewhere reaches the field.
        QVERIFY(app.engine().setMCPPort(50000));
        QCOMPARE(field->text(), QString("50000"));
    }

    void listenerStatusTexts_data() {
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("text");
        QTest::newRow("running") << Status::running(47823) << int(ListenerStatusLook::Style::running)
                                 << "Running";
        QTest::newRow("port in use") << Status::portInUse(47823) << int(ListenerStatusLook::Style::warning)
                                     << "Port in use";
        QTest::newRow("failed") << Status::failed("Permission denied")
                                << int(ListenerStatusLook::Style::warning)
                                << "Couldn't start: Permission denied";
        QTest::newRow("stopped") << Status::stopped() << int(ListenerStatusLook::Style::off) << "Off";
    }
    void listenerStatusTexts() {
        QFETCH(Status, status);
        QFETCH(int, style);
        QFETCH(QString, text);
        const ListenerStatusLook look = listenerStatusLook(status);
        QCOMPARE(int(look.style), style);
        QCOMPARE(look.text, text);
    }

    void statusRowAndPortFieldFollowTheListener() {
        ListenerRig rig;
        IntegrationsSettingsView view(rig.app.context);
        view.show();
        auto* status = named<QLabel>(view, "listenerStatus");
        auto* field = named<QLineEdit>(view, "portField");
        QCOMPARE(status->text(), QString("Off"));
        QVERIFY(field->isEnabled());

        const int port = freeLoopbackPort();
        QVERIFY(rig.app.engine().setMCPPort(port));
        named<QCheckBox>(view, "mcpSwitch")->click();
        QTRY_COMPARE(rig.listener.status(), Status::running(port));
        QCOMPARE(status->text(), QString("Running"));
        QVERIFY(!field->isEnabled());

        // Another program takes the port the user picks next.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost));
        QVERIFY(rig.app.engine().setMCPPort(squatter.serverPort()));
        QTRY_COMPARE(rig.listener.status(), Status::portInUse(squatter.serverPort()));
        QCOMPARE(status->text(), QString("Port in use"));
        QVERIFY(field->isEnabled());
        QCOMPARE(field->text(), QString::number(squatter.serverPort()));

        named<QCheckBox>(view, "mcpSwitch")->click();
        QTRY_COMPARE(rig.listener.status(), Status::stopped());
        QCOMPARE(status->text(), QString("Off"));
        QVERIFY(field->isEnabled());
    }

    void sectionsShowTheirRowsOnlyWhileSwitchedOn() {
        AppFixture app;
        IntegrationsSettingsView view(app.context);
        view.show();
        auto* claude = named<QPushButton>(view, "copyClaude");
        auto* install = named<QPushButton>(view, "installRaycast");
        auto* connection = named<QPushButton>(view, "copyConnection");
        QVERIFY(!claude->isVisible());
        QVERIFY(install->isVisible());
        QVERIFY(!connection->isVisible());
        // Without tokens nothing could be copied or regenerated.
        for (const char* name :
             {"copyClaude", "copyCodex", "copyToken", "regenerateMCP", "copyConnection", "regenerateRaycast"})
            QVERIFY2(!named<QPushButton>(view, name)->isEnabled(), name);
        QVERIFY(named<QLabel>(view, "mcpToken")->isHidden());

        named<QCheckBox>(view, "mcpSwitch")->click();
        QVERIFY(app.engine().mcpEnabled());
        QVERIFY(claude->isVisible() && claude->isEnabled());
        QVERIFY(!connection->isVisible());
        named<QCheckBox>(view, "raycastSwitch")->click();
        QVERIFY(app.engine().raycastEnabled());
        QVERIFY(connection->isVisible() && connection->isEnabled());
        named<QCheckBox>(view, "mcpSwitch")->click();
        QVERIFY(!claude->isVisible());
        QVERIFY(install->isVisible());
    }

    void tokensAreShownMaskedOnly_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a made token") << QString::fromStdString(mcpToken) << "MCPa••••-_Z9";
        QTest::newRow("another") << QString::fromStdString(raycastToken) << "RAYb••••bbQ1";
        QTest::newRow("too short to show any of it") << "abcdefghij"
                                                     << "••••";
    }
    void tokensAreShownMaskedOnly() {
        QFETCH(QString, token);
        QFETCH(QString, shown);
        QCOMPARE(maskedToken(token.toStdString()), shown);
    }

    void thePaneNeverShowsAWholeToken() {
        AppFixture app;
        seedTokens(app, true, true);
        IntegrationsSettingsView view(app.context);
        view.show();
        QCOMPARE(named<QLabel>(view, "mcpToken")->text(), maskedToken(mcpToken));
        QCOMPARE(named<QLabel>(view, "raycastToken")->text(), maskedToken(raycastToken));
        for (const QString& text : visibleTexts(view)) {
            QVERIFY2(!text.contains(QString::fromStdString(mcpToken)), qPrintable(text));
            QVERIFY2(!text.contains(QString::fromStdString(raycastToken)), qPrintable(text));
            // Nor a long piece of one.
            QVERIFY2(!text.contains("aaaaaaaa") && !text.contains("bbbbbbbb"), qPrintable(text));
        }
    }

    void copiesTheExactLinesMarkedAsSecrets_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("copied");
        const QString token = QString::fromStdString(mcpToken);
        QTest::newRow("Claude Code")
            << "copyClaude" << 47823
            << "claude mcp add --scope user --transport http Tolvik http://127.0.0.1:47823/mcp --header "
               "\"Authorization: Bearer " +
                   token + "\"";
        QTest::newRow("Claude Code on another port")
            << "copyClaude" << 1024
            << "claude mcp add --scope user --transport http Tolvik http://127.0.0.1:1024/mcp --header "
               "\"Authorization: Bearer " +
                   token + "\"";
        QTest::newRow("Codex")
            << "copyCodex" << 65535
            << "codex mcp remove Tolvik >/dev/null 2>&1; codex mcp add Tolvik --url "
               "http://127.0.0.1:65535/mcp && "
               "printf '\\n[mcp_servers.Tolvik.http_headers]\\nAuthorization = \"Bearer %s\"\\n' '" +
                   token + "' >> \"${CODEX_HOME:-$HOME/.codex}/config.toml\"";
        QTest::newRow("token") << "copyToken" << 47823 << token;
        QTest::newRow("Raycast connection")
            << "copyConnection" << 50123
            << urlScheme() + "://127.0.0.1:50123?token=" + QString::fromStdString(raycastToken);
    }
    void copiesTheExactLinesMarkedAsSecrets() {
        QFETCH(QString, button);
        QFETCH(int, port);
        QFETCH(QString, copied);
        AppFixture app;
        seedTokens(app, true, true);
        QVERIFY(app.engine().setMCPPort(port));
        IntegrationsSettingsView view(app.context);
        view.show();
        QGuiApplication::clipboard()->setText("something else");
        named<QPushButton>(view, button.toLatin1().constData())->click();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), copied);
        // Clipboard managers see it as a password manager's copy and keep no history of it.
        QCOMPARE(data->data(passwordManagerHintType), QByteArray("secret"));
    }

    void copyFeedbackBelongsToTheLastCopy() {
        AppFixture app;
        seedTokens(app, true);
        IntegrationsSettingsView view(app.context);
        constexpr int duration = 600;
        view.copyFeedback().setDuration(duration);
        view.show();
        auto* claude = named<QPushButton>(view, "copyClaude");
        auto* codex = named<QPushButton>(view, "copyCodex");
        QCOMPARE(claude->text(), QString("Claude Code"));
        claude->click();
        QCOMPARE(claude->text(), QString("Copied"));
        QCOMPARE(codex->text(), QString("Codex"));
        // A copy on another button, halfway through, takes the feedback over
        // at once…
        QTest::qWait(duration / 2);
        codex->click();
        QElapsedTimer sinceCodex;
        sinceCodex.start();
        QCOMPARE(claude->text(), QString("Claude Code"));
        QCOMPARE(codex->text(), QString("Copied"));
        // …and the first copy's timer, ending about halfway through this one,
        // leaves it alone: it shows for its whole time (a slow machine only
        // makes that longer).
        QTRY_COMPARE(codex->text(), QString("Codex"));
        QVERIFY2(sinceCodex.elapsed() >= duration - 50, std::to_string(sinceCodex.elapsed()).c_str());
        QVERIFY(!view.copyFeedback().current());
    }

    void regeneratingAToken_data() {
        QTest::addColumn<int>("integration");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString mcpTitle = "Regenerate the MCP token?";
        const QString mcpMessage =
            "Agents set up with the current token stop working until you copy the command again and add "
            "Tolvik "
            "to them.";
        const QString raycastTitle = "Regenerate the Raycast token?";
        const QString raycastMessage =
            "The Raycast extension stops working until you copy the connection again and paste it into its "
            "preferences.";
        QTest::newRow("MCP, confirmed") << int(Integration::mcp) << true << mcpTitle << mcpMessage;
        QTest::newRow("MCP, cancelled") << int(Integration::mcp) << false << mcpTitle << mcpMessage;
        QTest::newRow("Raycast, confirmed")
            << int(Integration::raycast) << true << raycastTitle << raycastMessage;
        QTest::newRow("Raycast, cancelled")
            << int(Integration::raycast) << false << raycastTitle << raycastMessage;
    }
    void regeneratingAToken() {
        QFETCH(int, integration);
        QFETCH(bool, confirm);
        QFETCH(QString, title);
        QFETCH(QString, message);
        AppFixture app;
        seedTokens(app, true, true);
        IntegrationsSettingsView view(app.context);
        view.show();
        const bool raycast = Integration(integration) == Integration::raycast;
        named<QPushButton>(view, raycast ? "regenerateRaycast" : "regenerateMCP")->click();
        QCOMPARE(view.tokenToRegenerate(), std::optional(Integration(integration)));
        QMessageBox* dialog = view.regenerationDialog();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(destructiveConfirmationFault(*dialog, "Regenerate", "Cancel"), QString());
        QCOMPARE(dialog->text(), title);
        QCOMPARE(dialog->informativeText(), message);
        QAbstractButton* regenerate = nullptr;
        QAbstractButton* cancel = nullptr;
        for (QAbstractButton* button : dialog->buttons()) {
            if (button->text() == "Regenerate") regenerate = button;
            if (button->text() == "Cancel") cancel = button;
        }
        QVERIFY(regenerate && cancel);
        QCOMPARE(dialog->buttonRole(regenerate), QMessageBox::DestructiveRole);
        (confirm ? regenerate : cancel)->click();
        QVERIFY(!view.tokenToRegenerate());

        const std::string& before = raycast ? raycastToken : mcpToken;
        const auto& after = raycast ? app.engine().raycastToken() : app.engine().mcpToken();
        QCOMPARE(*after != before, confirm);
        // The other integration's token is never touched.
        QCOMPARE(raycast ? *app.engine().mcpToken() : *app.engine().raycastToken(),
                 raycast ? mcpToken : raycastToken);
        auto* shown = named<QLabel>(view, raycast ? "raycastToken" : "mcpToken");
        QCOMPARE(shown->text(), maskedToken(*after));
        if (confirm && !raycast) {
            // What is copied afterwards carries the new token.
            named<QPushButton>(view, "copyClaude")->click();
            QVERIFY(QGuiApplication::clipboard()->text().endsWith(QString::fromStdString(*after) + "\""));
        }
    }

    void lastUseShowsHowLongAgo() {
        AppFixture app;
        seedTokens(app, true, true);
        IntegrationsSettingsView view(app.context);
        view.show();
        const auto lastUsedLabels = [&] {
            QStringList texts;
            for (auto* label : view.findChildren<QLabel*>())
                if (label->isVisible() && (label->text().contains("since") || label->text().contains("ago") ||
                                           label->text() == "now"))
                    texts << label->text();
            return texts;
        };
        QCOMPARE(lastUsedLabels(), QStringList({"Not since launch", "Not since launch"}));
        app.engine().recordIntegrationUse(Integration::raycast);
        QCOMPARE(lastUsedLabels(), QStringList({"Not since launch", "now"}));
        app.core.executor.advance(180);
        // Redrawn every 30 s while there is a time to show; a redraw now shows
        // what the timer's next one would.
        view.hide();
        view.show();
        QCOMPARE(lastUsedLabels(), QStringList({"Not since launch", "3 minutes ago"}));
    }

    void documentationLinksAreHTTPSOnly_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https page") << "https://tolvik.app/docs/integrations#mcp" << true;
        QTest::newRow("http page") << "http://tolvik.app/docs" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("credentials in the address") << "https://user:pass@tolvik.app/docs" << false;
        QTest::newRow("no host") << "https:///docs" << false;
        QTest::newRow("not an address") << "see the website" << false;
    }
    void documentationLinksAreHTTPSOnly() {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QCOMPARE(isDocumentationLink(QUrl(address, QUrl::StrictMode)), opens);
    }

    void moreOpensTheDocumentationOfTheLanguage() {
        for (auto [language, page] :
             {std::pair{AppLanguage::english, "https://tolvik.app/docs/integrations#mcp"},
              std::pair{AppLanguage::simplifiedChinese,
                        "https://tolvik.app/zh-Hans/docs/integrations#mcp"}}) {
            useLanguage(language);
            AppFixture app;
            seedTokens(app, true);
            IntegrationsSettingsView view(app.context);
            QList<QUrl> opened;
            view.setOpenURL([&](const QUrl& url) { opened << url; });
            named<QPushButton>(view, "moreAboutMCP")->click();
            QCOMPARE(opened, QList<QUrl>{QUrl(page)});
        }
        useLanguage(AppLanguage::english);
    }

    // With Raycast installed its button opens our extension in it; without
    // a program for its links the button is off and says why, where it is,
    // instead of opening nothing. The answer is asked again on each press.
    void installInRaycastNeedsAProgramForItsLinks() {
        AppFixture app;
        IntegrationsSettingsView view(app.context);
        QList<QUrl> asked, opened;
        bool installed = false;
        view.setOpenURL([&](const QUrl& url) { opened << url; });
        view.setSchemeHandlerProbe([&](const QUrl& link, std::function<void(bool)> answer) {
            asked << link;
            answer(installed);
        });
        view.show();
        auto* install = named<QPushButton>(view, "installRaycast");
        auto* why = named<QLabel>(view, "raycastUnavailable");
        QCOMPARE(asked, QList<QUrl>{raycastExtensionDeepLink()});
        QVERIFY(!install->isEnabled());
        QVERIFY(why->isVisibleTo(&view));
        QCOMPARE(why->text(),
                 QString("No program on this computer opens Raycast links, so the extension can't be "
                         "installed from here."));
        QTest::mouseClick(install, Qt::LeftButton);
        QVERIFY(opened.isEmpty());

        // Installed meanwhile: the pane shown again offers the button.
        installed = true;
        view.hide();
        view.show();
        QVERIFY(install->isEnabled());
        QVERIFY(!why->isVisibleTo(&view));
        install->click();
        QCOMPARE(opened, QList<QUrl>{raycastExtensionDeepLink()});

        // Removed while the pane was open: the press says so and opens nothing.
        installed = false;
        install->click();
        QCOMPARE(opened.size(), 1);
        QVERIFY(!install->isEnabled());
        QVERIFY(why->isVisibleTo(&view));
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            const QString suffix = languageSuffix(language);
            {
                AppFixture app;
                IntegrationsSettingsView view(app.context);
                // A desktop without Raycast.
                view.setSchemeHandlerProbe(
                    [](const QUrl&, std::function<void(bool)> answer) { answer(false); });
                view.resize(500, 540);
                view.show();
                saveScreenshot(view, "settings-integrations-off-" + suffix);
            }
            {
                ListenerRig rig;
                seedTokens(rig.app);
                QVERIFY(rig.app.engine().setMCPPort(freeLoopbackPort()));
                rig.app.engine().setMCPEnabled(true);
                rig.app.engine().setRaycastEnabled(true);
                QTRY_COMPARE(rig.listener.status().kind, Status::Kind::running);
                rig.app.engine().recordIntegrationUse(Integration::mcp);
                rig.app.core.executor.advance(125);
                IntegrationsSettingsView view(rig.app.context);
                view.setSchemeHandlerProbe(
                    [](const QUrl&, std::function<void(bool)> answer) { answer(true); });
                view.copyFeedback().setDuration(60'000);
                view.resize(500, 540);
                view.show();
                named<QPushButton>(view, "copyClaude")->click();
                saveScreenshot(view, "settings-integrations-running-" + suffix);
            }
            {
                ListenerRig rig;
                seedTokens(rig.app);
                QTcpServer squatter;
                QVERIFY(squatter.listen(QHostAddress::LocalHost));
                QVERIFY(rig.app.engine().setMCPPort(squatter.serverPort()));
                rig.app.engine().setMCPEnabled(true);
                QTRY_COMPARE(rig.listener.status().kind, Status::Kind::portInUse);
                IntegrationsSettingsView view(rig.app.context);
                view.resize(500, 540);
                view.show();
                auto* field = named<QLineEdit>(view, "portField");
                field->setText("80");
                QTest::keyClick(field, Qt::Key_Return);
                saveScreenshot(view, "settings-integrations-port-in-use-" + suffix);
            }
            {
                AppFixture app;
                seedTokens(app, false, true);
                IntegrationsSettingsView view(app.context);
                view.resize(500, 540);
                view.show();
                named<QPushButton>(view, "regenerateRaycast")->click();
                QMessageBox* dialog = view.regenerationDialog();
                QVERIFY(dialog);
                saveScreenshot(*dialog, "settings-integrations-regenerate-" + suffix);
                dialog->reject();
            }
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(PanesIntegrationsTest)
#include "panes_integrations_test.moc"
