#include "TolvikCore/HTTPServer/HTTPServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <utility>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/HTTPServer/HTTPWire.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// The most one receive takes in; the buffer limit of the wire rules bounds the
// rest.
constexpr std::size_t receiveSize = 65'536;
// The most connections taken in at one turn, so that those already taken in
// are served between.
constexpr int acceptsPerTurn = 16;
// Closed connections kept for reuse.
constexpr std::size_t keptConnections = 64;
// Where an epoll event comes from when it is not a connection.
char listeningTag;
char wakeTag;

// Said of a failure that a connection's work or the server's own met, once,
// at error level; when even the line cannot be made (memory is short), it
// is left out.
void logFailure(std::string_view where, const char* what) noexcept {
    try {
        std::string line = "MCP listener: ";
        line += where;
        line += ": ";
        line += what;
        logError(LogCategory::mcp, line);
    } catch (...) {
    }
}

}  // namespace

namespace httpserver {

// One accepted connection and where it is in its one exchange.
struct Connection {
    enum class Stage {
        reading,    // until a whole request (or a refusal) has arrived
        answering,  // the answer is being made; nothing is read
        writing,    // the answer goes out
        lingering,  // answered and shut for sending; input is thrown away at the close
    };

    Connection(int descriptor, std::uint64_t id) : descriptor(descriptor), id(id) {}

    // Forgets a closed connection's exchange, keeping the room its buffers
    // took (as much as a usual exchange needs). It stays closed until
    // `reopen`: an event for its old socket that still comes (a child process
    // between fork and exec holds the socket, and so its registration) finds
    // it closed.
    void clear() {
        descriptor = -1;
        id = 0;
        stage = Stage::reading;
        isClosed = true;
        sentContinue = false;
        askedOfHead = false;
        waitingBytes = 0;
        drainedInTurn = 0;
        reader.reset();
        clearOutput();
        deadline.reset();
        watched = 0;
        queue = nullptr;
        previous = next = nullptr;
    }
    void reopen(int newDescriptor, std::uint64_t newID) {
        descriptor = newDescriptor;
        id = newID;
        isClosed = false;
    }

    std::size_t outputSize() const { return head.size() + (shared ? shared->size() : 0) + tail.size(); }
    bool hasOutput() const { return sent < outputSize(); }
    void clearOutput() {
        HTTPWire::emptyKeepingRoom(head);
        HTTPWire::emptyKeepingRoom(tail);
        shared.reset();
        sent = 0;
    }

