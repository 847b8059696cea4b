#include "Tolvik/Platform/MCPListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "Tolvik/Platform/HTTPWire.h"
#include "Tolvik/Shell/EngineBridge.h"
#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The most one receive takes in; the buffer limit of the wire rules bounds the
// rest.
constexpr std::size_t receiveSize = 65'536;

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000.0)));
}

void startSingleShot(QTimer& timer, double seconds) {
    timer.setSingleShot(true);
    timer.start(milliseconds(seconds));
}

}  // namespace

namespace listener {

// Binds and accepts through Qt; each accepted socket is handed over as a
// descriptor, because QTcpSocket drops a connection as soon as the peer
// half-closes, and a client may finish sending before it reads its answer.
class Server final : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// One accepted connection: reads one request (or refusal), writes one answer,
// then closes. Owned by the listener as a Qt child; deletes itself when done.
class Connection final : public QObject {
public:
    Connection(int descriptor, MCPListener& owner)
        : QObject(&owner),
          owner_(owner),
          descriptor_(descriptor),
          reading_(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
          writing_(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)) {
        owner_.connections_.insert(this);
        ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) | O_NONBLOCK);
        writing_->setEnabled(false);
        connect(reading_, &QSocketNotifier::activated, this, [this] { readable(); });
        connect(writing_, &QSocketNotifier::activated, this, [this] { flush(); });
        // Only a client that never completes its request is cut off here; one
        // whose answer is still being worked on is answered however long it takes.
        connect(&requestDeadline_, &QTimer::timeout, this, [this] {
            if (!hasRequest_) close();
        });
        connect(&writeDeadline_, &QTimer::timeout, this, [this] { close(); });
        connect(&linger_, &QTimer::timeout, this, [this] { close(); });
        startSingleShot(requestDeadline_, owner_.limits_.requestSeconds);
    }

    ~Connection() override {
        closeDescriptor();
        owner_.connections_.erase(this);
    }

    // Writes the whole answer; the connection closes once it is out.
    void respond(int status, const HTTPHeaders& headers, std::string_view body) {
        if (descriptor_ < 0) return;
        closeWhenSent_ = true;
        startSingleShot(writeDeadline_, owner_.limits_.writeSeconds);
        queue(HTTPWire::responseBytes(status, headers, body));
    }

private:
    void readable() {
        if (draining_) return drain();
        char chunk[receiveSize];
        for (;;) {
            auto received = ::recv(descriptor_, chunk, sizeof chunk, 0);
            if (received > 0) {
                auto parsed = reader_.append(std::string_view(chunk, static_cast<std::size_t>(received)));
                switch (parsed.kind) {
                    case HTTPWire::Parsed::Kind::refused:
                        hasRequest_ = true;
                        reading_->setEnabled(false);
                        respond(parsed.status, {}, {});
                        return;
                    case HTTPWire::Parsed::Kind::request:
                        hasRequest_ = true;
                        // A pipelined second request is never read.
                        reading_->setEnabled(false);
                        owner_.scope_.spawn(owner_.answer(this, std::move(*parsed.request)), "MCP request");
                        return;
                    case HTTPWire::Parsed::Kind::incomplete:
                        if (parsed.expectsContinue && !sentContinue_) {
                            sentContinue_ = true;
                            queue(HTTPWire::continueAnswer);
                        }
                        continue;
                }
            }
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // The peer finished sending, or the connection failed, before a
            // whole request: no answer.
            return close();
        }
    }

    void queue(std::string_view bytes) {
        outgoing_.append(bytes);
        flush();
    }

    void flush() {
        while (sent_ < outgoing_.size()) {
            auto n = ::send(descriptor_, outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                writing_->setEnabled(true);
                return;
            }
            return close();
        }
        outgoing_.clear();
        sent_ = 0;
        writing_->setEnabled(false);
        if (closeWhenSent_) finish();
    }

    // The answer is out. Closing with unread input would make the system
    // reset the connection, and a reset can destroy the answer before the
    // client reads it; so the sending side is shut and what still comes in is
    // thrown away until the client closes or the linger time ends.
    void finish() {
        writeDeadline_.stop();
        ::shutdown(descriptor_, SHUT_WR);
        draining_ = true;
        reading_->setEnabled(true);
        startSingleShot(linger_, owner_.limits_.lingerSeconds);
    }

    void drain() {
        char chunk[receiveSize];
        for (;;) {
            auto received = ::recv(descriptor_, chunk, sizeof chunk, 0);
            if (received > 0) continue;
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return close();
        }
    }

    void close() {
        if (descriptor_ < 0) return;
        requestDeadline_.stop();
        writeDeadline_.stop();
        linger_.stop();
        closeDescriptor();
        deleteLater();
    }

    void closeDescriptor() {
        if (descriptor_ < 0) return;
        reading_->setEnabled(false);
        writing_->setEnabled(false);
        ::close(descriptor_);
        descriptor_ = -1;
    }

    MCPListener& owner_;
    int descriptor_;
    QSocketNotifier* reading_;
    QSocketNotifier* writing_;
    QTimer requestDeadline_;
    QTimer writeDeadline_;
    QTimer linger_;
    HTTPWire::RequestReader reader_;
    bool hasRequest_ = false;
    bool sentContinue_ = false;
    bool closeWhenSent_ = false;
    bool draining_ = false;
    Bytes outgoing_;
    std::size_t sent_ = 0;
};

}  // namespace listener

