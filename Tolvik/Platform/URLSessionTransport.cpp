#include "Tolvik/Platform/URLSessionTransport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "TolvikCore/Async/CompletionSource.h"

namespace tolvik {

namespace {

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string text(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Errors that Qt reports for an answer that did arrive whole: the HTTP 4xx
// (content) and 5xx (server) families, and the protocol error Qt gives 400
// and 418 (a token endpoint's "invalid_grant" comes as a 400). Anything else
// means there is no complete answer, even when a status line came before the
// failure.
bool isHTTPStatusError(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError || (error >= 201 && error <= 299) ||
           error == QNetworkReply::ProtocolInvalidOperationError || (error >= 401 && error <= 499);
}

HTTPResponse responseOf(QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply.readAll();
    const QString scheme = reply.url().scheme().toLower();
    if (scheme != "http" && scheme != "https") {
        if (reply.error() != QNetworkReply::NoError)
            throw URLSessionTransport::TransportError(reply.errorString().toStdString());
        return HTTPResponse(0, {}, text(body));
    }
    if (!status.isValid() || !isHTTPStatusError(reply.error()))
        throw URLSessionTransport::TransportError(reply.errorString().toStdString());
    HTTPHeaders headers;
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
        auto [entry, inserted] = headers.emplace(text(name), text(value));
        // Repeated fields are one field whose values are joined by commas.
        if (!inserted) entry->second += ", " + text(value);
    }
    return HTTPResponse(status.toInt(), std::move(headers), text(body));
}

}  // namespace

URLSessionTransport::URLSessionTransport(Executor& executor, std::chrono::milliseconds transferTimeout)
    : executor_(executor), transferTimeout_(transferTimeout) {}

URLSessionTransport::~URLSessionTransport() = default;

Task<HTTPResponse> URLSessionTransport::send(HTTPRequest request) {
    auto answer = CompletionSource<HTTPResponse>::create(executor_);

    QNetworkRequest networkRequest(QUrl(QString::fromStdString(request.url.string()), QUrl::StrictMode));
    networkRequest.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(bytes(name), bytes(value));

    const QString scheme = networkRequest.url().scheme().toLower();
    QNetworkReply* reply = nullptr;
    if (scheme != "http" && scheme != "https")
        reply = session_.get(networkRequest);  // only HTTP knows methods; file: and data: are read
    else if (request.body)
        reply = session_.sendCustomRequest(networkRequest, bytes(request.method), bytes(*request.body));
    else
        reply = session_.sendCustomRequest(networkRequest, bytes(request.method));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, answer] {
        try {
            answer->setValue(responseOf(*reply));
        } catch (...) {
            answer->setException(std::current_exception());
        }
        reply->deleteLater();
    });
    co_return co_await answer->wait();
}

}  // namespace tolvik
