/*
 * Answers requests from per-key scripts, all guarded by one mutex. send() either takes an answer
 * at once or, when a hold is queued for the key, parks on a CompletionSource that the test
 * completes through the Hold. Either side may come first: `released_` and `waiting_` tell each
 * which it is. Failures travel as exception_ptr values and are thrown only at the end of send().
 */
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvik {

ScriptedTransport::ScriptedTransport(Executor& executor) : executor_(executor) {}

// Keys are compared as plain text, so the same query parameters in another order make a different
// key.
std::string ScriptedTransport::keyOf(std::string_view method, std::string_view url) {
    return std::string(method) + " " + std::string(url);
}

Task<HTTPResponse> ScriptedTransport::send(HTTPRequest request) {
    std::shared_ptr<CompletionSource<Answer>> waiting;
    std::optional<Answer> answer;
    {
        // The answer or the wait is settled under the lock, which is let go before the co_await
        // below; holding it while suspended would block the test's own release().
        std::lock_guard lock(mutex_);
        if (recordsRequests) requests_.push_back(request);
        auto& script = scripts_[keyOf(request.method, request.url.string())];
        // Holds come before any answer and are used up one per request, in the order they were
        // made.
        if (!script.holds.empty()) {
            auto hold = script.holds.front();
            script.holds.pop_front();
            hold->request_ = request;
            // Released before the request came, so it passes without being counted as in flight. A
            // plain release() left no chosen answer, and the script is asked now, on arrival.
            if (hold->released_) {
                answer = hold->chosen_ ? *hold->chosen_ : nextAnswer(request.method, request.url.string());
            } else {
                waiting = CompletionSource<Answer>::create(executor_);
                // Stored under the same lock that deliver() takes, so a release sees either no
                // waiting request or one it can complete.
                hold->waiting_ = waiting;
                maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
            }
        } else {
            answer = nextAnswer(request.method, request.url.string());
        }
    }
    // Nothing of the transport is touched after this point: the test may
    // destroy it while a held request is still suspended.
    if (waiting) answer = co_await waiting->wait();
    // A scripted failure reaches the caller as an exception from awaiting send(), as a failed
    // transfer would.
    if (auto* error = std::get_if<std::exception_ptr>(&*answer)) std::rethrow_exception(*error);
    co_return std::get<HTTPResponse>(std::move(*answer));
}

// Once-answers are used up, while the standing answer and the fallback are copied and stay. The
// fallback also serves a key that has a script but no answer left in it.
ScriptedTransport::Answer ScriptedTransport::nextAnswer(const std::string& method, const std::string& url) {
    auto found = scripts_.find(keyOf(method, url));
    if (found != scripts_.end()) {
        auto& script = found->second;
        if (!script.once.empty()) {
            Answer answer = std::move(script.once.front());
            script.once.pop_front();
            return answer;
        }
        if (script.standing) return *script.standing;
    }
    if (fallback_) return *fallback_;
    ADD_FAILURE() << "ScriptedTransport: no answer scripted for " << method << " " << url;
    // Returned as an answer and not thrown here, because deliver() calls this too: the error then
    // goes to the waiting request and not to the test that called release().
    return std::make_exception_ptr(std::runtime_error("no answer scripted for " + method + " " + url));
}

void ScriptedTransport::respond(std::string_view method, std::string_view url, HTTPResponse response) {
    setStanding(method, url, std::move(response));
}

void ScriptedTransport::respondOnce(std::string_view method, std::string_view url, HTTPResponse response) {
    enqueue(method, url, std::move(response));
}

void ScriptedTransport::setStanding(std::string_view method, std::string_view url, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[keyOf(method, url)].standing = std::move(answer);
}

void ScriptedTransport::enqueue(std::string_view method, std::string_view url, Answer answer) {
    std::lock_guard lock(mutex_);
    scripts_[keyOf(method, url)].once.push_back(std::move(answer));
}

// Holds queued for the key stay, so the next request can still be held.
void ScriptedTransport::clear(std::string_view method, std::string_view url) {
    std::lock_guard lock(mutex_);
    auto& script = scripts_[keyOf(method, url)];
    script.once.clear();
    script.standing.reset();
}

void ScriptedTransport::setFallback(std::optional<HTTPResponse> response) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(response);
}

