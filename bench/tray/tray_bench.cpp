// Measures a tray program as a desktop would see it: the time from its start
// until its tray icon is registered with the panel (a StatusNotifierWatcher of
// ours on the session bus), then its resident memory and CPU time while it
// idles: CPU, wake-ups (times a thread of it blocked and was woken, from the
// kernel's count of voluntary context switches, by thread name), and the same
// between polls (seconds in which the stand-in got no request, nor in the
// seconds beside). Every program runs against the same stand-in for
// Cloudflare on 127.0.0.1 (in its environment) with one user signed in
// through the keyring, whose account has --workers Workers (default none), so
// that Tolvik's ticks run against it; with --signed-out nobody is signed in.
// The stand-in speaks plain HTTP, or with --tls HTTPS with the given
// certificate and key (which the program must trust). With --madvise the
// program runs under strace, which stops it at madvise calls alone, and the
// output says how many it made in seconds after the warm-up with no request
// beside (a tick with nothing newly freed should make none) and in the
// others. Run inside scripts/test-session.sh --display.
//
//   tray_bench [--workers N] [--signed-out] [--tls CERT KEY] [--seconds N] [--warmup N]
//              [--madvise] -- program [args…]
//
// Prints one JSON line.

#include <httplib.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Cloudflare as far as an idle Tolvik asks it: one user with one account of
// `workers` Workers, each deployed once with one finished Build; every other
// read is empty, and nothing was used. Over HTTPS when given a certificate
// and its key.
class FakeCloudflare {
public:
    FakeCloudflare(int workers, const QString& certificate, const QString& key)
        : tls_(!certificate.isEmpty()),
          server_(tls_ ? std::make_unique<httplib::SSLServer>(certificate.toLocal8Bit().constData(),
                                                              key.toLocal8Bit().constData())
                       : std::make_unique<httplib::Server>()) {
        httplib::Server& server = *server_;
        std::string scripts = "[";
        for (int w = 0; w < workers; ++w) {
            if (w > 0) scripts += ",";
            scripts += R"({"id":"worker-)" + std::to_string(w) + R"(","tag":")" + tag(w) +
                       R"(","modified_on":"2026-03-01T10:00:00Z","handlers":["fetch"]})";
        }
        scripts += "]";
        server.Get("/client/v4/accounts/a1/workers/scripts",
                   [this, scripts](const httplib::Request&, httplib::Response& response) {
                       ++requests;
                       response.set_content(envelope(scripts), "application/json");
                   });
        server.Get(R"(/client/v4/accounts/a1/workers/scripts/worker-(\d+)/deployments)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       ++requests;
                       const std::string name = "worker-" + request.matches[1].str();
                       response.set_content(envelope(R"({"deployments":[{"id":")" + name +
                                                     R"(-d0","source":"wrangler","strategy":"percentage",)"
                                                     R"("created_on":"2026-03-01T10:00:00Z",)"
                                                     R"("annotations":{"workers/triggered_by":"upload"},)"
                                                     R"("versions":[{"version_id":")" +
                                                     name + R"(","percentage":100}]}]})"),
                                            "application/json");
                   });
        server.Get("/client/v4/accounts/a1/builds/builds/latest",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       ++requests;
                       std::string found = "{";
                       std::stringstream ids(request.get_param_value("external_script_ids"));
                       for (std::string id; std::getline(ids, id, ',');) {
                           if (found.size() > 1) found += ",";
                           found += "\"" + id + "\":" + build(id);
                       }
                       response.set_content(envelope(R"({"builds":)" + found + "}}"), "application/json");
                   });
        server.Get(R"(/client/v4/accounts/a1/builds/workers/([0-9a-f]+)/builds)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       ++requests;
                       response.set_content(envelope("[" + build(request.matches[1].str()) + "]"),
                                            "application/json");
                   });
        server.Get("/client/v4/user", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(envelope(R"({"id":"u1","email":"bench@example.com"})"), "application/json");
        });
        server.Get("/client/v4/accounts", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(
                envelope(R"([{"id":"a1","name":"Bench"}])",
                         R"(,"result_info":{"page":1,"per_page":50,"count":1,"total_pages":1})"),
                "application/json");
        });
        server.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(envelope("[]"), "application/json");
        });
        server.Post(
            "/client/v4/accounts/a1/workers/observability/telemetry/query",
            [this](const httplib::Request&, httplib::Response& response) {
                ++requests;
                response.set_content(
                    envelope(R"({"calculations":[{"calculation":"count","aggregates":[{"count":0}]}]})"),
                    "application/json");
            });
        server.Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content(R"({"data":{"viewer":{"accounts":[]}},"errors":null})", "application/json");
        });
        // Every request by when it came and what it asked for (numbers and
        // ids left out of the path, so that one kind of request counts as one).
        server.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            const std::string kind =
                std::regex_replace(request.path, std::regex("[0-9a-f]{32}|worker-[0-9]+"), "…");
            const std::lock_guard lock(logMutex_);
            log_.emplace_back(std::chrono::steady_clock::now(), request.method + " " + kind);
        });
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    ~FakeCloudflare() {
        server_->stop();
        thread_.join();
    }
    bool isValid() const { return server_->is_valid() && port_ > 0; }
    QString base() const { return QString("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port_); }
    std::atomic<int> requests = 0;

    // The kinds of request that came in [from, to), with their numbers.
    QJsonObject requestsBetween(std::chrono::steady_clock::time_point from,
                                std::chrono::steady_clock::time_point to) {
        const std::lock_guard lock(logMutex_);
        std::map<std::string, int> counts;
        for (const auto& [at, kind] : log_) {
            if (at >= from && at < to) ++counts[kind];
        }
        QJsonObject result;
        for (const auto& [kind, count] : counts) result.insert(QString::fromStdString(kind), count);
        return result;
    }

private:
    std::mutex logMutex_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> log_;

    static std::string tag(int worker) {
        char text[33];
        std::snprintf(text, sizeof text, "7a9%029x", worker);
        return text;
    }
    static std::string build(const std::string& tag) {
        return R"({"build_uuid":"b)" + tag.substr(1) +
               R"(","status":"stopped","build_outcome":"success","created_on":"2026-03-01T09:59:00Z",)"
               R"("running_on":"2026-03-01T09:59:10Z","stopped_on":"2026-03-01T09:59:55Z",)"
               R"("trigger":{"external_script_id":")" +
               tag + R"("}})";
    }

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

