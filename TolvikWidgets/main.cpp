// tolvik-widget: the current account's usage on the desktop, from the data file
// that Tolvik writes into the shared folder.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QScreen>
#include <QSettings>
#include <cstdio>

#include "Tolvik/Display/GraphicalDisplay.h"
#include "Tolvik/Display/QuitSignals.h"
#include "Tolvik/Display/WholeFile.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikWidgets/Views/StaleProgramGuard.h"
#include "TolvikWidgets/Views/UsageWidget.h"
#include "TolvikWidgets/Views/WidgetHost.h"

using namespace tolvik;

namespace {

struct Options {
    QCommandLineOption family{QStringLiteral("family"),
                              QStringLiteral("Widget size: small, medium or large (repeat or separate "
                                             "with commas for several windows). Default: medium."),
                              QStringLiteral("family")};
    QCommandLineOption preview{QStringLiteral("preview"), QStringLiteral("Show the sample data.")};
    QCommandLineOption now{QStringLiteral("now"),
                           QStringLiteral("Start the clock at this moment (ISO 8601, for tests)."),
                           QStringLiteral("date")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(QStringLiteral("Shows the usage of the account Tolvik shows."));
        parser.addHelpOption();
        parser.addOptions({family, preview, now});
    }
};

}  // namespace

int main(int argc, char** argv) {
    const Options options;
    if (!hasGraphicalDisplay()) {
        // Help and mistyped options are answered all the same; anything else
        // needs a window, and Qt would abort without a display.
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        options.addTo(parser);
        parser.process(core);
        std::fputs("tolvik-widget: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        return 1;
    }

    // Before Qt takes its share of the arguments: a restart passes them all on.
    setRestartArguments(argc, argv);
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tolvik"));
    QApplication::setApplicationName(QStringLiteral("tolvik-widget"));
    QApplication::setDesktopFileName(QString::fromUtf8(buildinfo::appID) + QStringLiteral(".Widget"));
    // The host quits when the last widget closes; a message box closed
    // before it must not.
    application.setQuitOnLastWindowClosed(false);
    // A logout's SIGTERM (or Ctrl+C, or a closed terminal) quits as closing does.
    QuitSignals quitSignals;
    // A save of the places cut short (a kill, a crash) left its temporary
    // file beside them.
    removeInterruptedWrites({QSettings().fileName()});

    QCommandLineParser parser;
    options.addTo(parser);
    parser.process(application);
    const QCommandLineOption& familyOption = options.family;
    const QCommandLineOption& previewOption = options.preview;
    const QCommandLineOption& nowOption = options.now;

    std::vector<WidgetFamily> families;
    for (const QString& value : parser.values(familyOption)) {
        for (const QString& name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            auto family = widgetFamilyFromName(name.trimmed());
            if (!family) {
                std::fprintf(stderr, "tolvik-widget: unknown family \"%s\" (small, medium or large)\n",
                             qPrintable(name));
                return 2;
            }
            if (std::find(families.begin(), families.end(), *family) == families.end())
                families.push_back(*family);
        }
    }
    if (families.empty()) families.push_back(WidgetFamily::medium);

    std::function<Date()> clock = &Date::now;
    if (parser.isSet(nowOption)) {
        auto start = Date::parseISO8601(parser.value(nowOption).toStdString());
        if (!start) {
            std::fprintf(stderr,
                         "tolvik-widget: --now needs an ISO 8601 date such as 2025-03-01T12:00:00Z\n");
            return 2;
        }
        // The test clock runs on from the given moment.
        auto elapsed = std::make_shared<QElapsedTimer>();
        elapsed->start();
        clock = [start = *start, elapsed] { return start + double(elapsed->elapsed()) / 1000.0; };
    }

    WidgetHost host(clock, parser.isSet(previewOption));
    std::vector<std::unique_ptr<UsageWidgetWindow>> windows;
    for (WidgetFamily family : families) {
        windows.push_back(std::make_unique<UsageWidgetWindow>(family));
        host.addWindow(windows.back().get());
    }
    host.start();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &host, &WidgetHost::savePlaces);
    // Widgets never placed by the user start side by side near the top left of
    // the screen rather than on top of each other.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        constexpr int gap = 16;
        QPoint next = screen->availableGeometry().topLeft() + QPoint(gap * 2, gap * 2);
        for (auto& window : windows) {
            if (window->hasSavedPosition()) continue;
            window->move(next);
            next.rx() += window->width() + gap;
        }
    }
    for (auto& window : windows) window->show();
    return application.exec();
}
