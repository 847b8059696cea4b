// The tray application's entry: one instance per user, the language chosen for
// this launch, the delegate that builds and drives the engine.

#include <malloc.h>

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "Tolvik/Common/AppStyle.h"
#include "Tolvik/Common/LaunchLanguage.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Display/GraphicalDisplay.h"
#include "Tolvik/Platform/DescriptorLimit.h"
#include "Tolvik/Platform/QtExecutor.h"
#include "Tolvik/Platform/Relaunch.h"
#include "Tolvik/Platform/SingleInstance.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "Tolvik/Shell/AppDelegate.h"
#include "TolvikCore/Support/BuildInfo.h"

int main(int argc, char** argv) {
    if (!tolvik::hasGraphicalDisplay()) {
        std::fputs("tolvik: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }

    // Qt, D-Bus, the keyring library and the network each run a thread, and
    // glibc would give every one of them a heap of its own that stays
    // mostly empty: their allocations are few and small.
    mallopt(M_ARENA_MAX, 2);
    // The MCP listener's connection caps follow the descriptor limit; the
    // children started from here on get the limit Tolvik was started with.
    tolvik::raiseDescriptorLimit();

    QApplication::setApplicationName(QStringLiteral("Tolvik"));
    QApplication::setOrganizationName(QStringLiteral("Tolvik"));
    QApplication::setApplicationVersion(QString::fromUtf8(tolvik::buildinfo::version));
    QApplication::setDesktopFileName(QString::fromUtf8(tolvik::buildinfo::appID));
    QApplication app(argc, argv);
    tolvik::useLegibleIndicators();
    // A tray application: closing its last window does not end it.
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(
        QIcon::fromTheme(QString::fromUtf8(tolvik::buildinfo::appID), QIcon(":/app/tolvik.svg")));

    const QStringList arguments = app.arguments().mid(1);
    const QList<QUrl> urls = tolvik::urlsInArguments(arguments);
    tolvik::SingleInstance instance(QString::fromUtf8(tolvik::buildinfo::appID));
    // A relaunch (after a language change) waits here for the instance it
    // replaces to quit; nothing of ours runs before it has.
    switch (instance.start(urls, tolvik::replacedInstance(arguments))) {
        case tolvik::SingleInstance::Role::primary:
            break;
        case tolvik::SingleInstance::Role::handedOff:
            return 0;
        case tolvik::SingleInstance::Role::failed:
            std::fputs("tolvik: another Tolvik is running but does not answer\n", stderr);
            return 1;
    }

    tolvik::Preferences preferences;
    tolvik::applyLanguage(tolvik::storedAppLanguage(preferences));
    tolvik::applyApplicationLocale(tolvik::displayedLanguage());

    tolvik::QtExecutor executor;
    tolvik::AppDelegate delegate(executor, preferences, tolvik::makeApplicationEngine(executor, preferences));
    QObject::connect(&instance, &tolvik::SingleInstance::urlsReceived, &delegate,
                     &tolvik::AppDelegate::openedAgain);
    // Also a logout's SIGTERM (or Ctrl+C, or a closed terminal) quits like the menu's Quit.
    delegate.installQuitHandling();
    // From here on a new instance waits for our lock instead of handing its
    // URLs to a process that is going away.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance,
                     &tolvik::SingleInstance::stopAcceptingHandOffs);
    delegate.applicationDidFinishLaunching();
    // The sign-in's return and the widget's links come as URLs of our scheme.
    tolvik::URLSchemeHandler schemeHandler(
        {QString::fromUtf8(tolvik::buildinfo::urlScheme),
         QString::fromUtf8(tolvik::buildinfo::appID) + QStringLiteral(".desktop"),
         QCoreApplication::applicationFilePath()});
    schemeHandler.registerIfMissing();
    if (!urls.isEmpty()) delegate.openURLs(urls);
    return app.exec();
}
