#include "Tolvik/Platform/QtExecutor.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <limits>

namespace tolvik {

QtExecutor::QtExecutor(QObject* parent) : QObject(parent) {}

QtExecutor::~QtExecutor() {
    for (auto& entry : timers_) delete entry.second;
}

void QtExecutor::post(std::function<void()> fn) {
    // Queued even from the main thread, so a posted function never runs inside
    // its caller: spawning a task only enqueues its start.
    QMetaObject::invokeMethod(
        this, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

TimerID QtExecutor::after(double seconds, std::function<void()> fn) {
    const TimerID id = nextTimer_++;
    // QTimer counts milliseconds in an int. A longer wait is clamped to about
    // 24 days; the engine checks its own deadlines when the timer fires.
    double ms = std::isfinite(seconds) ? std::ceil(seconds * 1000.0) : 0.0;
    ms = std::clamp(ms, 0.0, static_cast<double>(std::numeric_limits<int>::max()));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(fn)] {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        it->second->deleteLater();
        timers_.erase(it);
        fn();
    });
    timers_[id] = timer;
    timer->start(std::chrono::milliseconds(static_cast<long long>(ms)));
    return id;
}

void QtExecutor::cancelTimer(TimerID id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

Date QtExecutor::now() const {
    return Date::now();
}

}  // namespace tolvik
