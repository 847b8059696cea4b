/*
 * Reports whether the network is usable through pathChanged: once shortly after the first start,
 * then on each reachability change if a backend loaded.
 */
#include "Tolvik/Platform/NetworkMonitor.h"

#include <QMetaObject>

namespace tolvik {

bool NetworkMonitor::isSatisfied(QNetworkInformation::Reachability reachability) {
    // Unknown, local and site reachability all count as usable.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

void NetworkMonitor::start() {
    if (started_) return;
    started_ = true;
    QNetworkInformation* information = nullptr;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        information = QNetworkInformation::instance();
    if (information) {
        connect(information, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) {
                    emit pathChanged(isSatisfied(reachability));
                });
    }
    // Queued, so a receiver connected right after start still gets the first value, read at
    // delivery; without a backend it is true.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto* current = QNetworkInformation::instance();
            emit pathChanged(current ? isSatisfied(current->reachability()) : true);
        },
        Qt::QueuedConnection);
}

}  // namespace tolvik
