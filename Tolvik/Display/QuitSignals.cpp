#include "Tolvik/Display/QuitSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The write end, for the handler; -1 while no instance is installed.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

void handleSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Async-signal-safe; a full socket means a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::vector<int> quitOn, QObject* parent)
    : QObject(parent), signals_(std::move(quitOn)) {
    int ends[2];
    if (writeEnd != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
        logError(LogCategory::engine, "Couldn't install the quit signal handlers");
        signals_.clear();
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    previous_.resize(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &action, &previous_[i]);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
    const int write = writeEnd;
    writeEnd = -1;
    ::close(write);
    ::close(readEnd);
    readEnd = -1;
}

void QuitSignals::readSignals() {
    unsigned char number = 0;
    bool any = false;
    int last = 0;
    while (::read(readEnd, &number, 1) == 1) {
        any = true;
        last = number;
    }
    if (!any) return;
    logInfo(LogCategory::engine, "Quitting on signal " + std::to_string(last));
    emit received(last);
    // exit(), not quit(): quit() may be refused by a window that ignores its
    // close event, and a logout does not wait for anyone to agree.
    QCoreApplication::exit(0);
}

}  // namespace tolvik
