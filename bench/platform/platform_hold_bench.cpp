// How long the platform calls that run on the main thread hold it: keyring
// reads and writes against a healthy gnome-keyring and against one that does
// not answer (frozen with SIGSTOP), the settings file and the widget data
// file. With --baseline it also times one call against the frozen keyring
// when the caller waits for the answer, as the application did before calls
// were bounded (D-Bus gives up after about 25 s).
//
// Run in a private session:
//   scripts/test-session.sh -- build/bench/bench/platform_hold_bench [--baseline]

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Platform/AppGroupWidgetDataSink.h"
#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "Tolvik/Platform/Keyring.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/WidgetData.h"

using namespace tolvik;

namespace {

// Holds one series of samples. print() sorts them in place, so the order they were added in is
// lost, and it needs at least one sample: with none, size() - 1 wraps around and back() has
// nothing to return.
struct Timings {
    std::vector<double> milliseconds;
    void add(double value) { milliseconds.push_back(value); }
    void print(const char* what) {
        std::sort(milliseconds.begin(), milliseconds.end());
        // Takes the sample at index q * n, rounded down and capped at the last. With n=100 the
        // median is index 50 and p99 is index 99, which is also the maximum; with n=1 all three
        // columns show the same sample.
        const auto at = [&](double q) {
            return milliseconds[std::min(milliseconds.size() - 1, std::size_t(q * milliseconds.size()))];
        };
        std::printf("%-48s n=%-4zu median %8.2f ms   p99 %8.2f ms   max %8.2f ms\n", what,
                    milliseconds.size(), at(0.5), at(0.99), milliseconds.back());
    }
};

// An exception from the call passes straight through and no time comes back, so callers whose call
// may fail catch inside the lambda and still get a sample.
double timed(const std::function<void()>& call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Finds the process through the owner of the bus name. The check for 0 matters because kill() with
// pid 0 signals the caller's whole process group. False means there was no owner or the signal
// could not be sent.
bool signalKeyring(int signal) {
    const auto pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
    return pid.isValid() && pid.value() != 0 && ::kill(static_cast<pid_t>(pid.value()), signal) == 0;
}

std::vector<StoredUser> users() {
    std::vector<StoredUser> list;
    for (int i = 0; i < 3; ++i) {
        StoredUser user;
        user.id = "user-" + std::to_string(i);
        user.email = user.id + "@example.com";
        user.credential =
            OAuthTokens{std::string(600, 'a'), std::string(64, 'r'), Date(800'000'000), "scope"};
        user.addedAt = Date(790'000'000 + i);
        list.push_back(user);
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool baseline = app.arguments().contains(QStringLiteral("--baseline"));
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    auto keyring = std::make_shared<Keyring>();
    KeychainCredentialStore store(KeychainItem(keyring, keychainServiceName("bench.credentials"), "users"));
    const auto list = users();

    Timings first;
    first.add(timed([&] {
        try {
            store.save(list);
        } catch (...) {
        }
    }));
    first.print("keyring: first call of the process (held)");
    // Lets the first call settle, so that it does not run into the answer times measured next on
    // the same item.
    keyring->waitForAnswer(30'000);

    // The keyring's own answer times, for a caller that waits for them.
    auto patientKeyring = std::make_shared<Keyring>(QDBusConnection::sessionBus(), 30'000);
    KeychainCredentialStore patient(
        KeychainItem(patientKeyring, keychainServiceName("bench.credentials"), "users"));
    Timings answerWrites;
    Timings answerReads;
    for (int i = 0; i < 100; ++i) {
        // The write comes first so that the read finds a stored list. Nothing is caught here: a
        // failure ends the benchmark.
        answerWrites.add(timed([&] { patient.save(list); }));
        answerReads.add(timed([&] { (void)patient.load(); }));
    }
    answerWrites.print("keyring: answer time of a write");
    answerReads.print("keyring: answer time of a read");

    // What the application's calls hold; each gets a fresh try.
    Timings writes;
    Timings reads;
    int late = 0;
    for (int i = 0; i < 100; ++i) {
        for (bool write : {true, false}) {
            // Waits outside the timed part, so that a call still pending from the previous step is
            // not counted in this one.
            keyring->waitForAnswer(30'000);
            (write ? writes : reads).add(timed([&] {
                try {
                    if (write)
                        store.save(list);
                    else
                        (void)store.load();
                } catch (...) {
                }
            }));
            // Must be read before the next waitForAnswer, while the state is still the one this
            // call left. 100 rounds of a write and a read make the 200 printed below.
            if (!keyring->isAnswering()) ++late;
        }
    }
    writes.print("keyring: write (held)");
    reads.print("keyring: read (held)");
    std::printf("  calls that answered after their wait: %d of 200\n", late);
    keyring->waitForAnswer(30'000);

    // From here until SIGCONT the daemon stays stopped, so leaving main in between would leave it
    // frozen.
    if (!signalKeyring(SIGSTOP)) {
        std::fputs("no keyring daemon to freeze (run through scripts/test-session.sh)\n", stderr);
        return 1;
    }
    Timings frozenFirst;
    Timings frozenLater;
    frozenFirst.add(timed([&] {
        try {
            store.save(list);
        } catch (...) {
        }
    }));
    // No waitForAnswer between these calls, unlike above: they meet the keyring object as the
    // unanswered first call left it.
    for (int i = 0; i < 100; ++i)
        frozenLater.add(timed([&] {
            try {
                (void)store.load();
            } catch (...) {
            }
        }));
    frozenFirst.print("keyring: first call, frozen keyring");
    frozenLater.print("keyring: later calls, frozen keyring");
    if (baseline) {
        Keyring waiting(QDBusConnection::sessionBus(), 60'000);
        // The deleter does nothing because the Keyring lives on the stack; it is declared first
        // and so outlives the store.
        KeychainCredentialStore blocking(KeychainItem(std::shared_ptr<Keyring>(&waiting, [](Keyring*) {}),
                                                      keychainServiceName("bench.credentials"), "users"));
        Timings old;
        // Waits behind the pending call too, as one queue.
        old.add(timed([&] {
            try {
                (void)blocking.load();
            } catch (...) {
            }
        }));
        old.print("baseline: a call that waits for the answer");
    }
    // Has to precede the wait below, which would otherwise be waiting on a stopped process.
    signalKeyring(SIGCONT);
    keyring->waitForAnswer(30'000);

    QTemporaryDir folder;
    Preferences preferences(folder.filePath("preferences.ini"));
    Timings settings;
    for (int i = 0; i < 100; ++i) {
        // The letter changes each round (a for 0, z for 25, a again for 26), so each sync has a
        // value that differs from the last one. Setting it is not timed.
        preferences.setValue(QStringLiteral("engineState"), QByteArray(20'000, char('a' + i % 26)));
        settings.add(timed([&] { preferences.sync(); }));
    }
    settings.print("settings: write 20 KB of engine state");

    // Set before the first widget write, so that a lookup of the user's data folder leads into the
    // temporary one.
    qputenv("XDG_DATA_HOME", folder.filePath("data").toUtf8());
    Timings widget;
    for (int i = 0; i < 100; ++i) {
        WidgetData data;
        data.account =
            WidgetData::Account{"a1", "Account " + std::to_string(i), false, {}, Date(790'000'000)};
        data.serviceOrder = UsageService::allCases();
        widget.add(timed([&] { writeWidgetData(data); }));
    }
    widget.print("widget data file: write");
    return 0;
}
