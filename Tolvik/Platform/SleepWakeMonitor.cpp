/*
 * Turns logind's PrepareForSleep signal into willSleep and didWake, keeping no state of its own.
 */
#include "Tolvik/Platform/SleepWakeMonitor.h"

namespace tolvik {

SleepWakeMonitor::SleepWakeMonitor(QDBusConnection bus, QObject* parent) : QObject(parent) {
    // SLOT() names the slot as text, so renaming prepareForSleep or changing its parameter breaks
    // the subscription without a compile error.
    if (bus.isConnected())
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