std::shared_ptr<ScriptedTransport::Hold> ScriptedTransport::hold(std::string_view method,
                                                                 std::string_view url) {
    auto hold = std::make_shared<Hold>();
    // A plain pointer, through which each call on the handle takes the transport's mutex; the
    // transport must therefore outlive the use of its handles.
    hold->transport_ = this;
    hold->method_ = std::string(method);
    hold->url_ = std::string(url);
    std::lock_guard lock(mutex_);
    // The queue shares ownership, so the next request is held even if the test drops its handle.
    scripts_[keyOf(method, url)].holds.push_back(hold);
    return hold;
}

std::vector<HTTPRequest> ScriptedTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<HTTPRequest> ScriptedTransport::requests(std::string_view method, std::string_view url) const {
    std::lock_guard lock(mutex_);
    std::vector<HTTPRequest> matching;
    for (const auto& request : requests_) {
        if (request.method == method && request.url.string() == url) matching.push_back(request);
    }
    return matching;
}

std::size_t ScriptedTransport::requestCount(std::string_view method, std::string_view url) const {
    // requests() takes the mutex itself, and it is not recursive, so it must not be locked here.
    return requests(method, url).size();
}

std::size_t ScriptedTransport::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

std::size_t ScriptedTransport::maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
}

HTTPResponse ScriptedTransport::json(int status, const Json& body, HTTPHeaders headers) {
    headers.emplace("Content-Type", "application/json");
    return HTTPResponse(status, std::move(headers), body.dump());
}

HTTPResponse ScriptedTransport::text(int status, std::string body, HTTPHeaders headers) {
    return HTTPResponse(status, std::move(headers), std::move(body));
}

HTTPResponse ScriptedTransport::envelope(const Json& result, std::optional<Json> resultInfo) {
    Json body = {
        {"success", true}, {"errors", Json::array()}, {"messages", Json::array()}, {"result", result}};
    if (resultInfo) body["result_info"] = *resultInfo;
    return json(200, body);
}

HTTPResponse ScriptedTransport::errorEnvelope(int status, const std::vector<std::string>& messages) {
    Json errors = Json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        errors.push_back({{"code", 1000 + static_cast<int>(i)}, {"message", messages[i]}});
    }
    return json(status,
                {{"success", false}, {"errors", errors}, {"messages", Json::array()}, {"result", nullptr}});
}

bool ScriptedTransport::Hold::isWaiting() const {
    std::lock_guard lock(transport_->mutex_);
    // `waiting_` stays set after the release, so both conditions are needed.
    return waiting_ != nullptr && !released_;
}

bool ScriptedTransport::Hold::isReleased() const {
    std::lock_guard lock(transport_->mutex_);
    return released_;
}

std::optional<HTTPRequest> ScriptedTransport::Hold::request() const {
    std::lock_guard lock(transport_->mutex_);
    return request_;
}

void ScriptedTransport::Hold::release() {
    // nullopt stands for "whatever the script gives", as opposed to an answer chosen by the test.
    deliver(std::nullopt);
}

void ScriptedTransport::Hold::release(HTTPResponse response) {
    deliver(Answer(std::move(response)));
}

void ScriptedTransport::Hold::fail(std::exception_ptr error) {
    deliver(Answer(std::move(error)));
}

// Works in either order with send(): it leaves the answer for a request still to come, or
// completes the one that waits. A second release throws std::logic_error and changes nothing.
void ScriptedTransport::Hold::deliver(std::optional<Answer> answer) {
    std::shared_ptr<CompletionSource<Answer>> waiting;
    Answer delivered;
    {
        std::lock_guard lock(transport_->mutex_);
        if (released_) throw std::logic_error("ScriptedTransport: a hold was released twice");
        released_ = true;
        if (!waiting_) {
            chosen_ = std::move(answer);
            return;
        }
        waiting = waiting_;
        // Taken while the mutex is held, as nextAnswer() requires, so a once-answer goes to one
        // request only.
        delivered = answer ? std::move(*answer) : transport_->nextAnswer(method_, url_);
        --transport_->inFlight_;
    }
    // Completed after the lock is gone, from local copies, so whatever this sets off can use the
    // transport again without meeting a mutex that this thread still holds.
    waiting->setValue(std::move(delivered));
}

}  // namespace tolvik