struct Sample {
    double cpuSeconds = -1;
    long rssKilobytes = -1;
    // Voluntary context switches (a thread blocked, to be woken later) of
    // every thread there now, by thread id, with the thread's name.
    std::map<QString, std::pair<QString, long>> wakeups;
    // Time on a CPU of every thread there now, by thread id, in nanoseconds
    // (the clock-tick counts of /proc/<pid>/stat read 0 for an idle tray).
    std::map<QString, long long> runNanoseconds;
    int requests = 0;  // answered by the stand-in so far
    long totalWakeups() const {
        long total = 0;
        for (const auto& [tid, thread] : wakeups) total += thread.second;
        return total;
    }
};

std::map<QString, std::pair<QString, long>> threadWakeups(qint64 pid) {
    std::map<QString, std::pair<QString, long>> result;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + "/" + tid + "/status");
        if (!status.open(QIODevice::ReadOnly)) continue;
        QString name;
        long switches = -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:")) name = QString::fromUtf8(line.mid(5).trimmed());
            if (line.startsWith("voluntary_ctxt_switches:")) switches = line.mid(24).trimmed().toLong();
        }
        if (switches >= 0) result[tid] = {name, switches};
    }
    return result;
}

std::map<QString, long long> threadRunNanoseconds(qint64 pid) {
    std::map<QString, long long> result;
    const QString tasks = QString("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + "/" + tid + "/schedstat");
        if (schedstat.open(QIODevice::ReadOnly))
            result[tid] = schedstat.readAll().split(' ').first().toLongLong();
    }
    return result;
}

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
    result.wakeups = threadWakeups(pid);
    result.runNanoseconds = threadRunNanoseconds(pid);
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
            current =
                &kinds[mappingKind(fields, start, end - start, previousWasGuard && previousEnd == start)];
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

void askedAboutLaunchAtLogin() {
    // Asked already: the first-launch question would only wait on screen.
    QSettings settings(QStringLiteral("Tolvik"), QStringLiteral("Tolvik"));
    settings.setValue(QStringLiteral("didAskLaunchAtLogin"), true);
    settings.sync();
}

void seedSignedInUser() {
    tolvik::StoredUser user;
    user.id = "u1";
    user.email = "bench@example.com";
    user.credential = tolvik::OAuthTokens{"bench-access", "bench-refresh", tolvik::Date::now() + 30 * 86400.0,
                                          std::nullopt};
    user.addedAt = tolvik::Date::now();
    // A keyring that has only just started, on a busy machine, may take a
    // while to answer the first write; the benchmark waits for it.
    auto keyring = std::make_shared<tolvik::Keyring>(QDBusConnection::sessionBus(), 60'000);
    tolvik::KeychainCredentialStore(
        tolvik::KeychainItem(keyring, tolvik::keychainServiceName("credentials"), "users"))
        .save({user});
}

}  // namespace

