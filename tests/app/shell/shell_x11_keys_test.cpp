// Held keys as an X server delivers them, in a private Xvfb session: the
// desktop's repeat delay read from the server, and one page per hold of Return
// or Space, both when the toolkit cannot flag the repeats (each release and
// press of a pair, one time stamp, read apart, as on a busy machine) and with
// the server's own repeats of a key held through XTest.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "DelegateFixture.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Panel/OnboardingView.h"
#include "Tolvik/Platform/KeyRepeat.h"
#include "XKeyboard.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Counts the key events that reach the application's windows (each X event
// once) and how many the toolkit flagged as repeats.
class KeyCounter final : public QObject {
public:
    KeyCounter() { qApp->installEventFilter(this); }
    int presses = 0;
    int releases = 0;
    int flagged = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (qobject_cast<QWindow*>(watched) &&
            (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            (event->type() == QEvent::KeyPress ? presses : releases) += 1;
            if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) ++flagged;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The onboarding of a started delegate, shown and focused on the display.
struct OnboardingOnDisplay {
    DelegateFixture f;
    QWidget window;
    std::vector<QUrl> opened;
    QPushButton* button = nullptr;

    OnboardingOnDisplay() {
        f.start();
        f.delegate().signIn().setUnavailableReason({});
        auto* layout = new QVBoxLayout(&window);
        auto* onboarding = new OnboardingView(f.delegate().viewContext(), &window);
        onboarding->signInOptions()->setOpenURL([this](const QUrl& url) { opened.push_back(url); });
        layout->addWidget(onboarding);
        button = onboarding->signInOptions()->signInButton();
    }
    bool show() {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        button->setFocus();
        return true;
    }
};

}  // namespace

class ShellX11KeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        // Registered to run on Xvfb (scripts/test-session.sh --display).
        QVERIFY2(QGuiApplication::platformName() == "xcb", qPrintable(QGuiApplication::platformName()));
    }

    void theDesktopsRepeatDelayIsTheServers() {
        XKeyboard x;
        QVERIFY(x.isOpen());
        const int before = x.repeatDelay();
        QCOMPARE(desktopKeyRepeatDelayMilliseconds(), std::optional<int>(before));
        x.setRepeatDelay(420);
        QCOMPARE(desktopKeyRepeatDelayMilliseconds(), std::optional<int>(420));
        x.setRepeatDelay(before);
    }

    void aHeldKeyOpensOnePage_data() {
        QTest::addColumn<QString>("keysym");
        QTest::addColumn<bool>("serverRepeats");
        QTest::newRow("Return, pairs read apart") << "Return" << false;
        QTest::newRow("Space, pairs read apart") << "space" << false;
        QTest::newRow("Return held through XTest") << "Return" << true;
        QTest::newRow("Space held through XTest") << "space" << true;
    }
    void aHeldKeyOpensOnePage() {
        QFETCH(QString, keysym);
        QFETCH(bool, serverRepeats);
        XKeyboard x;
        QVERIFY(x.isOpen());
        const int delay = x.repeatDelay();
        OnboardingOnDisplay view;
        QVERIFY(view.show());
        KeyCounter keys;
        auto& clock = view.f.core.executor;

        if (!serverRepeats) {
            const unsigned long window = view.window.windowHandle()->winId();
            // Stamped in the past: a time ahead of the server's would become
            // the toolkit's own, and the server ignores focus requests from
            // the future.
            const std::uint32_t server = x.serverTime();
            QVERIFY(server > 10'000);
            std::uint32_t now = server - 10'000;
            int sent = 0;
            // Each event on its own: the toolkit handles a release before the
            // press of its pair exists, so it cannot flag the pair.
            const auto send = [&](bool press) {
                x.send(window, press, keysym.toLatin1().constData(), now);
                ++sent;
                return QTest::qWaitFor([&] { return keys.presses + keys.releases == sent; }, 5000);
            };
            QVERIFY(send(true));
            now += std::uint32_t(delay);
            clock.advance(delay / 1000.0);
            for (int i = 0; i < 85; ++i) {
                QVERIFY(send(false));
                QVERIFY(send(true));
                now += 40;
                clock.advance(0.04);
            }
            QVERIFY(send(false));
            QCOMPARE(keys.flagged, 0);
        } else {
            // The server repeats the held key by itself.
            QProcess xdotool;
            xdotool.start("xdotool", {"keydown", keysym, "sleep", "3", "keyup", keysym});
            QVERIFY(xdotool.waitForStarted());
            QElapsedTimer elapsed;
            elapsed.start();
            qint64 advanced = 0;
            while (xdotool.state() != QProcess::NotRunning && elapsed.elapsed() < 20'000) {
                QTest::qWait(20);
                clock.advance((elapsed.elapsed() - advanced) / 1000.0);
                advanced = elapsed.elapsed();
            }
            QCOMPARE(xdotool.exitCode(), 0);
            QTRY_VERIFY(keys.releases >= keys.presses && keys.presses > 0);
            QVERIFY2(keys.presses > 20, qPrintable(QString::number(keys.presses)));
        }
        QCOMPARE(int(view.opened.size()), 1);
    }
};

TOLVIK_QTEST_MAIN(ShellX11KeysTest)
#include "shell_x11_keys_test.moc"
