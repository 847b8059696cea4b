#pragma once

#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"

class QSocketNotifier;

namespace tolvik {

class Executor;

namespace httpserver {
struct Connection;

// Connections in the order they joined, for taking out the one that joined
// first; any one leaves in constant time.
struct Queue {
    Connection* first = nullptr;
    Connection* last = nullptr;
    int size = 0;

    void push(Connection& connection);
    void remove(Connection& connection);
};
}  // namespace httpserver

// Serves the connections of a listening socket, one request each, over the
// wire rules of HTTPWire: reads the request, hands it to the handler, writes
// the answer and closes. The listening socket and every connection are
// registered on a single epoll instance that the Qt event loop watches through
// one notifier, and the deadlines are kept by one timer set for the earliest:
// per connection, no Qt object is made and no event is posted. A request that
// is already there at accept, with an answer that is ready at once, is
// answered right there.
//
// What a connection holds is bounded by stage, so that no pattern of clients
// shuts out one that sends a whole request:
// - waiting for its request: at most `maxWaiting`, holding at most
//   `maxWaitingBytes` of unfinished requests together; beyond either, the one
//   that has waited longest is closed (it has sent no whole request in all
//   that time, while a newcomer often has at once);
// - answered or being answered: at most `maxAnswering`; while that many are,
//   nothing is accepted and newcomers wait in the system's queue;
// - lingering after the answer: at most `maxLingering`; beyond, the oldest is
//   closed, its answer being out already.
//
// Main thread only.
class HTTPServer {
public:
    // Answers one complete request. Several may be in progress at once.
    using RequestHandler = std::function<Task<HTTPResponse>(HTTPRequest)>;

    // The fixed limits; tests shorten them.
    struct Limits {
        // From accept until a whole request (or a refusal) has arrived.
        double requestSeconds = 30;
        // From the answer's first byte until its last has been handed to the
        // system; a client that does not read its answer is cut off.
        double writeSeconds = 30;
        // After the answer, input is drained (not read as requests) this long
        // before closing, so a client still sending gets the answer rather
        // than a reset.
        double lingerSeconds = 2;
        // Together well below the 1,024 descriptors a desktop session
        // usually allows a process: running out would stop the listener.
        int maxWaiting = 256;
        std::size_t maxWaitingBytes = 16'000'000;
        int maxAnswering = 128;
        int maxLingering = 128;
    };

    // `failed` is told why the listening socket stopped accepting.
    HTTPServer(RequestHandler handler, Limits limits, Executor& executor, std::function<void(std::string)> failed);
    ~HTTPServer();

    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Accepts on `descriptor`, a listening socket that stays open until
    // stopListening(); the reason it cannot, if so.
    std::optional<std::string> listen(int descriptor);
    // Accepted connections are still served.
    void stopListening();

    // Connections accepted and not yet closed, lingering ones included.
    int openConnections() const { return static_cast<int>(live_.size()); }

private:
    using Clock = std::chrono::steady_clock;
    using Connection = httpserver::Connection;
    struct Busy;

    void ready();
    void acceptWaiting();
    void serve(int descriptor);
    void readable(Connection& connection);
    Task<void> answer(std::uint64_t id, HTTPRequest request);
    void respond(Connection& connection, int status, const HTTPHeaders& headers, std::string_view body);
    void flush(Connection& connection);
    void finish(Connection& connection);
    void drain(Connection& connection);
    void watch(Connection& connection);
    void close(Connection& connection);
    void leaveStage(Connection& connection);
    void shedWaiting(const Connection* keep);
    void updateAccepting();
    void setDeadline(Connection& connection, double seconds);
    void armTimer(Clock::time_point now, Clock::time_point due);
    void expire();

    RequestHandler handler_;
    Limits limits_;
    std::function<void(std::string)> failed_;
    int epoll_ = -1;
    int listening_ = -1;
    bool isAccepting_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer deadlineTimer_;
    Clock::time_point timerDue_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> live_;
    // Closed connections are freed only when the outermost handler returns,
    // so none is freed while a caller further up still holds it.
    std::vector<std::unique_ptr<Connection>> closed_;
    httpserver::Queue waiting_;
    // What the waiting connections hold of their unfinished requests.
    std::size_t waitingBytes_ = 0;
    httpserver::Queue lingering_;
    int answering_ = 0;
    int depth_ = 0;
    std::uint64_t nextID_ = 1;
    // Last, so it dies first: an answer still being made is cancelled and
    // destroyed while the connections it looks for can still be looked up.
    Scope scope_;
};

}  // namespace tolvik
