// Measures a tray program as a desktop would see it: the time from its start
// until its tray icon is registered with the panel (a StatusNotifierWatcher of
// ours on the session bus), then its resident memory and CPU time while it
// idles. With --tolvik it also serves a small stand-in for Cloudflare on
// 127.0.0.1 and signs one user in through the keyring, so Tolvik's ticks run
// against it. Run inside scripts/test-session.sh --display.
//
//   tray_bench [--tolvik] [--seconds N] [--warmup N] -- program [args…]
//
// Prints one JSON line.

#include <httplib.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "TolvikCore/Engine/StoredUser.h"

namespace {

// The panel's side of the StatusNotifierItem protocol: enough for Qt to show
// its tray icon here and tell us when it did.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        items_ << service;
        emit registered();
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void registered();
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

std::string envelope(const std::string& result, const std::string& extra = "") {
    return R"({"success":true,"errors":[],"messages":[],"result":)" + result + extra + "}";
}

// Cloudflare as far as an idle Tolvik asks it: one user with one account and
// no Workers; every other read is empty, and nothing was used.
class FakeCloudflare {
public:
    FakeCloudflare() {
        server_.Get("/client/v4/user", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(envelope(R"({"id":"u1","email":"bench@example.com"})"), "application/json");
        });
        server_.Get("/client/v4/accounts", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(
                envelope(R"([{"id":"a1","name":"Bench"}])",
                         R"(,"result_info":{"page":1,"per_page":50,"count":1,"total_pages":1})"),
                "application/json");
        });
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(envelope("[]"), "application/json");
        });
        server_.Post("/client/v4/accounts/a1/workers/observability/telemetry/query",
                     [this](const httplib::Request&, httplib::Response& response) {
                         ++requests;
                         response.set_content(
                             envelope(R"({"calculations":[{"calculation":"count","aggregates":[{"count":0}]}]})"),
                             "application/json");
                     });
        server_.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(R"({"data":{"viewer":{"accounts":[]}},"errors":null})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FakeCloudflare() {
        server_.stop();
        thread_.join();
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(port_); }
    std::atomic<int> requests = 0;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

struct Sample {
    double cpuSeconds = -1;
    long rssKilobytes = -1;
};

Sample sample(qint64 pid) {
    Sample result;
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Fields after the command name, which may hold spaces: "pid (comm) state …".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            result.cpuSeconds =
                double(fields[11].toLongLong() + fields[12].toLongLong()) / sysconf(_SC_CLK_TCK);
    }
    QFile status(QString("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                result.rssKilobytes = line.mid(6).trimmed().split(' ').first().toLong();
    }
    return result;
}

// Resident memory as the kernel splits it: all of it (RSS), this process's
// share of pages mapped by several (PSS), and pages no other process maps.
struct Footprint {
    long rss = 0;
    long pss = 0;
    long privateClean = 0;
    long privateDirty = 0;
    long privateTotal() const { return privateClean + privateDirty; }
    QJsonObject json() const {
        return {{"rssKB", double(rss)}, {"pssKB", double(pss)}, {"privateKB", double(privateTotal())}};
    }
    // Adds one "Key:   123 kB" line of smaps or smaps_rollup; false for other keys.
    bool add(const QByteArray& line) {
        long* field = line.startsWith("Rss:")             ? &rss
                      : line.startsWith("Pss:")           ? &pss
                      : line.startsWith("Private_Clean:") ? &privateClean
                      : line.startsWith("Private_Dirty:") ? &privateDirty
                                                          : nullptr;
        if (!field) return false;
        *field += line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLong();
        return true;
    }
};

Footprint rollup(qint64 pid) {
    Footprint result;
    QFile file(QString("/proc/%1/smaps_rollup").arg(pid));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n')) result.add(line);
    return result;
}

// What a mapping of /proc/<pid>/smaps is, for adding up like with like: a
// file by its name, and anonymous memory by what made it. glibc aligns the
// heaps of its extra malloc arenas to 64 MiB; a thread's stack is the 8 MiB
// (by default) above a guard page; the rest is anonymous memory of the
// process (big malloc blocks, Qt's images and buffers, the libraries' own).
QString mappingKind(const QList<QByteArray>& fields, quint64 start, quint64 size, bool afterGuard) {
    QString name = fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' ')) : QString();
    if (name.startsWith('/')) {
        name = name.mid(name.lastIndexOf('/') + 1);
        // Versioned libraries as one: libQt6Core.so.6.4.2 → libQt6Core.so.
        const int so = name.indexOf(".so");
        if (so > 0) name.truncate(so + 3);
        return name;
    }
    if (!name.isEmpty()) return name;  // [heap], [stack], [vdso], …
    const QByteArray permissions = fields.value(1);
    if (!permissions.startsWith("rw")) return QStringLiteral("[anon, no access]");
    if (start % (64ull << 20) == 0) return QStringLiteral("[malloc arena]");
    if (afterGuard && size == 8ull << 20) return QStringLiteral("[thread stack]");
    return QStringLiteral("[anon]");
}

