#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace tolvik {

// Whether the machine has a usable network path, from QNetworkInformation's
// reachability. Any reachability but "disconnected" counts as a path (also
// local-only and unknown ones: a local stand-in for Cloudflare needs no
// internet, and a backend that cannot tell must not stop all polling).
//
// After start() the current state is reported once, soon (on a later turn of
// the event loop), then again on every change. Without a reachability backend
// only that first report (a usable path) comes.
class NetworkMonitor final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void start();

    static bool isSatisfied(QNetworkInformation::Reachability reachability);

signals:
    void pathChanged(bool satisfied);

private:
    bool started_ = false;
};

}  // namespace tolvik
