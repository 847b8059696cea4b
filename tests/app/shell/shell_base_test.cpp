#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <map>
#include <thread>
#include <tuple>

#include <QPainter>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Platform/QtExecutor.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

class ShellBaseTest : public QObject {
    Q_OBJECT
private slots:
    void executorRunsPostedWorkLaterAndInOrder() {
        QtExecutor executor;
        QStringList order;
        executor.post([&] { order << "first"; });
        executor.post([&] { order << "second"; });
        order << "caller";
        QTRY_COMPARE(order, (QStringList{"caller", "first", "second"}));
    }

    void executorPostFromAnotherThreadRunsOnItsOwnThread() {
        QtExecutor executor;
        Qt::HANDLE ranOn = nullptr;
        std::thread worker([&] { executor.post([&] { ranOn = QThread::currentThreadId(); }); });
        worker.join();
        QTRY_VERIFY(ranOn != nullptr);
        QCOMPARE(ranOn, QThread::currentThreadId());
    }

    void executorTimersFireOnceAndCancelledOnesNever() {
        QtExecutor executor;
        int fired = 0, cancelled = 0;
        executor.after(0.01, [&] { ++fired; });
        auto id = executor.after(0.01, [&] { ++cancelled; });
        executor.cancelTimer(id);
        executor.cancelTimer(9999);  // unknown ids are ignored
        // Timers fire in the order they are due: once the later one has, the
        // others have had their turn.
        bool later = false;
        executor.after(0.05, [&] { later = true; });
        QTRY_VERIFY(later);
        QCOMPARE(fired, 1);
        QCOMPARE(cancelled, 0);
    }

    void bridgeSignalsChangedPropertiesOnly() {
        AppFixture app;
        // The first settings write brings every mirror in line with the defaults.
        QVERIFY(app.engine().setMCPPort(47901));
        QSignalSpy changes(&app.bridge, &EngineBridge::propertyChanged);
        QSignalSpy status(&app.bridge, &EngineBridge::menuBarStatusChanged);
        QVERIFY(app.engine().setMCPPort(47900));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).value<EngineProperty>(), EngineProperty::mcpPort);
        // The port is no input of the menu-bar status.
        QCOMPARE(status.count(), 0);
        // Writing the same value again tells nobody.
        app.engine().setMCPPort(47900);
        QCOMPARE(changes.count(), 1);
        // Muting an account changes a status input.
        app.engine().setMutedAccount(true, "a1");
        QVERIFY(status.count() >= 1);
    }

    void preferencesTellOnlyRealChanges() {
        AppFixture app;
        QSignalSpy changed(&app.preferences, &Preferences::changed);
        app.preferences.setValue("panelTextSize", "large");
        app.preferences.setValue("panelTextSize", "large");
        app.preferences.remove("panelTextSize");
        app.preferences.remove("panelTextSize");
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).toString(), QString("panelTextSize"));
    }

    // Without an icon theme (as on the offscreen platform) every symbol still
    // draws from our own artwork.
    void everySymbolDrawsWithoutATheme() {
        const auto symbols = knownSymbols();
        QImage sheet(QSize(int(symbols.size()) * 28, 28), QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        int x = 0;
        for (auto symbol : symbols) {
            const QIcon icon = bundledIcon(symbol);
            QVERIFY2(!icon.isNull(), std::string(symbol).c_str());
            QImage image = icon.pixmap(24, 24).toImage();
            bool drawn = false;
            for (int py = 0; py < image.height() && !drawn; ++py)
                for (int px = 0; px < image.width() && !drawn; ++px) drawn = qAlpha(image.pixel(px, py)) > 0;
            QVERIFY2(drawn, std::string(symbol).c_str());
            painter.drawImage(x + 2, 2, image);
            x += 28;
        }
        QVERIFY(symbolIcon("no.such.symbol").isNull());
        QDir().mkpath(TOLVIK_SCREENSHOT_DIR);
        sheet.save(TOLVIK_SCREENSHOT_DIR "/symbols.png");
    }

    // One-colour artwork is drawn in the palette's secondary text colour on a
    // dark window (its light grey vanishes there otherwise), as drawn on a
    // light one; coloured artwork keeps its colours in both. Icons made
    // before a switch follow it.
    void artworkFollowsTheAppearance() {
        const QPalette before = QGuiApplication::palette();
        const QIcon gear = bundledIcon("gearshape");
        const QIcon failed = bundledIcon("xmark.octagon.fill");
        // The colour most of the icon's opaque pixels have.
        const auto mainColour = [](const QIcon& icon) {
            const QImage image = icon.pixmap(48, 48).toImage();
            std::map<QRgb, int> counts;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y)];
            QRgb most = 0;
            int count = 0;
            for (const auto& [rgb, n] : counts)
                if (n > count) std::tie(most, count) = std::tie(rgb, n);
            return count ? QColor::fromRgb(most) : QColor();
        };
        struct Case {
            const char* name;
            QColor window;
            QColor text;
        };
        for (const Case& row : {Case{"light", QColor(246, 246, 246), QColor(Qt::black)},
                                Case{"dark", QColor(40, 40, 40), QColor(Qt::white)}}) {
            QPalette palette;
            palette.setColor(QPalette::Window, row.window);
            palette.setColor(QPalette::WindowText, row.text);
            QGuiApplication::setPalette(palette);
            const QColor grey = mainColour(gear);
            QVERIFY2(grey.isValid(), row.name);
            QVERIFY2(contrastRatio(grey, row.window) >= 4.5, row.name);
            if (row.window.lightnessF() > 0.5) QCOMPARE(grey, QColor(0x6e, 0x6e, 0x73));
            else QCOMPARE(grey.name(), StatusPalette(palette).secondaryText().name());
            QCOMPARE(mainColour(failed), QColor(255, 59, 48));
        }
        QGuiApplication::setPalette(before);
    }
};

TOLVIK_QTEST_MAIN(ShellBaseTest)
#include "shell_base_test.moc"
