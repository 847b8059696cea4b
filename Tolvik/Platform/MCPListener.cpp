#include "Tolvik/Platform/MCPListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Tolvik/Platform/HTTPWire.h"
#include "Tolvik/Shell/EngineBridge.h"
#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The most one receive takes in; the buffer limit of the wire rules bounds the
// rest.
constexpr std::size_t receiveSize = 65'536;
// The most connections taken in at one turn of the event loop, so a client
// that reconnects as fast as it is answered does not hold the loop.
constexpr int acceptsPerTurn = 16;

std::chrono::milliseconds milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000.0)));
}

}  // namespace

namespace listener {

using Clock = std::chrono::steady_clock;

// One accepted connection and where it is in its one exchange.
struct Connection {
    enum class Stage {
        reading,    // until a whole request (or a refusal) has arrived
        answering,  // the handler works on the request; nothing is read
        writing,    // the answer goes out
        lingering,  // answered and shut for sending; input is thrown away
    };

    Connection(int descriptor, std::uint64_t id) : descriptor(descriptor), id(id) {}

    bool hasOutput() const { return sent < outgoing.size(); }

    int descriptor;
    std::uint64_t id;
    Stage stage = Stage::reading;
    bool isClosed = false;
    bool sentContinue = false;
    HTTPWire::RequestReader reader;
    Bytes outgoing;
    std::size_t sent = 0;
    // When the connection is cut off, if nothing happens first: none while
    // the answer is being made, which takes as long as it takes.
    std::optional<Clock::time_point> deadline;
    // The readiness the connection is registered for; 0 while unregistered.
    std::uint32_t watched = 0;
};

// Accepts on the listening socket and serves the accepted connections. The
// listening socket and every connection are registered on a single epoll
// instance that the Qt event loop watches through one notifier, and the
// deadlines are kept by one timer set for the earliest: per connection, no Qt
// object is made and no event is posted. A request that is already there at
// accept, with an answer that is ready at once, is answered right there.
// Closed connections are freed only when the outermost handler returns, so
// none is freed while a caller further up still holds it.
class Connections {
public:
    // `failed` is told why the listening socket stopped accepting.
    Connections(const MCPListener::RequestHandler& handler, const MCPListener::Limits& limits,
                Executor& executor, std::function<void(std::string)> failed)
        : handler_(handler), limits_(limits), failed_(std::move(failed)), scope_(executor) {
        deadlineTimer_.setSingleShot(true);
        QObject::connect(&deadlineTimer_, &QTimer::timeout, [this] { expire(); });
    }

    ~Connections() {
        for (auto& connection : live_) ::close(connection->descriptor);
        // An answer that the scope's cancellation lets finish finds no
        // connection to write to.
        live_.clear();
        notifier_.reset();
        if (epoll_ >= 0) ::close(epoll_);
    }

    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    int count() const { return static_cast<int>(live_.size()); }

    // Accepts on `descriptor`, a listening socket that stays open until
    // stopListening(); the reason it cannot, if so.
    std::optional<std::string> listen(int descriptor) {
        if (epoll_ < 0) {
            epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
            if (epoll_ < 0) return std::strerror(errno);
            notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ready(); });
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;  // the listening socket; connections have their own
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) return std::strerror(errno);
        listening_ = descriptor;
        return std::nullopt;
    }

    // Accepted connections are still served.
    void stopListening() {
        if (listening_ < 0) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
        listening_ = -1;
    }