// Resident memory of every kind of mapping (see mappingKind).
QJsonObject mappings(qint64 pid) {
    QFile file(QString("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QMap<QString, Footprint> kinds;
    Footprint* current = nullptr;
    quint64 previousEnd = 0;
    bool previousWasGuard = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        // A mapping's header, "start-end perms offset dev inode [name]", where
        // every other line is "Key: value".
        const int space = line.indexOf(' ');
        if (space > 0 && line.at(space - 1) != ':') {
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QList<QByteArray> range = fields.first().split('-');
            const quint64 start = range.value(0).toULongLong(nullptr, 16);
            const quint64 end = range.value(1).toULongLong(nullptr, 16);
            current = &kinds[mappingKind(fields, start, end - start, previousWasGuard && previousEnd == start)];
            previousWasGuard = fields.size() == 5 && fields.value(1).startsWith("---");
            previousEnd = end;
            continue;
        }
        if (current) current->add(line);
    }
    QJsonObject result;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        if (it->rss > 0) result.insert(it.key(), it->json());
    return result;
}

void seedSignedInUser() {
    tolvik::StoredUser user;
    user.id = "u1";
    user.email = "bench@example.com";
    user.credential = tolvik::OAuthTokens{"bench-access", "bench-refresh", tolvik::Date::now() + 30 * 86400.0,
                                          std::nullopt};
    user.addedAt = tolvik::Date::now();
    auto keyring = std::make_shared<tolvik::Keyring>();
    tolvik::KeychainCredentialStore(
        tolvik::KeychainItem(keyring, tolvik::keychainServiceName("credentials"), "users"))
        .save({user});
    // Asked already: the first-launch question would only wait on screen.
    QSettings settings(QStringLiteral("Tolvik"), QStringLiteral("Tolvik"));
    settings.setValue(QStringLiteral("didAskLaunchAtLogin"), true);
    settings.sync();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    bool tolvik = false;
    int seconds = 600, warmup = 30;
    while (!arguments.isEmpty() && arguments.first() != "--") {
        const QString option = arguments.takeFirst();
        if (option == "--tolvik")
            tolvik = true;
        else if (option == "--seconds" && !arguments.isEmpty())
            seconds = arguments.takeFirst().toInt();
        else if (option == "--warmup" && !arguments.isEmpty())
            warmup = arguments.takeFirst().toInt();
    }
    if (arguments.size() < 2) {
        std::fputs("usage: tray_bench [--tolvik] [--seconds N] [--warmup N] -- program [args…]\n", stderr);
        return 2;
    }
    arguments.removeFirst();

    Watcher watcher;
    auto bus = QDBusConnection::sessionBus();
    bus.registerObject("/StatusNotifierWatcher", &watcher,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                           QDBusConnection::ExportAllSignals);
    if (!bus.registerService("org.kde.StatusNotifierWatcher")) {
        std::fputs("tray_bench: cannot register the StatusNotifierWatcher (run in test-session.sh)\n",
                   stderr);
        return 2;
    }

    std::unique_ptr<FakeCloudflare> cloudflare;
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    if (tolvik) {
        seedSignedInUser();
        cloudflare = std::make_unique<FakeCloudflare>();
        environment.insert("TOLVIK_CLOUDFLARE_API_BASE", cloudflare->base() + "/client/v4");
        environment.insert("TOLVIK_OAUTH_BASE", cloudflare->base());
        environment.insert("TOLVIK_DASHBOARD_BASE", cloudflare->base() + "/dash");
    }
    program.setProcessEnvironment(environment);

    QElapsedTimer clock;
    double trayShownMs = -1;
    QObject::connect(&watcher, &Watcher::registered, [&] {
        if (trayShownMs < 0) trayShownMs = clock.nsecsElapsed() / 1e6;
    });

    Sample first, last;
    // Taken at the last sample, while the program still runs.
    Footprint footprint;
    QJsonObject byMapping;
    long rssMax = 0;
    double rssSum = 0;
    int rssCount = 0;
    QTimer sampler;
    sampler.setInterval(5'000);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const Sample now = sample(program.processId());
        if (now.cpuSeconds < 0) return;
        if (clock.elapsed() < warmup * 1000) return;
        if (first.cpuSeconds < 0) first = now;
        last = now;
        rssMax = std::max(rssMax, now.rssKilobytes);
        rssSum += double(now.rssKilobytes);
        ++rssCount;
        if (clock.elapsed() >= (warmup + seconds) * 1000LL) {
            footprint = rollup(program.processId());
            byMapping = mappings(program.processId());
            app.quit();
        }
    });

    clock.start();
    program.start(arguments.takeFirst(), arguments);
    if (!program.waitForStarted(10'000)) {
        std::fputs("tray_bench: the program did not start\n", stderr);
        return 2;
    }
    sampler.start();
    QObject::connect(&program, &QProcess::finished, &app, [&] { app.exit(3); });
    const int status = app.exec();
    QObject::disconnect(&program, nullptr, &app, nullptr);
    program.terminate();
    program.waitForFinished(5'000);
    if (status != 0) {
        std::fputs("tray_bench: the program ended early\n", stderr);
        return status;
    }

    const double measured = last.cpuSeconds - first.cpuSeconds;
    const double span = (rssCount - 1) * 5.0;
    QJsonObject result{
        {"program", program.program()},
        {"trayShownMs", trayShownMs},
        {"idleSeconds", span},
        {"idleCPUSeconds", measured},
        {"idleCPUPercent", span > 0 ? measured / span * 100.0 : -1},
        {"idleRSSMeanKB", rssCount ? rssSum / rssCount : -1},
        {"idleRSSMaxKB", double(rssMax)},
        {"fakeCloudflareRequests", cloudflare ? cloudflare->requests.load() : 0},
        {"end", footprint.json()},
        {"mappings", byMapping},
    };
    std::puts(QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

#include "tray_bench.moc"
