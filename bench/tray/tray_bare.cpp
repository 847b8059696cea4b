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
//                             one desktop notification posted, and what Tolvik
//                             does from its start on whether signed in or not:
//                             its tray icon drawn from Tolvik's own SVG glyph,
//                             its window icon taken from Tolvik's SVG, the
//                             network's reachability watched, and OpenSSL's
//                             libcrypto and fmt linked, so that both sides of
//                             a row map the same libraries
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
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrl>
#include <QVariantMap>

namespace {

// Tolvik's tray glyph as Tolvik draws it: 18 points at 1, 2 and 3 device
// pixels to the point, from the SVG in the resources (Qt Svg).
QIcon trayIcon() {
    QSvgRenderer glyph(QStringLiteral(":/app/MenuBarIcon.svg"));
    QIcon icon;
    for (qreal ratio : {1.0, 2.0, 3.0}) {
        const int pixels = qRound(18 * ratio);
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        glyph.render(&painter, QRectF(0, 1, 16, 16));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, 18, 18), QColor(0, 0, 0, 217));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Watched as Tolvik watches it, which loads Qt's network information plugins.
void watchReachability() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                     [](QNetworkInformation::Reachability) {});
}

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

#ifdef TRAY_BARE_LIBRARIES
    app.setWindowIcon(
        QIcon::fromTheme(QStringLiteral("app.tolvik.Tolvik"), QIcon(QStringLiteral(":/app/tolvik.svg"))));
    // Linked as Tolvik links them (it hashes and draws random bytes with the
    // one and formats its log lines with the other); a call each keeps them
    // linked.
    app.setApplicationVersion(QString::fromStdString(fmt::format("{}.{}", 1, OpenSSL_version_num() >> 28)));
    const QIcon icon = trayIcon();
#else
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::black);
    const QIcon icon(pixmap);
#endif
    QMenu menu;
    for (const char* text : {"Settings…", "Check for Updates…"}) menu.addAction(text);
    QMenu* accounts = menu.addMenu("Accounts");
    accounts->addAction("bench@example.com")->setCheckable(true);
    for (const char* text : {"Add Account…", "Open Panel", "About"}) menu.addAction(text);
    menu.addSeparator();
    menu.addAction("Quit", &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{icon};
    tray.setContextMenu(&menu);
    tray.show();

    // Tolvik's tick: every 5 seconds, with nothing due.
    int ticks = 0;
    QTimer tick;
    tick.setInterval(5'000);
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start();

#ifdef TRAY_BARE_LIBRARIES
    watchReachability();
    QNetworkAccessManager network;
    if (!app.arguments().contains(QStringLiteral("--no-request"))) requestOnce(network);
    readSecretOnce();
    notifyOnce();
#endif
    return app.exec();
}
