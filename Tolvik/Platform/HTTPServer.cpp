#include "Tolvik/Platform/HTTPServer.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "Tolvik/Platform/HTTPWire.h"
#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The most one receive takes in; the buffer limit of the wire rules bounds the
// rest.
constexpr std::size_t receiveSize = 65'536;
// The most connections taken in at one turn of the event loop, so a client
// that reconnects as fast as it is answered does not hold the loop.
constexpr int acceptsPerTurn = 16;

}  // namespace

namespace httpserver {

// One accepted connection and where it is in its one exchange.
struct Connection {
    enum class Stage {
        reading,    // until a whole request (or a refusal) has arrived
        answering,  // the handler works on the request; nothing is read
        writing,    // the answer goes out
        lingering,  // answered and shut for sending; input is thrown away at the close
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
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The readiness the connection is registered for; 0 while unregistered.
    std::uint32_t watched = 0;
    // The queue the connection waits in (reading, lingering), if any.
    Queue* queue = nullptr;
    Connection* previous = nullptr;
    Connection* next = nullptr;
};

void Queue::push(Connection& connection) {
    connection.queue = this;
    connection.previous = last;
    connection.next = nullptr;
    if (last)
        last->next = &connection;
    else
        first = &connection;
    last = &connection;
    ++size;
}

void Queue::remove(Connection& connection) {
    if (connection.queue != this) return;
    (connection.previous ? connection.previous->next : first) = connection.next;
    (connection.next ? connection.next->previous : last) = connection.previous;
    connection.queue = nullptr;
    connection.previous = connection.next = nullptr;
    --size;
}

}  // namespace httpserver

using httpserver::Connection;

// Defers freeing closed connections until the outermost handler is done.
struct HTTPServer::Busy {
    explicit Busy(HTTPServer& owner) : owner(owner) { ++owner.depth_; }
    ~Busy() {
        if (--owner.depth_ == 0) owner.closed_.clear();
    }
    HTTPServer& owner;
};

HTTPServer::HTTPServer(RequestHandler handler, Limits limits, Executor& executor,
                       std::function<void(std::string)> failed)
    : handler_(std::move(handler)), limits_(limits), failed_(std::move(failed)), scope_(executor) {
    deadlineTimer_.setSingleShot(true);
    QObject::connect(&deadlineTimer_, &QTimer::timeout, [this] { expire(); });
}

HTTPServer::~HTTPServer() {
    for (auto& [id, connection] : live_) ::close(connection->descriptor);
    // An answer that the scope's cancellation lets finish finds no connection
    // to write to.
    live_.clear();
    notifier_.reset();
    if (epoll_ >= 0) ::close(epoll_);
}

std::optional<std::string> HTTPServer::listen(int descriptor) {
    if (epoll_ < 0) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return std::strerror(errno);
        notifier_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ready(); });
    }
    stopListening();
    if (answering_ < limits_.maxAnswering) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = nullptr;  // the listening socket; connections have their own
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) return std::strerror(errno);
        isAccepting_ = true;
    }
    listening_ = descriptor;
    return std::nullopt;
}

void HTTPServer::stopListening() {
    if (listening_ < 0) return;
    if (isAccepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
    isAccepting_ = false;
    listening_ = -1;
}

// The listening socket is watched while answers may be taken on.
void HTTPServer::updateAccepting() {
    const bool wanted = listening_ >= 0 && answering_ < limits_.maxAnswering;
    if (wanted == isAccepting_) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the listening socket; connections have their own
    if (::epoll_ctl(epoll_, wanted ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listening_, &event) == 0 || !wanted)
        isAccepting_ = wanted;
}

// The epoll instance has clients to accept or connections to serve.
void HTTPServer::ready() {
    Busy busy(*this);
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, 64, 0);
    for (int i = 0; i < n; ++i) {
        if (!events[i].data.ptr) {
            acceptWaiting();
            continue;
        }
        auto& connection = *static_cast<Connection*>(events[i].data.ptr);
        if (connection.isClosed) continue;
        const auto happened = events[i].events;
        if ((happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) && connection.stage == Connection::Stage::reading) {
            readable(connection);
            if (!connection.isClosed && connection.stage == Connection::Stage::reading) shedWaiting(&connection);
        }
        if (!connection.isClosed && connection.hasOutput() && (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
            flush(connection);
        }
        if (!connection.isClosed) watch(connection);
    }
}

void HTTPServer::acceptWaiting() {
    for (int accepted = 0; accepted < acceptsPerTurn && isAccepting_; ++accepted) {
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
            // A connection that failed before it was taken in, reported by
            // accept rather than dropped: the next one is fine.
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
                // Out of descriptors or memory, or a broken socket: it would
                // stay ready and fail again at every turn.
                std::string reason = std::strerror(errno);
                stopListening();
                failed_(std::move(reason));
                return;
            }
        }
    }
}