// Wake-ups between two samples: what each thread there at the later one
// did since the earlier one (all of it for a thread started in between).
long wakeupsBetween(const Sample& earlier, const Sample& later) {
    long total = 0;
    for (const auto& [tid, thread] : later.wakeups) {
        auto before = earlier.wakeups.find(tid);
        total += thread.second - (before == earlier.wakeups.end() ? 0 : before->second.second);
    }
    return total;
}

// CPU seconds between two samples, counted as for wake-ups.
double cpuBetween(const Sample& earlier, const Sample& later) {
    long long total = 0;
    for (const auto& [tid, nanoseconds] : later.runNanoseconds) {
        auto before = earlier.runNanoseconds.find(tid);
        total += nanoseconds - (before == earlier.runNanoseconds.end() ? 0 : before->second);
    }
    return double(total) / 1e9;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int workers = 0, seconds = 600, warmup = 30;
    bool signedIn = true, traceMadvise = false;
    QString certificate, key;
    while (!arguments.isEmpty() && arguments.first() != "--") {
        const QString option = arguments.takeFirst();
        if (option == "--workers" && !arguments.isEmpty())
            workers = arguments.takeFirst().toInt();
        else if (option == "--signed-out")
            signedIn = false;
        else if (option == "--tls" && arguments.size() >= 2) {
            certificate = arguments.takeFirst();
            key = arguments.takeFirst();
        } else if (option == "--seconds" && !arguments.isEmpty())
            seconds = arguments.takeFirst().toInt();
        else if (option == "--warmup" && !arguments.isEmpty())
            warmup = arguments.takeFirst().toInt();
        else if (option == "--madvise")
            traceMadvise = true;
    }
    if (arguments.size() < 2) {
        std::fputs(
            "usage: tray_bench [--workers N] [--signed-out] [--tls CERT KEY] [--seconds N] [--warmup N]"
            " [--madvise] -- program [args…]\n",
            stderr);
        return 2;
    }
    arguments.removeFirst();
    QTemporaryDir traceFolder;
    const QString traceFile = traceFolder.filePath("madvise");
    if (traceMadvise) {
        // Stopped at madvise alone (the filter runs in the kernel), with each
        // call's time on the wall clock.
        arguments = QStringList{"--seccomp-bpf", "-f", "-qq",     "-ttt", "-e", "trace=madvise", "-e",
                                "signal=none",   "-o", traceFile, "--"} +
                    arguments;
        arguments.prepend("strace");
    }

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

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    askedAboutLaunchAtLogin();
    if (signedIn) seedSignedInUser();
    FakeCloudflare cloudflare(workers, certificate, key);
    if (!cloudflare.isValid()) {
        std::fputs("tray_bench: the stand-in for Cloudflare cannot listen (a bad certificate or key?)\n",
                   stderr);
        return 2;
    }
    environment.insert("TOLVIK_CLOUDFLARE_API_BASE", cloudflare.base() + "/client/v4");
    environment.insert("TOLVIK_OAUTH_BASE", cloudflare.base());
    environment.insert("TOLVIK_DASHBOARD_BASE", cloudflare.base() + "/dash");
    program.setProcessEnvironment(environment);

    QElapsedTimer clock;
    double trayShownMs = -1;
    QObject::connect(&watcher, &Watcher::registered, [&] {
        if (trayShownMs < 0) trayShownMs = clock.nsecsElapsed() / 1e6;
    });

    // One sample a second after the warm-up, with the time it was taken.
    std::vector<std::pair<qint64, Sample>> samples;
    std::chrono::steady_clock::time_point idleFrom, idleTo;
    // Taken at the last sample, while the program still runs.
    Footprint footprint;
    QJsonObject byMapping;
    QTimer sampler;
    sampler.setInterval(1'000);
    // The program itself, under strace its one child.
    const auto measuredPID = [&]() -> qint64 {
        if (!traceMadvise) return program.processId();
        QFile children(QString("/proc/%1/task/%1/children").arg(program.processId()));
        if (!children.open(QIODevice::ReadOnly)) return -1;
        return children.readAll().trimmed().split(' ').first().toLongLong();
    };
    // The wall-clock time of each sample, in seconds, for the trace.
    std::vector<double> sampledAt;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (clock.elapsed() < warmup * 1000) return;
        const qint64 pid = measuredPID();
        Sample now = sample(pid);
        if (now.cpuSeconds < 0) return;
        now.requests = cloudflare.requests.load();
        if (samples.empty()) idleFrom = std::chrono::steady_clock::now();
        idleTo = std::chrono::steady_clock::now();
        samples.emplace_back(clock.elapsed(), std::move(now));
        sampledAt.push_back(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        if (clock.elapsed() >= (warmup + seconds) * 1000LL) {
            footprint = rollup(pid);
            byMapping = mappings(pid);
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
    if (status != 0 || samples.size() < 2) {
        std::fputs("tray_bench: the program ended early\n", stderr);
        return status ? status : 3;
    }

    const Sample& first = samples.front().second;
    const Sample& last = samples.back().second;
    const double span = double(samples.back().first - samples.front().first) / 1000.0;
    const double measured = cpuBetween(first, last);
    long rssMax = 0;
    double rssSum = 0;
    for (const auto& [at, taken] : samples) {
        rssMax = std::max(rssMax, taken.rssKilobytes);
        rssSum += double(taken.rssKilobytes);
    }
    // Between polls: seconds in which the stand-in got no request, nor in the
    // second before or after (answers are still being read just after one).
    const auto quietAt = [&](std::size_t i) {
        const auto requestsAt = [&](std::size_t k) { return samples[k].second.requests; };
        return requestsAt(i) == requestsAt(i - 1) && (i < 2 || requestsAt(i - 1) == requestsAt(i - 2)) &&
               (i + 1 >= samples.size() || requestsAt(i + 1) == requestsAt(i));
    };
    double quietSeconds = 0, quietCPU = 0;
    long quietWakeups = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!quietAt(i)) continue;
        quietSeconds += double(samples[i].first - samples[i - 1].first) / 1000.0;
        quietCPU += cpuBetween(samples[i - 1].second, samples[i].second);
        quietWakeups += wakeupsBetween(samples[i - 1].second, samples[i].second);
    }
    // Where the wake-ups come from: per second, by thread name.
    std::map<QString, double> byThread;
    for (const auto& [tid, thread] : last.wakeups) {
        auto before = first.wakeups.find(tid);
        byThread[thread.first] +=
            double(thread.second - (before == first.wakeups.end() ? 0 : before->second.second));
    }
    QJsonObject threads;
    for (const auto& [name, count] : byThread) threads.insert(name, span > 0 ? count / span : -1);

    // The madvise calls of the measured span, by the second they fell in.
    QJsonObject madvise;
    if (traceMadvise) {
        QFile trace(traceFile);
        if (!trace.open(QIODevice::ReadOnly)) {
            std::fputs("tray_bench: strace wrote no trace (is strace installed?)\n", stderr);
            return 2;
        }
        long quietCalls = 0, otherCalls = 0;
        std::set<std::size_t> quietSecondsWithCalls, otherSecondsWithCalls;
        for (const QByteArray& line : trace.readAll().split('\n')) {
            // "<pid> <seconds>.<micro> madvise(…) = 0"
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 3 || !fields[2].startsWith("madvise(")) continue;
            const double at = fields[1].toDouble();
            const auto after = std::upper_bound(sampledAt.begin(), sampledAt.end(), at);
            if (after == sampledAt.begin() || after == sampledAt.end()) continue;
            const auto i = std::size_t(after - sampledAt.begin());
            if (quietAt(i)) {
                ++quietCalls;
                quietSecondsWithCalls.insert(i);
            } else {
                ++otherCalls;
                otherSecondsWithCalls.insert(i);
            }
        }
        madvise = QJsonObject{{"betweenPolls", double(quietCalls)},
                              {"secondsBetweenPollsWithCalls", double(quietSecondsWithCalls.size())},
                              {"nearPolls", double(otherCalls)},
                              {"secondsNearPollsWithCalls", double(otherSecondsWithCalls.size())}};
    }

    QJsonObject result{
        {"program", program.program()},
        {"workers", workers},
        {"signedIn", signedIn},
        {"tls", !certificate.isEmpty()},
        {"trayShownMs", trayShownMs},
        {"idleSeconds", span},
        {"idleCPUSeconds", measured},
        {"idleCPUPercent", span > 0 ? measured / span * 100.0 : -1},
        {"wakeupsPerSecond", span > 0 ? double(wakeupsBetween(first, last)) / span : -1},
        {"betweenPolls",
         QJsonObject{{"seconds", quietSeconds},
                     {"cpuPercent", quietSeconds > 0 ? quietCPU / quietSeconds * 100.0 : -1},
                     {"wakeupsPerSecond", quietSeconds > 0 ? double(quietWakeups) / quietSeconds : -1}}},
        {"wakeupsPerSecondByThread", threads},
        {"idleRSSMeanKB", rssSum / double(samples.size())},
        {"idleRSSMaxKB", double(rssMax)},
        {"fakeCloudflareRequests", cloudflare.requests.load()},
        {"requestsWhileIdle", last.requests - first.requests},
        {"requestsWhileIdleByKind", cloudflare.requestsBetween(idleFrom, idleTo)},
        {"end", footprint.json()},
        {"mappings", byMapping},
    };
    if (traceMadvise) result.insert("madvise", madvise);
    std::puts(QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    return 0;
}

#include "tray_bench.moc"
