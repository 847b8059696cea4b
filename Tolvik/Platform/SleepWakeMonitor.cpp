#include "Tolvik/Platform/SleepWakeMonitor.h"

namespace tolvik {

SleepWakeMonitor::SleepWakeMonitor(QDBusConnection bus, QObject* parent) : QObject(parent) {
    watching_ =
        bus.isConnected() &&
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
}

void SleepWakeMonitor::prepareForSleep(bool sleeping) {
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}

}  // namespace tolvik
