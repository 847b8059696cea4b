#pragma once

#include <QNetworkAccessManager>
#include <chrono>
#include <stdexcept>

#include "TolvikCore/Cloudflare/HTTPTransport.h"

namespace tolvik {

class Executor;

// The network port on Qt's URL loading (QNetworkAccessManager): TLS
// certificates verified, redirects followed only when they are no less safe,
// a request abandoned after `transferTimeout` without data (60 s), any number
// of requests in flight. Every HTTP status comes back as a response; only an
// exchange without an answer throws TransportError. A URL of another scheme
// (file:, data:) answers with status 0, no headers and its bytes.
//
// Thread: main thread; Qt does the I/O on its own threads and the reply
// resumes the caller through `executor`. Ownership: shared by the engine and
// its Cloudflare client.
class URLSessionTransport final : public HTTPTransport {
public:
    struct TransportError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr std::chrono::milliseconds defaultTransferTimeout{60'000};

    explicit URLSessionTransport(Executor& executor,
                                 std::chrono::milliseconds transferTimeout = defaultTransferTimeout);
    ~URLSessionTransport() override;

    Task<HTTPResponse> send(HTTPRequest request) override;

    QNetworkAccessManager& session() { return session_; }

private:
    Executor& executor_;
    std::chrono::milliseconds transferTimeout_;
    QNetworkAccessManager session_;
};

}  // namespace tolvik