    int descriptor;
    std::uint64_t id;
    Stage stage = Stage::reading;
    bool isClosed = false;
    bool sentContinue = false;
    // The quick handler was asked of the head of a request whose body was
    // still to come.
    bool askedOfHead = false;
    // What of the reader's buffer the server counts as waiting.
    std::size_t waitingBytes = 0;
    // The turn in which the request was read with nothing after it and the
    // socket's input taken in to the last byte; 0 for none.
    std::uint64_t drainedInTurn = 0;
    HTTPWire::RequestReader reader;
    // What goes out: the head, the shared bytes and the tail in a row, of
    // which `sent` have been handed to the system.
    Bytes head;
    std::shared_ptr<const std::string> shared;
    Bytes tail;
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

template <typename Work>
void HTTPServer::guarded(Connection& connection, Work&& work) {
    try {
        work();
    } catch (const std::exception& error) {
        dropAfterFailure(connection, error.what());
    } catch (...) {
        dropAfterFailure(connection, "an exception of unknown type");
    }
}

HTTPServer::HTTPServer(RequestHandler handler, Limits limits, Executor& executor,
                       std::function<void(std::string)> failed, QuickHandler quick)
    : handler_(std::move(handler)),
      quick_(std::move(quick)),
      limits_(fittedToDescriptors(std::move(limits), descriptorLimit())),
      executor_(executor),
      failed_(std::move(failed)),
      link_(std::make_shared<Link>(Link{this})),
      scope_(executor) {}

HTTPServer::Limits HTTPServer::fittedToDescriptors(Limits limits, std::size_t descriptorLimit) {
    const std::size_t kept = std::max(keptDescriptors, descriptorLimit / 4);
    const std::size_t forConnections = descriptorLimit > kept ? descriptorLimit - kept : 0;
    auto fit = [](int& cap, std::size_t room) {
        cap = std::min(cap,
                       static_cast<int>(std::clamp<std::size_t>(room, 1, std::numeric_limits<int>::max())));
    };
    fit(limits.maxWaiting, forConnections / 2);
    fit(limits.maxAnswering, forConnections / 4);
    fit(limits.maxLingering, forConnections / 4);
    return limits;
}

std::size_t HTTPServer::descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

HTTPServer::~HTTPServer() {
    link_->server = nullptr;
    if (thread_.joinable()) {
        post([this] { running_ = false; });
        thread_.join();
    }
    {
        // An answer that the scope's cancellation lets finish goes nowhere.
        std::lock_guard lock(mailMutex_);
        loopEnded_ = true;
        mail_.clear();
    }
    for (auto& [id, connection] : live_) ::close(connection->descriptor);
    live_.clear();
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
}

// ---- Main thread ------------------------------------------------------------------------

std::optional<std::string> HTTPServer::listen(int descriptor) {
    if (!thread_.joinable()) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return std::strerror(errno);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return std::strerror(errno);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &wakeTag;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return std::strerror(errno);
        thread_ = std::thread([this] { loop(); });
    }
    std::optional<std::string> failure;
    runOnLoop([this, descriptor, &failure] {
        if (listening_ >= 0 && isAccepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
        isAccepting_ = false;
        acceptPausedUntil_.reset();
        listening_ = -1;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &listeningTag;
        if (answering_ < limits_.maxAnswering) {
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
                failure = std::strerror(errno);
                return;
            }
            isAccepting_ = true;
        }
        listening_ = descriptor;
    });
    return failure;
}

void HTTPServer::stopListening() {
    if (!thread_.joinable()) return;
    runOnLoop([this] {
        if (listening_ >= 0 && isAccepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
        isAccepting_ = false;
        acceptPausedUntil_.reset();
        listening_ = -1;
    });
}

void HTTPServer::runOnLoop(std::function<void()> work) {
    std::promise<void> done;
    auto ran = done.get_future();
    post([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    ran.get();
}

void HTTPServer::post(std::function<void()> work) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mailMutex_);
        if (loopEnded_) return;
        wasEmpty = mail_.empty();
        mail_.push_back(std::move(work));
    }
    // The server's thread takes all the mail at once: one wake-up will do.
    if (wasEmpty) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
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
    } catch (...) {
        logError(LogCategory::mcp, "MCP request failed with an exception of unknown type");
    }
    try {
        if (!response) response = HTTPResponse(500, {}, Bytes());
        // The body is handed over as it is; only the head is written here.
        auto body = std::make_shared<const std::string>(std::move(response->body));
        post([this, id, status = response->status, headers = std::move(response->headers),
              body = std::move(body)] {
            const auto found = live_.find(id);
            if (found == live_.end()) return;
            auto& connection = *found->second;
            guarded(connection, [&] {
                respond(connection, status, headers, {}, body);
                if (!connection.isClosed) watch(connection);
            });
        });
    } catch (const std::exception& error) {
        // The connection would wait for its answer for good: it is closed
        // (a request small enough not to need memory of its own).
        logFailure("an answer could not be handed over", error.what());
        post([this, id] {
            const auto found = live_.find(id);
            if (found != live_.end()) close(*found->second);
        });
    }
}

// ---- The server's thread ----------------------------------------------------------------

void HTTPServer::loop() {
    while (running_) {
        // Nothing that a turn meets ends the server: a connection's failure is
        // its own (guarded), and anything else is logged and the next turn
        // taken.
        try {
            turn();
        } catch (const std::exception& error) {
            logFailure("a turn failed", error.what());
        } catch (...) {
            logFailure("a turn failed", "an exception of unknown type");
        }
    }
}

void HTTPServer::turn() {
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, 64, waitTimeout());
    ++turn_;
    for (int i = 0; i < n; ++i) {
        void* source = events[i].data.ptr;
        if (source == &wakeTag) {
            takeMail();
            continue;
        }
        if (source == &listeningTag) {
            // Until none is left: under load, connections come faster
            // than one per turn, and a turn costs more than the failing
            // accept that ends the run.
            for (int accepted = 0; isAccepting_ && accepted < acceptsPerTurn; ++accepted) {
                if (!acceptOne()) break;
            }
            continue;
        }
        auto& connection = *static_cast<Connection*>(source);
        if (connection.isClosed) continue;
        const auto happened = events[i].events;
        guarded(connection, [&] {
            if ((happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) &&
                connection.stage == Connection::Stage::reading) {
                readable(connection);
                if (!connection.isClosed && connection.stage == Connection::Stage::reading)
                    shedWaiting(&connection);
            }
            if (!connection.isClosed && connection.hasOutput() &&
                (happened & (EPOLLOUT | EPOLLHUP | EPOLLERR)))
                flush(connection);
            if (!connection.isClosed) watch(connection);
        });
    }
    const auto now = Clock::now();
    if (nextDue_ && *nextDue_ <= now) expire();
    if (acceptPausedUntil_ && *acceptPausedUntil_ <= now) {
        acceptPausedUntil_.reset();
        updateAccepting();
    }
    keepClosed();
}

