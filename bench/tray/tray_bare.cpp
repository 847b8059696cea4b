// The yardsticks of the tray benchmark: the smallest Qt Widgets program with
// what an idle Tolvik shows and runs: a tray icon with a menu of seven items
// and a timer every 5 seconds (Tolvik's tick), doing nothing else.
//
//   tray_bare                 that much (linked with Qt Widgets alone)
//   tray_bare_libraries       also what any program of Tolvik's kind does once:
//                             one request through Qt Network to
//                             TOLVIK_CLOUDFLARE_API_BASE, over plain HTTP or
//                             HTTPS as that URL says (as Tolvik talks to it),
//                             one secret read through the keyring library and
//                             one desktop notification posted, so that their
//                             libraries are loaded as in Tolvik
//   tray_bare_libraries --no-request
//                             the same without the request, beside a Tolvik
//                             that sends none (signed out): over HTTPS a
//                             request loads the TLS libraries, which such a
//                             Tolvik never does

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#ifdef TRAY_BARE_LIBRARIES
#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QVariantMap>

namespace {

void requestOnce(QNetworkAccessManager& network) {
    // The stand-in's own scheme: the TLS libraries are loaded here exactly
    // when they are in Tolvik, which talks to the same stand-in.
    QUrl url(qEnvironmentVariable("TOLVIK_CLOUDFLARE_API_BASE", QStringLiteral("http://127.0.0.1:9")));
    url.setPath(url.path() + QStringLiteral("/user"));
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        // Seen in the benchmark's output when the stand-in was not reached
        // (an untrusted certificate): the floor would not do Tolvik's work.
        if (reply->error() != QNetworkReply::NoError)
            qWarning("tray_bare_libraries: the request failed: %s", qPrintable(reply->errorString()));
        reply->deleteLater();
    });
}

void readSecretOnce() {
    // The item the benchmark stored for Tolvik's signed-in user.
    auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("app.tolvik.Tolvik.credentials"));
    job->setKey(QStringLiteral("users"));
    job->setAutoDelete(true);
    job->start();
}

void notifyOnce() {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    notify << QStringLiteral("tray_bare") << 0u << QString() << QStringLiteral("Build succeeded")
           << QStringLiteral("worker-1 on main") << QStringList() << QVariantMap() << -1;
    QDBusConnection::sessionBus().call(notify, QDBus::NoBlock);
}

}  // namespace
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::black);
    QMenu menu;
    for (const char* text : {"Settings…", "Check for Updates…"}) menu.addAction(text);
    QMenu* accounts = menu.addMenu("Accounts");
    accounts->addAction("bench@example.com")->setCheckable(true);
    for (const char* text : {"Add Account…", "Open Panel", "About"}) menu.addAction(text);
    menu.addSeparator();
    menu.addAction("Quit", &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.setContextMenu(&menu);
    tray.show();

    // Tolvik's tick: every 5 seconds, with nothing due.
    int ticks = 0;
    QTimer tick;
    tick.setInterval(5'000);
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start();

#ifdef TRAY_BARE_LIBRARIES
    QNetworkAccessManager network;
    if (!app.arguments().contains(QStringLiteral("--no-request"))) requestOnce(network);
    readSecretOnce();
    notifyOnce();
#endif
    return app.exec();
}
