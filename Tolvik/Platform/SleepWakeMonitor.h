#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tolvik {

// The system's sleep and wake: logind's PrepareForSleep signal on the system
// bus (true before the system sleeps, false after it woke). Without a system
// bus or logind nothing is ever reported, and the application simply stays
// awake.
class SleepWakeMonitor final : public QObject {
    Q_OBJECT
public:
    explicit SleepWakeMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

signals:
    void willSleep();
    void didWake();

private slots:
    void prepareForSleep(bool sleeping);
};

}  // namespace tolvik
