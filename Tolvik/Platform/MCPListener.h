#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TolvikCore/HTTPServer/HTTPServer.h"

class QTcpServer;

namespace tolvik {

class EngineBridge;
class Executor;
class MCPEndpoint;
class EngineFace;

// The local MCP listener: while the MCP or the Raycast integration is on, it
// listens on 127.0.0.1 (never another interface) at the engine's port and
// lets an HTTPServer answer each connection's one request through the request
// handler (the MCP endpoint; what it can answer from published data is
// answered on the server's own thread, see MCPEndpoint::quickAnswer). It
// follows the switches and the port through the engine bridge's signals, and
// tries a taken port again every 10 s. Main thread only.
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
    using RequestHandler = HTTPServer::RequestHandler;

    // The fixed limits; tests shorten the times and the caps.
    struct Limits : HTTPServer::Limits {
        double retrySeconds = 10;
    };

    // The application's listener: answers through an MCPEndpoint made over the
    // same engine and kept for the listener's life.
    MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, QObject* parent = nullptr);
    MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
                QObject* parent = nullptr);
    MCPListener(EngineFace& engine, EngineBridge& bridge, Executor& executor, RequestHandler handler,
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

    EngineFace& engine_;
    EngineBridge& bridge_;
    std::unique_ptr<MCPEndpoint> endpoint_;
    Limits limits_;
    Status status_;
    QTcpServer* server_ = nullptr;
    std::optional<int> listenerPort_;
    bool isStarted_ = false;
    bool reconcilePending_ = false;
    std::unique_ptr<HTTPServer> http_;
};

}  // namespace tolvik
