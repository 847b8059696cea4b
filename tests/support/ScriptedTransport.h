#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "TolvikCore/Async/CompletionSource.h"
#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// A fake HTTPTransport that answers from a script keyed by method and full URL
// text (query included), records every request it is sent, and can hold an
// answer back until the test releases it.
//
//   ManualExecutor executor;
//   auto transport = std::make_shared<ScriptedTransport>(executor);
//   transport->respond("GET", "https://api.test/client/v4/user", ScriptedTransport::envelope({{"id",
//   "u1"}})); transport->respondOnce("GET", url, ScriptedTransport::json(429, {}, {{"Retry-After", "30"}}));
//   transport->failOnce("GET", url, std::runtime_error("offline"));
//
// Per key, queued once-answers are used first (in order), then the standing
// answer from respond()/fail(). A request with no answer fails the running test
// (ADD_FAILURE) and throws, unless setFallback() gave an answer for everything
// unscripted.
//
// Holding: hold() returns a handle for the *next* request to the key. That
// request waits until the test calls release() (the key's script as it is at
// release time), release(response) or fail(error); the awaiting coroutine then
// resumes through the executor, so run it (runUntilIdle/advance) afterwards.
// Releasing before the request arrives lets it through at once. Use several
// hold() calls to hold several requests; inFlight() counts the waiting ones.
class ScriptedTransport final : public HTTPTransport {
public:
    using Answer = std::variant<HTTPResponse, std::exception_ptr>;

    class Hold {
    public:
        // The request arrived and waits for its answer.
        bool isWaiting() const;
        bool isReleased() const;
        // The held request, once it arrived.
        std::optional<HTTPRequest> request() const;

        void release();
        void release(HTTPResponse response);
        template <class E>
        void fail(E error) {
            fail(std::make_exception_ptr(std::move(error)));
        }
        void fail(std::exception_ptr error);

    private:
        friend class ScriptedTransport;
        void deliver(std::optional<Answer> answer);

        ScriptedTransport* transport_ = nullptr;
        std::string method_;
        std::string url_;
        bool released_ = false;
        std::optional<Answer> chosen_;
        std::optional<HTTPRequest> request_;
        std::shared_ptr<CompletionSource<Answer>> waiting_;
    };

    explicit ScriptedTransport(Executor& executor);

    Task<HTTPResponse> send(HTTPRequest request) override;

    // The standing answer for every request to the key (replaces the previous one).
    void respond(std::string_view method, std::string_view url, HTTPResponse response);
    // A one-time answer, queued behind earlier one-time answers of the key.
    void respondOnce(std::string_view method, std::string_view url, HTTPResponse response);
    // Throws `error` from send() for every (or the next) request to the key.
    template <class E>
    void fail(std::string_view method, std::string_view url, E error) {
        setStanding(method, url, std::make_exception_ptr(std::move(error)));
    }
    template <class E>
    void failOnce(std::string_view method, std::string_view url, E error) {
        enqueue(method, url, std::make_exception_ptr(std::move(error)));
    }
    // Forgets every answer (standing and queued) of the key.
    void clear(std::string_view method, std::string_view url);
    // The answer for requests nobody scripted; nullopt (the default) makes them
    // fail the test.
    void setFallback(std::optional<HTTPResponse> response);

    std::shared_ptr<Hold> hold(std::string_view method, std::string_view url);

    // Every request received, in arrival order (none while recordsRequests is
    // off: a long benchmark would otherwise keep millions).
    std::vector<HTTPRequest> requests() const;
    std::vector<HTTPRequest> requests(std::string_view method, std::string_view url) const;
    std::size_t requestCount(std::string_view method, std::string_view url) const;
    // Requests waiting on a hold.
    std::size_t inFlight() const;
    // The largest number of requests that were waiting on holds at the same time.
    std::size_t maxInFlight() const;

    // Answer builders.
    static HTTPResponse json(int status, const Json& body, HTTPHeaders headers = {});
    static HTTPResponse text(int status, std::string body, HTTPHeaders headers = {});
    // 200 with {"success": true, "errors": [], "messages": [], "result": result}
    // and "result_info" when given.
    static HTTPResponse envelope(const Json& result, std::optional<Json> resultInfo = std::nullopt);
    // `status` with {"success": false, "errors": [{"code": 1000 + i, "message": m}...], "result": null}.
    static HTTPResponse errorEnvelope(int status, const std::vector<std::string>& messages);

    bool recordsRequests = true;

private:
    struct Script {
        std::deque<Answer> once;
        std::optional<Answer> standing;
        std::deque<std::shared_ptr<Hold>> holds;
    };
    static std::string keyOf(std::string_view method, std::string_view url);
    void setStanding(std::string_view method, std::string_view url, Answer answer);
    void enqueue(std::string_view method, std::string_view url, Answer answer);
    // Takes the next answer of the key; mutex_ must be held.
    Answer nextAnswer(const std::string& method, const std::string& url);

    Executor& executor_;
    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::optional<HTTPResponse> fallback_;
    std::vector<HTTPRequest> requests_;
    std::size_t inFlight_ = 0;
    std::size_t maxInFlight_ = 0;
};

}  // namespace tolvik