void HTTPServer::serve(int descriptor) {
    auto owned = std::make_unique<Connection>(descriptor, nextID_++);
    auto& connection = *owned;
    live_.emplace(connection.id, std::move(owned));
    waiting_.push(connection);
    setDeadline(connection, limits_.requestSeconds);
    // A client usually sends its request as soon as it is connected, so it is
    // often there already.
    readable(connection);
    if (!connection.isClosed) watch(connection);
    shedWaiting(&connection);
}

// Closes the connections that have waited longest until the waiting ones are
// within their limits again; `keep`, the one that just grew, goes last.
void HTTPServer::shedWaiting(const Connection* keep) {
    while (waiting_.size > std::max(limits_.maxWaiting, 1) || waitingBytes_ > limits_.maxWaitingBytes) {
        Connection* oldest = waiting_.first;
        if (oldest == keep && oldest->next) oldest = oldest->next;
        if (!oldest) return;
        close(*oldest);
    }
}

void HTTPServer::readable(Connection& connection) {
    char chunk[receiveSize];
    for (;;) {
        const auto received = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
        if (received > 0) {
            const auto before = connection.reader.bufferedBytes();
            auto parsed = connection.reader.append(std::string_view(chunk, static_cast<std::size_t>(received)));
            waitingBytes_ += connection.reader.bufferedBytes() - before;
            switch (parsed.kind) {
                case HTTPWire::Parsed::Kind::refused:
                    respond(connection, parsed.status, {}, {});
                    return;
                case HTTPWire::Parsed::Kind::request:
                    // A pipelined second request is never read.
                    leaveStage(connection);
                    connection.stage = Connection::Stage::answering;
                    ++answering_;
                    connection.deadline.reset();
                    connection.reader = {};
                    scope_.spawnNow(answer(connection.id, std::move(*parsed.request)), "MCP request");
                    updateAccepting();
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
        // The peer finished sending, or the connection failed, before a whole
        // request: no answer.
        return close(connection);
    }
}

Task<void> HTTPServer::answer(std::uint64_t id, HTTPRequest request) {
    std::optional<HTTPResponse> response;
    try {
        response = co_await handler_(std::move(request));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        logError(LogCategory::mcp, std::string("MCP request failed: ") + error.what());
    }
    // The server may have gone while the answer was made.
    const auto found = live_.find(id);
    if (found == live_.end()) co_return;
    Busy busy(*this);
    auto& connection = *found->second;
    if (response) {
        respond(connection, response->status, response->headers, response->body);
    } else {
        respond(connection, 500, {}, {});
    }
    if (!connection.isClosed) watch(connection);
}

// Writes the whole answer; the connection is shut once it is out.
void HTTPServer::respond(Connection& connection, int status, const HTTPHeaders& headers, std::string_view body) {
    if (connection.stage == Connection::Stage::reading) {
        // A refusal: answered without a handler, but counted like an answer.
        leaveStage(connection);
        ++answering_;
        connection.reader = {};
        updateAccepting();
    }
    connection.stage = Connection::Stage::writing;
    setDeadline(connection, limits_.writeSeconds);
    if (connection.outgoing.empty())
        connection.outgoing = HTTPWire::responseBytes(status, headers, body);
    else
        connection.outgoing.append(HTTPWire::responseBytes(status, headers, body));
    flush(connection);
}

void HTTPServer::flush(Connection& connection) {
    while (connection.hasOutput()) {
        const auto n = ::send(connection.descriptor, connection.outgoing.data() + connection.sent,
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

// The answer is out. Closing with unread input would make the system reset
// the connection, and a reset can destroy the answer before the client reads
// it; so the sending side is shut, and the connection lingers until the
// linger time ends or newer ones push it out, when what came in meanwhile is
// thrown away just before the close. A lingering connection is not watched:
// a client that closes as soon as it has its answer, as most do, would
// otherwise wake the listener a second time for every request.
void HTTPServer::finish(Connection& connection) {
    ::shutdown(connection.descriptor, SHUT_WR);
    leaveStage(connection);
    connection.stage = Connection::Stage::lingering;
    Bytes().swap(connection.outgoing);
    lingering_.push(connection);
    setDeadline(connection, limits_.lingerSeconds);
    updateAccepting();
    // Too many lingering: the oldest has had the longest to read its answer;
    // what it sent meanwhile is taken in first, so the close is no reset.
    while (lingering_.size > std::max(limits_.maxLingering, 1)) {
        auto& oldest = *lingering_.first;
        drain(oldest);
        close(oldest);
    }
}

void HTTPServer::drain(Connection& connection) {
    char chunk[receiveSize];
    for (;;) {
        const auto received = ::recv(connection.descriptor, chunk, sizeof chunk, 0);
        if (received > 0) continue;
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return close(connection);
    }
}

// Registers the connection for what its stage waits for. Nothing while the
// answer is made (a client that hangs up meanwhile is found out when the
// answer is written) nor while it lingers.
void HTTPServer::watch(Connection& connection) {
    std::uint32_t wanted = 0;
    if (connection.stage == Connection::Stage::reading) wanted = EPOLLIN;
    if (connection.hasOutput()) wanted |= EPOLLOUT;
    if (wanted == connection.watched) return;
    epoll_event event{};
    event.events = wanted;
    event.data.ptr = &connection;
    const int operation = wanted == 0                 ? EPOLL_CTL_DEL
                          : connection.watched == 0 ? EPOLL_CTL_ADD
                                                    : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_, operation, connection.descriptor, &event) != 0 && operation != EPOLL_CTL_DEL) {
        logError(LogCategory::mcp, std::string("MCP listener cannot watch a connection: ") + std::strerror(errno));
        return close(connection);
    }
    connection.watched = wanted;
}

// Takes the connection out of what its stage counts it in.
void HTTPServer::leaveStage(Connection& connection) {
    if (connection.queue) connection.queue->remove(connection);
    if (connection.stage == Connection::Stage::reading) waitingBytes_ -= connection.reader.bufferedBytes();
    if (connection.stage == Connection::Stage::answering || connection.stage == Connection::Stage::writing)
        --answering_;
}

void HTTPServer::close(Connection& connection) {
    if (connection.isClosed) return;
    connection.isClosed = true;
    leaveStage(connection);
    // Closing the only descriptor of the socket also takes it off the epoll
    // instance.
    ::close(connection.descriptor);
    auto found = live_.find(connection.id);
    closed_.push_back(std::move(found->second));
    live_.erase(found);
    updateAccepting();
}

void HTTPServer::setDeadline(Connection& connection, double seconds) {
    const auto now = Clock::now();
    const auto due = now + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e7)));
    connection.deadline = due;
    // Deadlines set later mostly fall due later: the timer is moved only for
    // one that falls due before it fires.
    if (deadlineTimer_.isActive() && due >= timerDue_) return;
    armTimer(now, due);
}

void HTTPServer::armTimer(Clock::time_point now, Clock::time_point due) {
    timerDue_ = due;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now, Clock::duration::zero()));
    deadlineTimer_.start(std::min(wait, std::chrono::milliseconds(std::numeric_limits<int>::max())));
}

// Closes the connections whose deadline has passed; the timer is set again
// for the earliest of the others (it may also have fired a little early, or
// for a connection that is gone).
void HTTPServer::expire() {
    Busy busy(*this);
    const auto now = Clock::now();
    std::vector<Connection*> due;
    std::optional<Clock::time_point> next;
    for (auto& [id, connection] : live_) {
        if (!connection->deadline) continue;
        if (*connection->deadline <= now) {
            due.push_back(connection.get());
        } else if (!next || *connection->deadline < *next) {
            next = connection->deadline;
        }
    }
    for (auto* connection : due) {
        if (connection->stage == Connection::Stage::lingering) drain(*connection);
        close(*connection);
    }
    if (next) armTimer(now, *next);
}

}  // namespace tolvik
