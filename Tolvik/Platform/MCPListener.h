#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"

class QTcpServer;

namespace tolvik {

class EngineBridge;
class Executor;
class MCPEndpoint;
class MonitorEngine;

namespace listener {
class Connections;
}  // namespace listener

// The local MCP listener: while the MCP or the Raycast integration is on, it
// listens on 127.0.0.1 (never another interface) at the engine's port, reads
// one request from each connection, hands it to the request handler (the MCP
// endpoint) and writes the answer back with "Connection: close". It follows
// the switches and the port through the engine bridge's signals, and tries a
// taken port again every 10 s. Main thread only.
class MCPListener final : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { running, portInUse, failed, stopped };
        Kind kind = Kind::stopped;
        int port = 0;      // running, portInUse: the configured port
        std::string text;  // failed: why, for the user

        static Status running(int port) { return {Kind::running, port, {}}; }
        static Status portInUse(int port) { return {Kind::portInUse, port, {}}; }
        static Status failed(std::string text) { return {Kind::failed, 0, std::move(text)}; }
        static Status stopped() { return {}; }
        bool operator==(const Status&) const = default;
    };

    // Answers one complete request; the endpoint in the application, a fake in
    // tests. Awaited on the main thread; several may be in progress at once.
    using RequestHandler = std::function<Task<HTTPResponse>(HTTPRequest)>;

    // The fixed limits; tests shorten the times.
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
        double retrySeconds = 10;
        // Connections open at once; the ones beyond are closed at accept.
        int maxConnections = 64;
    };

    static constexpr int lowestPort = 1024;
    static constexpr int highestPort = 65535;

    // The application's listener: answers through an MCPEndpoint made over the
    // same engine and kept for the listener's life.
    MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor, QObject* parent = nullptr);
    MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
                QObject* parent = nullptr);
    MCPListener(MonitorEngine& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
                Limits limits, QObject* parent = nullptr);
    ~MCPListener() override;

    // Once per process, after the engine has started: listens when an
    // integration is on and from then on follows the switches and the port.
    // Later calls do nothing.
    void start();
    bool isStarted() const { return isStarted_; }

    const Status& status() const { return status_; }
    // Connections accepted and not yet closed.
    int openConnections() const;

signals:
    // `status` changed (an equal write tells nobody).
    void statusChanged();

private:
    void trackSettings();
    void scheduleReconcile();
    void reconcile();
    void setStatus(Status status);
    void listenerFailed(std::string reason);
    void scheduleRetry(int port);

    MonitorEngine& engine_;
    EngineBridge& bridge_;
    std::unique_ptr<MCPEndpoint> endpoint_;
    RequestHandler handler_;
    Limits limits_;
    Status status_;
    QTcpServer* server_ = nullptr;
    std::optional<int> listenerPort_;
    bool isStarted_ = false;
    bool reconcilePending_ = false;
    std::unique_ptr<listener::Connections> connections_;
};

}  // namespace tolvik
