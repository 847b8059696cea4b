#pragma once

#include <QObject>
#include <csignal>
#include <vector>

class QSocketNotifier;

namespace tolvik {

// Turns the signals a desktop, a terminal or a service manager sends to end a
// program (SIGTERM at logout, SIGINT, SIGHUP) into an ordinary quit of the
// event loop, so that everything connected to aboutToQuit still runs: the
// default action ends the process on the spot, and a change made in its last
// moments would be lost. The handler only writes the signal's number to a
// socket; the event loop reads it and quits.
//
// One instance per process (the handlers are process-wide); the previous
// handlers come back when it is destroyed. Thread: main thread.
class QuitSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::vector<int> quitOn = {SIGTERM, SIGINT, SIGHUP}, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    // A signal arrived; the event loop is told to quit right after.
    void received(int signal);

private:
    void readSignals();

    std::vector<int> signals_;
    std::vector<struct sigaction> previous_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tolvik