private:
    // Defers freeing closed connections until the outermost handler is done.
    struct Busy {
        explicit Busy(Connections& owner) : owner(owner) { ++owner.depth_; }
        ~Busy() {
            if (--owner.depth_ == 0) owner.closed_.clear();
        }
        Connections& owner;
    };

    // The epoll instance has clients to accept or connections to serve.
    void ready() {
        Busy busy(*this);
        epoll_event events[64];
        int n = ::epoll_wait(epoll_, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                acceptWaiting();
                continue;
            }
            auto& connection = *static_cast<Connection*>(events[i].data.ptr);
            if (connection.isClosed) continue;
            const auto happened = events[i].events;
            if (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                if (connection.stage == Connection::Stage::reading) readable(connection);
                else if (connection.stage == Connection::Stage::lingering) drain(connection);
            }
            if (!connection.isClosed && connection.hasOutput() && (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
                flush(connection);
            }
            if (!connection.isClosed) watch(connection);
        }
    }

    void acceptWaiting() {
        for (int accepted = 0; accepted < acceptsPerTurn && listening_ >= 0; ++accepted) {
            const int descriptor = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor >= 0) {
                serve(descriptor);
                continue;
            }
            switch (errno) {
                case EAGAIN:
#if EWOULDBLOCK != EAGAIN
                case EWOULDBLOCK:
#endif
                    return;
                // A connection that failed before it was taken in, reported
                // by accept rather than dropped: the next one is fine.
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                case ENETDOWN:
                case ENOPROTOOPT:
                case EHOSTDOWN:
                case ENONET:
                case EHOSTUNREACH:
                case ENETUNREACH:
                case EPERM:
                    continue;
                default: {
                    // Out of descriptors or memory, or a broken socket: it
                    // would stay ready and fail again at every turn.
                    std::string reason = std::strerror(errno);
                    stopListening();
                    failed_(std::move(reason));
                    return;
                }
            }
        }
    }

    void serve(int descriptor) {
        if (count() >= limits_.maxConnections) {
            ::close(descriptor);
            return;
        }
        auto& connection = *live_.emplace_back(std::make_unique<Connection>(descriptor, nextID_++));
        setDeadline(connection, limits_.requestSeconds);
        // A client usually sends its request as soon as it is connected, so
        // it is often there already.
        readable(connection);
        if (!connection.isClosed) watch(connection);
    }

    void readable(Connection& connection) {
        char chunk[receiveSize];
        for (;;) {
            auto received = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
            if (received > 0) {
                auto parsed =
                    connection.reader.append(std::string_view(chunk, static_cast<std::size_t>(received)));
                switch (parsed.kind) {
                    case HTTPWire::Parsed::Kind::refused:
                        respond(connection, parsed.status, {}, {});
                        return;
                    case HTTPWire::Parsed::Kind::request:
                        // A pipelined second request is never read.
                        connection.stage = Connection::Stage::answering;
                        connection.deadline.reset();
                        scope_.spawnNow(answer(connection.id, std::move(*parsed.request)), "MCP request");
                        return;
                    case HTTPWire::Parsed::Kind::incomplete:
                        if (parsed.expectsContinue && !connection.sentContinue) {
                            connection.sentContinue = true;
                            connection.outgoing.append(HTTPWire::continueAnswer);
                            flush(connection);
                            if (connection.isClosed) return;
                        }
                        continue;
                }
            }
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // The peer finished sending, or the connection failed, before a
            // whole request: no answer.
            return close(connection);
        }
    }

    Task<void> answer(std::uint64_t id, HTTPRequest request) {
        std::optional<HTTPResponse> response;
        try {
            response = co_await handler_(std::move(request));
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception& error) {
            logError(LogCategory::mcp, std::string("MCP request failed: ") + error.what());
        }
        auto found = std::find_if(live_.begin(), live_.end(), [id](auto& c) { return c->id == id; });
        // The listener may have gone while the answer was made.
        if (found == live_.end()) co_return;
        Busy busy(*this);
        auto& connection = **found;
        if (response) {
            respond(connection, response->status, response->headers, response->body);
        } else {
            respond(connection, 500, {}, {});
        }
        if (!connection.isClosed) watch(connection);
    }

    // Writes the whole answer; the connection is shut once it is out.
    void respond(Connection& connection, int status, const HTTPHeaders& headers, std::string_view body) {
        connection.stage = Connection::Stage::writing;
        setDeadline(connection, limits_.writeSeconds);
        connection.outgoing.append(HTTPWire::responseBytes(status, headers, body));
        flush(connection);
    }

    void flush(Connection& connection) {
        while (connection.hasOutput()) {
            auto n = ::send(connection.descriptor, connection.outgoing.data() + connection.sent,
                            connection.outgoing.size() - connection.sent, MSG_NOSIGNAL);
            if (n > 0) {
                connection.sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return close(connection);
        }
        connection.outgoing.clear();
        connection.sent = 0;
        if (connection.stage == Connection::Stage::writing) finish(connection);
    }

    // The answer is out. Closing with unread input would make the system
    // reset the connection, and a reset can destroy the answer before the
    // client reads it; so the sending side is shut and what still comes in is
    // thrown away until the client closes or the linger time ends.
    void finish(Connection& connection) {
        ::shutdown(connection.descriptor, SHUT_WR);
        connection.stage = Connection::Stage::lingering;
        setDeadline(connection, limits_.lingerSeconds);
    }

    void drain(Connection& connection) {
        char chunk[receiveSize];
        for (;;) {
            auto received = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
            if (received > 0) continue;
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            return close(connection);
        }
    }

    // Registers the connection for what its stage waits for. Nothing while
    // the answer is made: a client that hangs up meanwhile is found out when
    // the answer is written.
    void watch(Connection& connection) {
        std::uint32_t wanted = 0;
        switch (connection.stage) {
            case Connection::Stage::reading:
            case Connection::Stage::lingering:
                wanted = EPOLLIN;
                break;
            case Connection::Stage::answering:
            case Connection::Stage::writing:
                break;
        }
        if (connection.hasOutput()) wanted |= EPOLLOUT;
        if (wanted == connection.watched) return;
        epoll_event event{};
        event.events = wanted;
        event.data.ptr = &connection;
        const int operation = wanted == 0                 ? EPOLL_CTL_DEL
                              : connection.watched == 0 ? EPOLL_CTL_ADD
                                                        : EPOLL_CTL_MOD;
        if (::epoll_ctl(epoll_, operation, connection.descriptor, &event) != 0 && operation != EPOLL_CTL_DEL) {
            logError(LogCategory::mcp, std::string("MCP listener cannot watch a connection: ") +
                                           std::strerror(errno));
            return close(connection);
        }
        connection.watched = wanted;
    }

    void close(Connection& connection) {
        if (connection.isClosed) return;
        connection.isClosed = true;
        // Closing the only descriptor of the socket also takes it off the
        // epoll instance.
        ::close(connection.descriptor);
        auto found = std::find_if(live_.begin(), live_.end(), [&](auto& c) { return c.get() == &connection; });
        closed_.push_back(std::move(*found));
        *found = std::move(live_.back());
        live_.pop_back();
    }

    void setDeadline(Connection& connection, double seconds) {
        const auto now = Clock::now();
        const auto due = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e7)));
        connection.deadline = due;
        // Deadlines set later mostly fall due later: the timer is moved only
        // for one that falls due before it fires.
        if (deadlineTimer_.isActive() && due >= timerDue_) return;
        armTimer(now, due);
    }

    void armTimer(Clock::time_point now, Clock::time_point due) {
        timerDue_ = due;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now, Clock::duration::zero()));
        deadlineTimer_.start(std::min(wait, std::chrono::milliseconds(std::numeric_limits<int>::max())));
    }

    // Closes the connections whose deadline has passed; the timer is set
    // again for the earliest of the others (it may also have fired a little
    // early, or for a connection that is gone).
    void expire() {
        Busy busy(*this);
        const auto now = Clock::now();
        std::vector<Connection*> due;
        std::optional<Clock::time_point> next;
        for (auto& connection : live_) {
            if (!connection->deadline) continue;
            if (*connection->deadline <= now) {
                due.push_back(connection.get());
            } else if (!next || *connection->deadline < *next) {
                next = connection->deadline;
            }
        }
        for (auto* connection : due) close(*connection);
        if (next) armTimer(now, *next);
    }

    const MCPListener::RequestHandler& handler_;
    const MCPListener::Limits& limits_;
    std::function<void(std::string)> failed_;
    int epoll_ = -1;
    int listening_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadlineTimer_;
    Clock::time_point timerDue_;
    std::vector<std::unique_ptr<Connection>> live_;
    std::vector<std::unique_ptr<Connection>> closed_;
    int depth_ = 0;
    std::uint64_t nextID_ = 1;
    // Last, so it dies first: an answer still being made is cancelled and
    // destroyed while the connections it looks for can still be looked up.
    Scope scope_;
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
      connections_(std::make_unique<listener::Connections>(
          handler_, limits_, executor, [this](std::string reason) { listenerFailed(std::move(reason)); })) {}

MCPListener::~MCPListener() {
    connections_.reset();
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

    connections_->stopListening();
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

    auto* server = new QTcpServer(this);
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
    if (auto failure = connections_->listen(static_cast<int>(server->socketDescriptor()))) {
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
    return connections_->count();
}

}  // namespace tolvik