MCPListener::MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor, QObject* parent)
    : MCPListener(engine, bridge, executor, RequestHandler(), Limits{}, parent) {
    endpoint_ = std::make_unique<MCPEndpoint>(engine);
    handler_ = [endpoint = endpoint_.get()](HTTPRequest request) {
        return endpoint->handle(std::move(request));
    };
}

MCPListener::MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor,
                         RequestHandler handler, QObject* parent)
    : MCPListener(engine, bridge, executor, std::move(handler), Limits{}, parent) {}

MCPListener::MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor,
                         RequestHandler handler, Limits limits, QObject* parent)
    : QObject(parent),
      engine_(engine),
      bridge_(bridge),
      handler_(std::move(handler)),
      limits_(limits),
      scope_(executor) {}

MCPListener::~MCPListener() {
    // Connections first: they take themselves off this object's list.
    while (!connections_.empty()) delete *connections_.begin();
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

    delete server_;
    server_ = nullptr;
    listenerPort_ = wanted;
    if (!serving) return setStatus(Status::stopped());

    const int port = *wanted;
    // Port 0 would bind whatever port the system picks, which no client was
    // given; ports below 1024 are the system's.
    if (port < lowestPort || port > highestPort) {
        return setStatus(Status::failed(tolvik::tr("Invalid port %s", {std::to_string(port)})));
    }

    auto* server = new listener::Server(this);
    server->onIncoming = [this](qintptr descriptor) { acceptConnection(descriptor); };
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
    connect(server, &QTcpServer::acceptError, this, [this, server, port] { listenerFailed(server, port); });
    server_ = server;
    setStatus(Status::running(port));
}

void MCPListener::listenerFailed(listener::Server* server, int port) {
    // A replaced or dropped listener's report changes nothing.
    if (server != server_) return;
    const auto error = server->serverError();
    const auto reason = server->errorString().toStdString();
    logError(LogCategory::mcp, "MCP listener on port " + std::to_string(port) + " failed: " + reason);
    server_->deleteLater();
    server_ = nullptr;
    if (error == QAbstractSocket::AddressInUseError) {
        setStatus(Status::portInUse(port));
        scheduleRetry(port);
    } else {
        setStatus(Status::failed(reason));
    }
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

void MCPListener::acceptConnection(qintptr descriptor) {
    if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    new listener::Connection(static_cast<int>(descriptor), *this);
}

Task<void> MCPListener::answer(QPointer<listener::Connection> connection, HTTPRequest request) {
    std::optional<HTTPResponse> response;
    try {
        response = co_await handler_(std::move(request));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        logError(LogCategory::mcp, std::string("MCP request failed: ") + error.what());
    }
    // The client may have gone, or been cut off, while the answer was made.
    if (!connection) co_return;
    if (response) {
        connection->respond(response->status, response->headers, response->body);
    } else {
        connection->respond(500, {}, {});
    }
}

}  // namespace tolvik
