#include "Tolvik/Platform/MCPListener.h"

#include <sys/socket.h>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Tolvik/Common/EngineBridge.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000.0)));
}

}  // namespace

MCPListener::MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, QObject* parent)
    : MCPListener(engine, bridge, executor, RequestHandler(), Limits{}, parent) {}

MCPListener::MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
                         QObject* parent)
    : MCPListener(engine, bridge, executor, std::move(handler), Limits{}, parent) {}

MCPListener::MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
                         Limits limits, QObject* parent)
    : QObject(parent), engine_(engine), bridge_(bridge), limits_(limits) {
    HTTPServer::QuickHandler quick;
    if (!handler) {
        endpoint_ = std::make_unique<MCPEndpoint>(engine);
        endpoint_->publishForQuickAnswers(executor);
        handler = [endpoint = endpoint_.get()](HTTPRequest request) { return endpoint->handle(std::move(request)); };
        quick = [endpoint = endpoint_.get()](const HTTPRequestView& request) {
            if (auto refused = endpoint->quickRefusal(request)) return refused;
            return endpoint->quickAnswer(request);
        };
    }
    http_ = std::make_unique<HTTPServer>(
        std::move(handler), limits_, executor, [this](std::string reason) { listenerFailed(std::move(reason)); },
        std::move(quick));
}

MCPListener::~MCPListener() {
    http_.reset();
    delete server_;
    server_ = nullptr;
}

void MCPListener::start() {
    if (isStarted_) return;
    isStarted_ = true;
    reconcile();
    trackSettings();
}

void MCPListener::trackSettings() {
    connect(&bridge_, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::mcpEnabled || property == EngineProperty::raycastEnabled ||
            property == EngineProperty::mcpPort) {
            scheduleReconcile();
        }
    });
}

// Settings are applied as a whole (a switch and the port may change in one
// go); reconciling once afterwards sees them all and binds once.
void MCPListener::scheduleReconcile() {
    if (reconcilePending_) return;
    reconcilePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            reconcilePending_ = false;
            reconcile();
        },
        Qt::QueuedConnection);
}

void MCPListener::reconcile() {
    const bool serving = engine_.isServingIntegrations();
    const std::optional<int> wanted = serving ? std::optional<int>(engine_.mcpPort()) : std::nullopt;
    // A switch that leaves serving on, or a change that did not touch the
    // port, keeps the listener and its connections.
    if (serving && server_ && listenerPort_ == wanted) return;

    http_->stopListening();
    delete server_;
    server_ = nullptr;
    listenerPort_ = wanted;
    if (!serving) return setStatus(Status::stopped());

    const int port = *wanted;
    // Port 0 would bind whatever port the system picks, which no client was
    // given; ports below 1024 are the system's.
    if (!EngineFace::mcpPorts.contains(port)) {
        return setStatus(Status::failed(tolvik::tr("Invalid port %s", {std::to_string(port)})));
    }

    auto* server = new QTcpServer(this);
    // Clients beyond what is served at once wait in the system's queue, which
    // must not overflow under a burst: a dropped connection attempt is tried
    // again only after a second.
    server->setListenBacklogSize(SOMAXCONN);
    if (!server->listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port))) {
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        const auto reason = server->errorString().toStdString();
        delete server;
        if (inUse) {
            setStatus(Status::portInUse(port));
            scheduleRetry(port);
        } else {
            setStatus(Status::failed(reason));
        }
        return;
    }
    // Qt only binds; the connections accept, a bounded number at a time.
    server->pauseAccepting();
    if (auto failure = http_->listen(static_cast<int>(server->socketDescriptor()))) {
        delete server;
        return setStatus(Status::failed(*failure));
    }
    server_ = server;
    setStatus(Status::running(port));
}

// The listening socket stopped accepting while it ran: dropped, reported and
// not retried until the settings change.
void MCPListener::listenerFailed(std::string reason) {
    logError(LogCategory::mcp, "MCP listener on port " + std::to_string(listenerPort_.value_or(0)) +
                                   " failed: " + reason);
    delete server_;
    server_ = nullptr;
    setStatus(Status::failed(std::move(reason)));
}

void MCPListener::scheduleRetry(int port) {
    QTimer::singleShot(milliseconds(limits_.retrySeconds), this, [this, port] {
        // Nothing to do once the integrations were switched off, the port
        // changed or a newer listener exists.
        if (status_ != Status::portInUse(port) || server_ || listenerPort_ != port) return;
        listenerPort_.reset();
        reconcile();
    });
}

void MCPListener::setStatus(Status status) {
    if (status_ == status) return;
    status_ = std::move(status);
    emit statusChanged();
}

int MCPListener::openConnections() const {
    return http_->openConnections();
}

}  // namespace tolvik
