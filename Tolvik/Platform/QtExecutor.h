#pragma once

#include <QObject>
#include <atomic>
#include <map>

#include "TolvikCore/Async/Executor.h"

class QTimer;

namespace tolvik {

// The core's main-thread executor on the Qt event loop of the thread that
// creates it. `post` is safe from any thread: the function is queued to this
// object's thread. Timers run on wall-clock time (`Date::now`).
class QtExecutor final : public QObject, public Executor {
    Q_OBJECT
public:
    explicit QtExecutor(QObject* parent = nullptr);
    ~QtExecutor() override;

    void post(std::function<void()> fn) override;
    TimerID after(double seconds, std::function<void()> fn) override;
    void cancelTimer(TimerID id) override;
    Date now() const override;

private:
    std::map<TimerID, QTimer*> timers_;
    std::atomic<TimerID> nextTimer_{1};
};

}  // namespace tolvik
