// How the widget program ends and what it keeps: closing its last window ends
// it, a logout's SIGTERM ends it as a quit does, a places file it cannot read
// or write is left as it is, and what a save of the places cut short left
// is gone at the next start.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "Tolvik/Display/SettingsFile.h"
#include "Tolvik/Display/WholeFile.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikWidgets/Views/WidgetHost.h"
#include "WidgetTestSupport.h"
#include "qtsupport/AsNobody.h"
#include "qtsupport/KilledWriter.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A drag of the window by `by`, as the mouse makes it.
void drag(UsageWidgetWindow& window, QPoint by) {
    const QPoint from(20, 20);
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + by), window.mapToGlobal(QPointF(from + by)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, from + by);
}

}  // namespace

class WidgetLifecycleTest : public QObject {
    Q_OBJECT

    // One for the whole program: QSettings finds its folder once a process.
    std::unique_ptr<SharedFolder> folder_;

    static QString placesFile() { return QSettings().fileName(); }

private slots:
    void initTestCase() {
        useTestFonts();
        folder_ = std::make_unique<SharedFolder>();
        QVERIFY(placesFile().startsWith(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME"))));
    }
    void cleanupTestCase() { folder_.reset(); }

    // "Close Widget" on one window, then the window manager's close on the
    // other: the program ends with the second, cleanly, the places kept.
    void closingTheLastWidgetEndsTheProgram() {
        WidgetHost host([] { return noon; }, false);
        UsageWidgetWindow small(WidgetFamily::small);
        UsageWidgetWindow medium(WidgetFamily::medium);
        host.addWindow(&small);
        host.addWindow(&medium);
        host.start();
        small.show();
        medium.show();
        QVERIFY(QTest::qWaitForWindowExposed(&medium));
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &host, &WidgetHost::savePlaces);
        const QPoint placed = medium.pos() + QPoint(40, 30);

        bool secondClosed = false;
        bool timedOut = false;
        QTimer::singleShot(0, &small, [&] { small.close(); });  // its menu's "Close Widget"
        QTimer::singleShot(300, &medium, [&] {
            QVERIFY(!small.isVisible());
            drag(medium, QPoint(40, 30));
            secondClosed = true;
            medium.windowHandle()->close();
        });
        QTimer::singleShot(10'000, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!timedOut);
        QVERIFY(secondClosed);
        QCOMPARE(QSettings().value("position/medium").toPoint(), placed);
    }

    // A logout's SIGTERM: the widget program quits as closing it does, with
    // exit status 0. Its start removes what a killed save of its places
    // left; that it is gone tells that the program is up.
    void aQuitSignalEndsTheProgramAsAQuitDoes() {
        QTemporaryDir home;
        const QString config = home.filePath("config");
        const QString places = config + "/tolvik/tolvik-widget.conf";
        QVERIFY(!writeWholeFile(places, "[position]\nsmall=@Point(10 10)\n"));
        const QString prefix = home.filePath("config/tolvik/.tolvik-widget.conf.");
        QVERIFY(killWriterAt(KillAt::rename, prefix,
                             [&] { writeWholeFile(places, "[position]\nsmall=@Point(20 20)\n"); }));
        const QStringList leftovers =
            QDir(config + "/tolvik").entryList({".tolvik-widget.conf.*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers.size(), 1);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("WAYLAND_DISPLAY", "wayland-test");  // a display, as far as the program asks
        environment.insert("XDG_CONFIG_HOME", config);
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TOLVIK_WIDGET_PROGRAM), {"--family", "small,medium"});
        QVERIFY(program.waitForStarted(10'000));
        const auto stop = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) program.kill();
            program.waitForFinished(5'000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(config + "/tolvik/" + leftovers.first()), 20'000);
        QCOMPARE(readFile(places), QByteArray("[position]\nsmall=@Point(10 10)\n"));

        program.terminate();
        QVERIFY(program.waitForFinished(10'000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The places of three widgets in a file left as root's at mode 000, or
    // made read-only by its user: a drag leaves every byte of it; the
    // program says once why it cannot read it.
    void aPlacesFileThatCannotBeReadOrWrittenIsLeftAsItIs_data() {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("root's, at mode 000") << true;
        QTest::newRow("read-only, 0444") << false;
    }
    void aPlacesFileThatCannotBeReadOrWrittenIsLeftAsItIs() {
        QFETCH(bool, unreadable);
        const QString file = placesFile();
        QVERIFY(!writeSettingsFile(file,
                                   {{"position/small", QPoint(10, 10)},
                                    {"position/medium", QPoint(200, 10)},
                                    {"position/large", QPoint(10, 200)}},
                                   QSettings::NativeFormat));
        const QByteArray bytes = readFile(file);
        const QByteArray name = QFile::encodeName(file);
        const QString top = QFileInfo(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME"))).absolutePath();
        if (unreadable && (::geteuid() != 0 || !AsNobody::handOver(top)))
            QSKIP("reading as another user needs root, to become user nobody");
        QVERIFY(::chmod(name.constData(), unreadable ? 0 : 0444) == 0);
        if (unreadable) QVERIFY(::chown(name.constData(), 0, 0) == 0);
        const auto restore = qScopeGuard([&] { ::chmod(name.constData(), 0644); });
        {
            std::optional<AsNobody> nobody;
            if (unreadable) nobody.emplace();
            ScopedLogCapture log;
            UsageWidgetWindow window(WidgetFamily::small);
            QCOMPARE(window.hasSavedPosition(), !unreadable);
            window.show();
            const QPoint placed = window.pos() + QPoint(40, 30);
            drag(window, QPoint(40, 30));
            QCOMPARE(window.pos(), placed);
            // Said once, whatever follows.
            UsageWidgetWindow(WidgetFamily::small).savePlace();
            QVERIFY(log.contains(unreadable ? "can't be read" : "Couldn't keep the widget's place"));
            if (unreadable) {
                QMessageBox* said = UsageWidgetWindow::unreadablePlacesNotice();
                QVERIFY(said && said->isVisible());
                QCOMPARE(said->text(),
                         file + " can't be read: permission denied; changes will not be saved.");
                said->close();
            }
        }
        QCOMPARE(readFile(file), bytes);
    }

    void unreadablePlacesScreenshot_data() { addLanguageRows(); }
    void unreadablePlacesScreenshot() {
        const AppLanguage language = useRowLanguage();
        const QLocale locale(language == AppLanguage::simplifiedChinese ? "zh-Hans" : "en");
        std::unique_ptr<QMessageBox> message(
            unreadablePlacesMessage("/home/ada/.config/tolvik/tolvik-widget.conf",
                                    FileReadError{EACCES, "Permission denied"}, locale));
        QVERIFY(message->text().contains(language == AppLanguage::simplifiedChinese
                                             ? QString::fromUtf8("权限不足")
                                             : "permission denied"));
        message->show();
        QVERIFY(QTest::qWaitForWindowExposed(message.get()));
        saveScreenshot(*message, "widget-places-unreadable-" + languageSuffix(language));
    }
};

TOLVIK_QTEST_MAIN(WidgetLifecycleTest)
#include "widget_lifecycle_test.moc"
