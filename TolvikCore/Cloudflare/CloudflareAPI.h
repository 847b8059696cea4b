#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/AnswerReadingLog.h"
#include "TolvikCore/Cloudflare/CloudflareEnvelope.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Url.h"

namespace tolvik {

// The client of Cloudflare's REST API (client v4), also the channel of the
// GraphQL analytics requests. A small value: copies share the transport, the
// hook and the reading log. It never retries or delays, and logs only what its
// callers report of reading an answer; every failure is a CloudflareError.
//
//   CloudflareAPI api(transport, hook);
//   auto envelope = co_await api.get<std::vector<ScriptRecord>>(
//       {"accounts", accountID, "workers", "scripts"}, {}, token);
//
// Paths are lists of segments. Each segment is percent-encoded as exactly one
// path segment, and an empty segment, "." or ".." is refused with
// CloudflareError::transport before anything is sent (no hook call): account
// ids, script names and Build ids come from outside (a Build id even from a
// local agent) and must never steer an authorized request to another path.
class CloudflareAPI {
public:
    template <class T>
    using Envelope = CloudflareEnvelope<T>;

    using PathSegments = std::vector<std::string>;
    // Name and value pairs, sent in this order.
    using Query = std::vector<std::pair<std::string, std::string>>;
    // Sees every request handed to send(), once, before the transport does
    // (also when the send then fails). Must be callable from any thread.
    using RequestHook = std::function<void(const HTTPRequest&)>;

    std::shared_ptr<HTTPTransport> transport;
    RequestHook onRequest;
    // Where REST paths and "graphql" are appended.
    Url baseURL;
    // Where callers say what decoding an answer let pass (an envelope's
    // notes), once per endpoint at warning level: see AnswerReadingLog.
    std::shared_ptr<AnswerReadingLog> readingLog = std::make_shared<AnswerReadingLog>();

    explicit CloudflareAPI(std::shared_ptr<HTTPTransport> transport, RequestHook onRequest = {},
                           Url baseURL = defaultBaseURL());

    // "https://<build's Cloudflare API host>/client/v4", made once.
    static const Url& defaultBaseURL();
    // The application's base: the environment variable TOLVIK_CLOUDFLARE_API_BASE
    // when endpointOverride accepts it (runs against a local stand-in for
    // Cloudflare: https, or http to this machine only), otherwise defaultBaseURL().
    static Url configuredBaseURL();

    // baseURL extended by the segments, then "?query" when the query is not
    // empty. Query names and values are encoded as query values, a comma kept
    // as it is. Throws CloudflareError::transport for a refused segment.
    Url url(const PathSegments& path, const Query& query = {}) const;

    // Calls the hook, then the transport. 429 throws rateLimited (seconds from
    // the first Retry-After header in any letter case, see retryAfterSeconds),
    // 401 throws unauthorized; every other answer is returned unchanged. A
    // CloudflareError from the transport passes through, as does cancellation;
    // any other failure becomes transport(its description).
    Task<HTTPResponse> send(HTTPRequest request) const;

    // GET of a REST path with "Authorization: Bearer <token>" and
    // "Accept: application/json", sent through send() and judged by decodeEnvelope.
    template <class T>
    Task<Envelope<T>> get(PathSegments path, Query query, std::string accessToken) const {
        return getEnvelope<T>(*this, std::move(path), std::move(query), std::move(accessToken));
    }

    // The GET that get() sends (for inline requests built the same way).
    HTTPRequest getRequest(const PathSegments& path, const Query& query,
                           const std::string& accessToken) const;

    // Judges a REST answer: a body that decodes and says success with a 2xx
    // status is returned (its result may be absent). Otherwise: an undecodable
    // body gives api(status) without messages outside 2xx and decoding(reason)
    // inside; a decodable one gives api(status, messages of "errors").
    //
    // Results with a readFromText (the lists a poll reads again and again) are
    // read straight from the text; what that reader is not sure of goes the
    // general way, so both give the same envelope or the same error. Only
    // the general way lets anything pass (see decodeEnvelopeThroughDocument):
    // the direct reader takes only answers it reads whole.
    template <class T>
    static Envelope<T> decodeEnvelope(const HTTPResponse& response) {
        if constexpr (requires(JsonReader & reader, T & result) { readFromText(reader, result); }) {
            if (auto envelope = readEnvelopeText<T>(response.body))
                return judged(response.status, std::move(*envelope));
        }
        return decodeEnvelopeThroughDocument<T>(response);
    }

    // The general way, for every result type: the text parsed into a
    // document, its keys converted to camelCase, then the result's from_json.
    // It is the lenient one: text in strings that is not UTF-8 reads as
    // U+FFFD, and records that opted in (LeftOutWhenUnreadable) are left out
    // of their lists when they cannot be read; the envelope's notes say so.
    template <class T>
    static Envelope<T> decodeEnvelopeThroughDocument(const HTTPResponse& response) {
        std::optional<Envelope<T>> envelope;
        std::string failure;
        DecodingNotes notes;
        try {
            CollectDecodingNotes collect(notes);
            Json document = convertKeysFromSnakeCase(parseJson(response.body, InvalidUTF8::replace));
            envelope = decodeEnvelopeDocument<T>(document);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!envelope) throw undecodableAnswer(response.status, std::move(failure));
        envelope->notes = std::move(notes);
        return judged(response.status, std::move(*envelope));
    }

    // Cloudflare's timestamps: ISO 8601 internet date-time ("Z" or "+hh:mm";
    // "t" and "z" in lower case too) with any number of fraction digits.
    // nullopt when the text is not one.
    static std::optional<Date> parseDate(std::string_view text);
    // The date rule of every Cloudflare decoder: a JSON string read with
    // parseDate. Throws DecodingError "Unrecognized date: <text>", or a type
    // mismatch for a value that is not a string.
    static Date decodeDate(const Json& value);

    // A Retry-After value: only a finite, non-negative decimal number of
    // seconds ("120", "1.5", "0", "2e1") counts; an HTTP date, a sign, leading
    // or trailing characters, hex, "nan", "inf" and overflowing numbers do not.
    static std::optional<double> retryAfterSeconds(std::string_view text);

    static bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

private:
    template <class T>
    static Envelope<T> judged(int status, Envelope<T> envelope) {
        if (!envelope.success || !isSuccessStatus(status)) throw rejectedAnswer(status, envelope.errors);
        return envelope;
    }

    template <class T>
    static Envelope<T> decodeEnvelopeDocument(const Json& document) {
        Envelope<T> envelope;
        from_json(document, envelope);
        return envelope;
    }

    static CloudflareError undecodableAnswer(int status, std::string failure);
    static CloudflareError rejectedAnswer(
        int status, const std::optional<std::vector<CloudflareEnvelopeMessage>>& errors);

    // Coroutines take their client by value so a temporary client (or one that
    // goes away while the request is in flight) leaves nothing dangling.
    static Task<HTTPResponse> sendRequest(std::shared_ptr<HTTPTransport> transport, RequestHook onRequest,
                                          HTTPRequest request);

    template <class T>
    static Task<Envelope<T>> getEnvelope(CloudflareAPI api, PathSegments path, Query query,
                                         std::string accessToken) {
        HTTPRequest request = api.getRequest(path, query, accessToken);
        HTTPResponse response = co_await api.send(std::move(request));
        co_return decodeEnvelope<T>(response);
    }
};

}  // namespace tolvik
