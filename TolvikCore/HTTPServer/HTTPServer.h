#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/HTTPServer/SharedBodyResponse.h"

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
// wire rules of HTTPWire: reads the request, has it answered, writes the
// answer and closes.
//
// Threads: the sockets are served on the server's own thread, which waits in
// epoll for the listening socket, every connection, its deadlines and word
// from the main thread; nothing of it touches Qt or the engine. A complete
// request is first offered to the quick handler on that thread (answers made
// from data the main thread published, with no engine read); a request it
// leaves is handed to the main thread, where the request handler makes the
// answer, which then goes back to the server's thread to be written. Every
// public member is called on the main thread, and `failed` is told there.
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
// The three caps together stay within the process's descriptor limit, a part
// of it kept for the rest of the application (`fittedToDescriptors`). Should
// descriptors run out all the same, the connection that has waited longest
// for its request gives its descriptor to the newcomer; with none waiting,
// accepting pauses for a moment (newcomers wait in the system's queue
// meanwhile) and then tries again, until it works.
class HTTPServer {
public:
    // Answers one complete request, on the main thread. Several may be in
    // progress at once.
    using RequestHandler = std::function<Task<HTTPResponse>(HTTPRequest)>;
    // Answers a complete request on the server's thread when it can do so
    // without the main thread; nothing leaves the request to the
    // RequestHandler. Called on the server's thread only. It is also asked,
    // once, of a request whose head is read while its body is still to come,
    // seen without its body (absent): an answer then (a refusal that the head
    // decides) goes out at once, and the body is never read.
    using QuickHandler = std::function<std::optional<SharedBodyResponse>(const HTTPRequestView&)>;

    // The two times a connection's work is done.
    enum class Step { reading, answering };

    // The fixed limits; tests shorten them.
    struct Limits {
        // From accept until a whole request (or a refusal) has arrived.
        double requestSeconds = 30;
        // From the answer's first byte until its last has been handed to the
        // system; a client that does not read its answer is cut off.
        double writeSeconds = 30;
        // After an answer to a client that sent more than its request, that
        // input is drained (not read as requests) this long before closing,
        // so the client gets the answer rather than a reset.
        double lingerSeconds = 2;
        // Together well below the 1,024 descriptors a desktop session
        // usually allows a process; lowered to fit a smaller limit.
        int maxWaiting = 256;
        std::size_t maxWaitingBytes = 16'000'000;
        int maxAnswering = 128;
        int maxLingering = 128;
        // How long accepting pauses when the process is out of descriptors
        // (or the system out of memory for sockets).
        double acceptPauseSeconds = 0.25;
        // For tests: called on the server's thread as a connection's bytes
        // are read and as its answer is written; what it throws stands for a
        // failure there, such as running out of memory.
        std::function<void(Step)> failAt;
    };

    // The descriptors kept for the rest of the process: a quarter of the
    // limit, at least this many.
    static constexpr std::size_t keptDescriptors = 64;
    // `limits` with its connection caps lowered where needed so that all
    // connections together hold no more descriptors than `descriptorLimit`
    // leaves once the application's part is kept: half of that for those
    // waiting for their request, a quarter each for those answered and those
    // lingering.
    static Limits fittedToDescriptors(Limits limits, std::size_t descriptorLimit);
    // The process's limit on open descriptors now (its soft limit).
    static std::size_t descriptorLimit();

    // `failed` is told why the listening socket stopped accepting. The caps
    // are fitted to the descriptor limit the process has now.
    HTTPServer(RequestHandler handler, Limits limits, Executor& executor,
               std::function<void(std::string)> failed, QuickHandler quick = {});
    ~HTTPServer();

    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // Accepts on `descriptor`, a listening socket that stays open until
    // stopListening(); the reason it cannot, if so.
    std::optional<std::string> listen(int descriptor);
    // Accepts no more once this returns; accepted connections are still
    // served.
    void stopListening();

    // Connections accepted and not yet closed, lingering ones included.
    int openConnections() const { return open_.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;
    using Connection = httpserver::Connection;
    // What the main thread's callbacks find of the server, which may be gone.
    struct Link {
        HTTPServer* server = nullptr;
    };

    // ---- Main thread ----
    Task<void> answer(std::uint64_t id, HTTPRequest request);
    // Runs `work` on the server's thread and waits until it has run.
    void runOnLoop(std::function<void()> work);
    // Queues `work` for the server's thread; dropped once that has ended.
    void post(std::function<void()> work);

    // ---- The server's thread ----
    void loop();
    void turn();
    void takeMail();
    // False when no connection was taken in.
    bool acceptOne();
    void pauseAccepting(int error);
    // A head refused for its size or its lines, said once per spell.
    void headRefused(std::string_view reason);
    void serve(int descriptor);
    Connection& takeIn(int descriptor, std::uint64_t id);
    void readable(Connection& connection);
    void answerElsewhere(Connection& connection);
    // Whether the quick handler answered `request`, read by `connection`.
    bool answeredQuickly(Connection& connection, const HTTPRequestView& request);
    void respond(Connection& connection, int status, const HTTPHeaders& headers, std::string before,
                 std::shared_ptr<const std::string> shared = {}, std::string after = {});
    void flush(Connection& connection);
    void finish(Connection& connection);
    void drain(Connection& connection);
    void watch(Connection& connection);
    void close(Connection& connection);
    void leaveStage(Connection& connection);
    void shedWaiting(const Connection* keep);
    void updateAccepting();
    void setDeadline(Connection& connection, double seconds);
    void expire();
    void keepClosed();
    int waitTimeout() const;
    void tellMain(std::function<void()> work);
    // Runs a connection's `work`; whatever it throws closes that connection
    // alone, without an answer, and is logged.
    template <typename Work>
    void guarded(Connection& connection, Work&& work);
    void dropAfterFailure(Connection& connection, const char* what);

    RequestHandler handler_;
    QuickHandler quick_;
    Limits limits_;
    Executor& executor_;
    std::function<void(std::string)> failed_;
    std::shared_ptr<Link> link_;
    std::atomic<int> open_{0};

    // Word from the main thread, guarded by the mutex; the event descriptor
    // wakes the server's thread for it.
    std::mutex mailMutex_;
    std::vector<std::function<void()>> mail_;
    bool loopEnded_ = false;
    int wake_ = -1;
    int epoll_ = -1;
    std::thread thread_;

    // The server's thread alone from here on (while it runs).
    bool running_ = true;
    int listening_ = -1;
    bool isAccepting_ = false;
    std::optional<Clock::time_point> acceptPausedUntil_;
    // When the last head was refused for its size or lines.
    std::optional<Clock::time_point> lastHeadRefusal_;
    int pauseError_ = 0;
    std::optional<Clock::time_point> nextDue_;
    using LiveConnections = std::unordered_map<std::uint64_t, std::unique_ptr<Connection>>;
    LiveConnections live_;
    // Closed connections are set aside at the end of the turn, so none is
    // reused or freed while a caller further up still holds it.
    std::vector<LiveConnections::node_type> closed_;
    std::vector<LiveConnections::node_type> spare_;
    httpserver::Queue waiting_;
    // What the waiting connections hold of their unfinished requests.
    std::size_t waitingBytes_ = 0;
    httpserver::Queue lingering_;
    int answering_ = 0;
    std::uint64_t nextID_ = 1;
    // Counts the loop's turns, from 1.
    std::uint64_t turn_ = 0;

    // Main thread. Last, so it dies first: an answer still being made is
    // cancelled and destroyed while the server it reports to is whole.
    Scope scope_;
};

}  // namespace tolvik