// The turn's closed connections, with their places in the table, are kept
// for the next ones (up to a point): a busy listener then takes in a
// connection without allocating.
void HTTPServer::keepClosed() {
    for (auto& node : closed_) {
        if (spare_.size() >= keptConnections) break;
        node.mapped()->clear();
        spare_.push_back(std::move(node));
    }
    closed_.clear();
}

// Milliseconds until the earliest deadline or the end of a pause; -1 for
// none.
int HTTPServer::waitTimeout() const {
    std::optional<Clock::time_point> due = nextDue_;
    if (acceptPausedUntil_ && (!due || *acceptPausedUntil_ < *due)) due = acceptPausedUntil_;
    if (!due) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, std::numeric_limits<int>::max()));
}

void HTTPServer::takeMail() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
    std::vector<std::function<void()>> mail;
    {
        std::lock_guard lock(mailMutex_);
        mail.swap(mail_);
    }
    for (auto& work : mail) {
        try {
            work();
        } catch (const std::exception& error) {
            logFailure("word from the main thread failed", error.what());
        } catch (...) {
            logFailure("word from the main thread failed", "an exception of unknown type");
        }
    }
}

void HTTPServer::dropAfterFailure(Connection& connection, const char* what) {
    logFailure("a connection was closed after a failure", what);
    close(connection);
}

void HTTPServer::tellMain(std::function<void()> work) {
    executor_.post(std::move(work));
}

// The listening socket is watched while answers may be taken on and
// accepting is not paused.
void HTTPServer::updateAccepting() {
    const bool wanted = listening_ >= 0 && answering_ < limits_.maxAnswering && !acceptPausedUntil_;
    if (wanted == isAccepting_) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listeningTag;
    if (::epoll_ctl(epoll_, wanted ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listening_, &event) == 0 || !wanted)
        isAccepting_ = wanted;
}

bool HTTPServer::acceptOne() {
    for (;;) {
        const int descriptor = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (pauseError_ != 0) {
                pauseError_ = 0;
                tellMain([] { logInfo(LogCategory::mcp, "MCP listener accepts connections again"); });
            }
            serve(descriptor);
            return true;
        }
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                return false;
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
            // Out of descriptors or memory: a shortage that ends when
            // connections (here or elsewhere in the process) close.
            case EMFILE:
            case ENFILE:
                // A connection still without a whole request gives way, as
                // beyond the waiting cap: a newcomer often brings its request
                // at once.
                if (waiting_.first) {
                    close(*waiting_.first);
                    continue;
                }
                [[fallthrough]];
            case ENOBUFS:
            case ENOMEM:
                pauseAccepting(errno);
                return false;
            default: {
                // A broken socket: it would stay ready and fail again at
                // every turn.
                std::string reason = std::strerror(errno);
                if (isAccepting_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
                isAccepting_ = false;
                listening_ = -1;
                tellMain([link = link_, reason = std::move(reason)] {
                    if (link->server) link->server->failed_(reason);
                });
                return false;
            }
        }
    }
}

// The socket would stay ready and accept fail at once again: it is set aside
// for a moment, the clients waiting in the system's queue meanwhile. Said
// once per shortage, not at every try.
void HTTPServer::pauseAccepting(int error) {
    if (pauseError_ == 0) {
        std::string message = std::string("MCP listener cannot accept for now (") + std::strerror(error) +
                              "); it tries again shortly";
        tellMain([message = std::move(message)] { logError(LogCategory::mcp, message); });
    }
    pauseError_ = error;
    acceptPausedUntil_ =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           std::clamp(limits_.acceptPauseSeconds, 0.001, 60.0)));
    updateAccepting();
}

// A spell lasts while such heads keep coming, less than a minute apart.
// Said on the server's thread: a client refused this way never wakes the
// main thread.
void HTTPServer::headRefused(std::string_view reason) {
    const auto now = Clock::now();
    const bool newSpell = !lastHeadRefusal_ || now - *lastHeadRefusal_ > std::chrono::minutes(1);
    lastHeadRefusal_ = now;
    if (!newSpell) return;
    std::string message = "MCP listener refused a request with ";
    message += reason;
    message += " (431); more such refusals within a minute of each other are not logged";
    logNotice(LogCategory::mcp, message);
}

