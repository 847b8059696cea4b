#pragma once

// Template members of MonitorEngine: the authorized-call wrappers. Included at
// the end of MonitorEngine.h.

namespace tolvik {

template <class T>
Task<T> MonitorEngine::authorizedUserCall(std::string userID, TokenBody<T> body) {
    return authorizedCall<T>(std::move(userID), std::move(body), CallLevel::user);
}

template <class T>
Task<T> MonitorEngine::authorizedCall(std::string userID, TokenBody<T> body, CallLevel level) {
    if (isBackingOff(userID)) throw CloudflareError::rateLimited();
    // The user may sign in again while this call waits; its outcome speaks
    // only for the credential it started with.
    const std::uint64_t generation = credentialGeneration(userID);

    // Runs the body at most twice: once, and once more with a renewed token
    // after Cloudflare refused the first (see refusesCredential). Errors are
    // collected so the bookkeeping awaits happen outside the catch blocks.
    std::optional<detail::Stored<T>> result;
    std::exception_ptr failure;
    std::optional<std::string> rejected;
    std::optional<std::string> lastToken;
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
        failure = nullptr;
        bool retry = false;
        try {
            std::string token = co_await validAccessToken(userID, rejected);
            lastToken = token;
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await body(token);
                    result.emplace();
                } else {
                    result.emplace(co_await body(token));
                }
            } catch (const CloudflareError& error) {
                failure = std::current_exception();
                if (attempt == 0 && refusesCredential(error, level, userID, token)) {
                    retry = true;
                    rejected = token;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!retry) break;
    }

    if (result) {
        if (credentialGeneration(userID) == generation) markActive(userID);
        backoffDelay.erase(userID);
        backoffUntil.erase(userID);
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return std::move(*result);
        }
    }

    std::optional<CloudflareError> cloudflareFailure;
    try {
        std::rethrow_exception(failure);
    } catch (const CloudflareError& error) {
        cloudflareFailure = error;
    } catch (...) {
    }
    if (cloudflareFailure && cloudflareFailure->is(CloudflareError::Kind::rateLimited)) {
        recordRateLimit(userID, cloudflareFailure->retryAfter());
        throw CloudflareError::rateLimited(cloudflareFailure->retryAfter());
    }
    if (cloudflareFailure && cloudflareFailure->isAuthenticationError() && level == CallLevel::account) {
        // A token Cloudflare has just issued is refused as well: the account's
        // resource is closed to this user, the credential itself is fine. That
        // token is not renewed for such a refusal again.
        if (rejected && lastToken && *lastToken != *rejected) permissionRefusedToken[userID] = *lastToken;
        std::rethrow_exception(failure);
    }
    if (cloudflareFailure && (cloudflareFailure->is(CloudflareError::Kind::unauthorized) ||
                              cloudflareFailure->isAuthenticationError())) {
        if (credentialGeneration(userID) == generation) co_await markNeedsReauthorization(userID);
        throw CloudflareError::unauthorized();
    }
    std::rethrow_exception(failure);
}

template <class T>
Task<T> MonitorEngine::authorizedAccountCall(std::string accountID, TokenBody<T> body) {
    std::vector<std::string> candidates;
    for (const auto& account : accounts()) {
        if (account.id != accountID) continue;
        candidates.push_back(account.ownerUserID);
        for (const auto& other : account.alsoAccessibleVia) candidates.push_back(other);
        break;
    }
    if (candidates.empty()) throw CloudflareError::unauthorized();

    for (const auto& candidate : candidates) {
        // Statuses are read afresh: an earlier candidate's failure may have
        // changed them while this call waited.
        auto status = userStatus.find(candidate);
        if (status != userStatus.end() && status->second == User::Status::needsReauthorization) continue;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await authorizedCall<T>(candidate, body, CallLevel::account);
                co_return;
            } else {
                co_return co_await authorizedCall<T>(candidate, body, CallLevel::account);
            }
        } catch (const CloudflareError& error) {
            // The user wrapper has marked this candidate; try the next one.
            if (!error.is(CloudflareError::Kind::unauthorized)) throw;
        }
    }
    throw CloudflareError::unauthorized();
}

}  // namespace tolvik