void HTTPServer::serve(int descriptor) {
    const auto id = nextID_++;
    Connection* taken = nullptr;
    try {
        taken = &takeIn(descriptor, id);
    } catch (const std::exception& error) {
        ::close(descriptor);
        logFailure("a connection could not be taken in", error.what());
        return;
    }
    auto& connection = *taken;
    guarded(connection, [&] {
        waiting_.push(connection);
        // A client usually sends its request as soon as it is connected, so it
        // is often there already, and often answered and closed at once: the
        // clock is read only for a connection that is left waiting.
        readable(connection);
        if (!connection.isClosed) {
            if (connection.stage == Connection::Stage::reading)
                setDeadline(connection, limits_.requestSeconds);
            watch(connection);
        }
        shedWaiting(&connection);
    });
}

Connection& HTTPServer::takeIn(int descriptor, std::uint64_t id) {
    Connection* taken = nullptr;
    if (!spare_.empty()) {
        auto node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = id;
        taken = node.mapped().get();
        taken->reopen(descriptor, id);
        live_.insert(std::move(node));
    } else {
        auto owned = std::make_unique<Connection>(descriptor, id);
        taken = owned.get();
        live_.emplace(id, std::move(owned));
    }
    open_.store(static_cast<int>(live_.size()), std::memory_order_relaxed);
    return *taken;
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
            if (limits_.failAt) limits_.failAt(Step::reading);
            auto parsed =
                connection.reader.appendKeeping(std::string_view(chunk, static_cast<std::size_t>(received)));
            // Counted once read: a read that failed leaves the count as it
            // was, and so what is taken off at the close.
            waitingBytes_ += connection.reader.bufferedBytes() - connection.waitingBytes;
            connection.waitingBytes = connection.reader.bufferedBytes();
            switch (parsed.kind) {
                case HTTPWire::Parsed::Kind::refused:
                    if (parsed.status == 431) headRefused(connection.reader.headRefusalReason());
                    respond(connection, parsed.status, {}, {});
                    return;
                case HTTPWire::Parsed::Kind::request:
                    // The client's input ends with its request, and the
                    // receive took in all there was. (Input beyond the request
                    // may be the start of more still on its way.)
                    if (static_cast<std::size_t>(received) < sizeof chunk &&
                        !connection.reader.receivedBeyondRequest())
                        connection.drainedInTurn = turn_;
                    // A pipelined second request is never read.
                    leaveStage(connection);
                    connection.stage = Connection::Stage::answering;
                    ++answering_;
                    connection.deadline.reset();
                    answerElsewhere(connection);
                    updateAccepting();
                    return;
                case HTTPWire::Parsed::Kind::incomplete:
                    // A request that its head refuses (without the token,
                    // say) is neither invited to send its body nor read on.
                    if (quick_ && !connection.askedOfHead) {
                        if (auto head = connection.reader.awaitingBody()) {
                            connection.askedOfHead = true;
                            if (answeredQuickly(connection, *head)) return;
                        }
                    }
                    if (parsed.expectsContinue && !connection.sentContinue) {
                        connection.sentContinue = true;
                        connection.head.append(HTTPWire::continueAnswer);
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

// The reader's complete request, answered here when the quick handler can
// (from the request as read); else made whole and answered on the main thread.
void HTTPServer::answerElsewhere(Connection& connection) {
    if (quick_ && answeredQuickly(connection, *connection.reader.completed())) return;
    auto request = connection.reader.takeRequest();
    connection.reader.reset();
    tellMain([link = link_, id = connection.id, request = std::move(request)]() mutable {
        if (auto* server = link->server)
            server->scope_.spawnNow(server->answer(id, std::move(request)), "MCP request");
    });
}

bool HTTPServer::answeredQuickly(Connection& connection, const HTTPRequestView& request) {
    std::optional<SharedBodyResponse> quick;
    try {
        quick = quick_(request);
    } catch (const std::exception&) {
        // The main thread's handler answers it, failure or not.
    }
    if (!quick) return false;
    static const HTTPHeaders none;
    connection.reader.reset();
    respond(connection, quick->statusCode, quick->headers ? *quick->headers : none, std::move(quick->before),
            std::move(quick->shared), std::move(quick->after));
    return true;
}

// Writes the whole answer; the connection is closed once it is out.
void HTTPServer::respond(Connection& connection, int status, const HTTPHeaders& headers, std::string before,
                         std::shared_ptr<const std::string> shared, std::string after) {
    if (limits_.failAt) limits_.failAt(Step::answering);
    if (connection.stage == Connection::Stage::reading) {
        // A refusal: answered without a handler, but counted like an answer.
        leaveStage(connection);
        ++answering_;
        connection.reader.reset();
        updateAccepting();
    }
    connection.stage = Connection::Stage::writing;
    // No deadline while the answer is written here; one once it is left to
    // go out over later turns.
    connection.deadline.reset();
    const std::size_t bodySize = before.size() + (shared ? shared->size() : 0) + after.size();
    // Only the head can hold output already (an interim answer not yet out).
    auto& head = connection.head;
    head.erase(0, std::min(connection.sent, head.size()));
    // Room for the usual head with the start of the body, in one allocation.
    head.reserve(head.size() + 160 + before.size());
    HTTPWire::appendResponseHead(head, status, headers, bodySize);
    head += before;
    connection.shared = std::move(shared);
    connection.tail = std::move(after);
    connection.sent = 0;
    flush(connection);
    if (!connection.isClosed && connection.stage == Connection::Stage::writing)
        setDeadline(connection, limits_.writeSeconds);
}

void HTTPServer::flush(Connection& connection) {
    while (connection.hasOutput()) {
        // The pieces not yet out in full, from where the last send stopped.
        iovec pieces[3];
        int count = 0;
        std::size_t skip = connection.sent;
        for (std::string_view piece :
             {std::string_view(connection.head),
              connection.shared ? std::string_view(*connection.shared) : std::string_view(),
              std::string_view(connection.tail)}) {
            if (skip >= piece.size()) {
                skip -= piece.size();
                continue;
            }
            pieces[count].iov_base = const_cast<char*>(piece.data() + skip);
            pieces[count].iov_len = piece.size() - skip;
            ++count;
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const auto n = ::sendmsg(connection.descriptor, &message, MSG_NOSIGNAL);
        if (n > 0) {
            connection.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return close(connection);
    }
    connection.clearOutput();
    if (connection.stage == Connection::Stage::writing) finish(connection);
}

// The answer is out. Closing with unread input would make the system reset
// the connection, and a reset can destroy the answer before the client reads
// it. A client that sent nothing beyond its request (as clients do) is
// closed at once. One that did has its sending side shut and lingers until
// the linger time ends or newer ones push it out, when what came in meanwhile
// is thrown away just before the close. A lingering connection is not
// watched: a client that closes as soon as it has its answer would otherwise
// wake the listener a second time.
void HTTPServer::finish(Connection& connection) {
    // Written in the very turn whose read took in all there was: input could
    // come in during these microseconds as well as just after a look, so the
    // look is spared.
    if (connection.drainedInTurn == turn_) return close(connection);
    char probe[1];
    const auto received = ::recv(connection.descriptor, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
    if (received == 0 || (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return close(connection);
    ::shutdown(connection.descriptor, SHUT_WR);
    leaveStage(connection);
    connection.stage = Connection::Stage::lingering;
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
    const int operation = wanted == 0               ? EPOLL_CTL_DEL
                          : connection.watched == 0 ? EPOLL_CTL_ADD
                                                    : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_, operation, connection.descriptor, &event) != 0 && operation != EPOLL_CTL_DEL) {
        std::string message = std::string("MCP listener cannot watch a connection: ") + std::strerror(errno);
        tellMain([message = std::move(message)] { logError(LogCategory::mcp, message); });
        return close(connection);
    }
    connection.watched = wanted;
}

// Takes the connection out of what its stage counts it in.
void HTTPServer::leaveStage(Connection& connection) {
    if (connection.queue) connection.queue->remove(connection);
    if (connection.stage == Connection::Stage::reading)
        waitingBytes_ -= std::exchange(connection.waitingBytes, 0);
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
    auto node = live_.extract(connection.id);
    try {
        closed_.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        // Never freed rather than freed under a caller that still holds it.
        static_cast<void>(node.mapped().release());
    }
    open_.store(static_cast<int>(live_.size()), std::memory_order_relaxed);
    updateAccepting();
}

void HTTPServer::setDeadline(Connection& connection, double seconds) {
    const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e7)));
    connection.deadline = due;
    if (!nextDue_ || due < *nextDue_) nextDue_ = due;
}

// Closes the connections whose deadline has passed and finds the earliest of
// the others (the one found before may be gone).
void HTTPServer::expire() {
    const auto now = Clock::now();
    std::vector<Connection*> due;
    nextDue_.reset();
    for (auto& [id, connection] : live_) {
        if (!connection->deadline) continue;
        if (*connection->deadline <= now) {
            due.push_back(connection.get());
        } else if (!nextDue_ || *connection->deadline < *nextDue_) {
            nextDue_ = connection->deadline;
        }
    }
    for (auto* connection : due) {
        if (connection->stage == Connection::Stage::lingering) drain(*connection);
        close(*connection);
    }
}

}  // namespace tolvik
