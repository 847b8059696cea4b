#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "CountingAllocator.h"
#include "HeadShapes.h"
#include "ListenerClient.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/QtExecutor.h"
#include "TolvikCore/Async/CompletionSource.h"
#include "TolvikCore/HTTPServer/HTTPWire.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

using Status = MCPListener::Status;

// Stands in for the MCP endpoint: records each request and answers with what
// it saw, at once or when the test releases the answer.
class FakeEndpoint {
public:
    explicit FakeEndpoint(Executor& executor) : executor_(executor) {}

    MCPListener::RequestHandler handler() {
        return [this](HTTPRequest request) { return handle(std::move(request)); };
    }

    bool holdAnswers = false;
    std::size_t answerBodySize = 0;  // when set, a body of this many bytes
    std::vector<HTTPRequest> requests;
    // Answers being held back, in the order their requests came.
    std::vector<std::pair<std::shared_ptr<CompletionSource<HTTPResponse>>, HTTPRequest>> held;

    static HTTPResponse answerFor(const HTTPRequest& request) {
        // Its own length and connection headers, wrong on purpose.
        return HTTPResponse(
            200, {{"Content-Type", "text/plain"}, {"content-length", "999"}, {"Connection", "keep-alive"}},
            request.method + " " + request.url.string() + " " + request.body.value_or("-"));
    }

    void release(std::size_t index) { held.at(index).first->setValue(answerFor(held.at(index).second)); }

private:
    Task<HTTPResponse> handle(HTTPRequest request) {
        requests.push_back(request);
        if (answerBodySize > 0) co_return HTTPResponse(200, {}, std::string(answerBodySize, 'x'));
        if (!holdAnswers) co_return answerFor(request);
        auto source = CompletionSource<HTTPResponse>::create(executor_);
        held.emplace_back(source, request);
        co_return co_await source->wait();
    }

    Executor& executor_;
};

// The main thread's executor, counting what the listener's thread hands it.
class CountingExecutor final : public Executor {
public:
    void post(std::function<void()> fn) override {
        ++posts;
        inner.post(std::move(fn));
    }
    TimerID after(double seconds, std::function<void()> fn) override {
        return inner.after(seconds, std::move(fn));
    }
    void cancelTimer(TimerID id) override { inner.cancelTimer(id); }
    Date now() const override { return inner.now(); }

    std::atomic<int> posts{0};
    QtExecutor inner;
};

MCPListener::Limits shortLimits(double requestSeconds = 0.5) {
    MCPListener::Limits limits;
    limits.requestSeconds = requestSeconds;
    limits.writeSeconds = 0.5;
    limits.lingerSeconds = 0.3;
    limits.retrySeconds = 0.3;
    limits.maxWaiting = 4;
    limits.maxAnswering = 4;
    limits.maxLingering = 4;
    return limits;
}

// The listener on a real loopback port, over an engine on fakes.
struct Rig {
    explicit Rig(MCPListener::Limits limits = shortLimits())
        : listener(app.engine(), app.bridge, executor, endpoint.handler(), limits) {}

    void serve(int onPort) {
        QVERIFY(app.engine().setMCPPort(onPort));
        app.engine().setMCPEnabled(true);
    }

    bool waitForStatus(const Status& wanted, int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (listener.status() != wanted && timer.elapsed() < timeoutMs) pumpEvents(2);
        return listener.status() == wanted;
    }

    // Started and switched on at the rig's port: whether it is running there.
    bool startServing() {
        listener.start();
        serve(port);
        return waitForStatus(Status::running(port));
    }

    AppFixture app;
    QtExecutor executor;
    FakeEndpoint endpoint{executor};
    MCPListener listener;
    int port = freeLoopbackPort();
};

// The application's listener, answering through its MCP endpoint, serving
// on a real loopback port; the executor counts what the listener's thread
// hands the main thread.
struct EndpointRig {
    EndpointRig() : listener(app.engine(), app.bridge, executor) {}

    bool startServing() {
        if (!app.engine().setMCPPort(port)) return false;
        app.engine().setMCPEnabled(true);
        listener.start();
        return listener.status() == Status::running(port);
    }
    std::string token() { return *app.engine().mcpToken(); }

    AppFixture app;
    CountingExecutor executor;
    MCPListener listener;
    int port = freeLoopbackPort();
};

// This process's socket listening on 127.0.0.1:`port`; -1 for none.
int listeningDescriptor(int port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listens = 0;
        socklen_t size = sizeof listens;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listens, &size) == 0 && listens) return fd;
    }
    return -1;
}

bool accepts(int port, const char* host = "127.0.0.1") {
    LoopbackClient client(port, host);
    return client.connected();
}

const std::string postTwoBytes = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
const std::string answerToPostTwoBytes =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 28\r\nConnection: close\r\n\r\n"
    "POST http://127.0.0.1/mcp {}";

}  // namespace

class ListenerLoopbackTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheSwitchesAndThePort() {
        Rig rig;
        QSignalSpy changes(&rig.listener, &MCPListener::statusChanged);
        rig.listener.start();
        QCOMPARE(rig.listener.status(), Status::stopped());
        QVERIFY(!accepts(rig.port));

        rig.serve(rig.port);
        QVERIFY(rig.waitForStatus(Status::running(rig.port)));
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(1));
        QCOMPARE(rig.endpoint.requests[0].headers.at("Host"), std::string("127.0.0.1"));
        // Bound to 127.0.0.1 alone, not to every loopback address.
        QVERIFY(!accepts(rig.port, "127.0.0.2"));

        // Handing serving over from one integration to the other keeps the
        // listener and a request in progress on it.
        rig.endpoint.holdAnswers = true;
        LoopbackClient inProgress(rig.port);
        QVERIFY(inProgress.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(1));
        rig.app.engine().setRaycastEnabled(true);
        rig.app.engine().setMCPEnabled(false);
        pumpEvents(50);
        QCOMPARE(rig.listener.status(), Status::running(rig.port));
        rig.endpoint.release(0);
        QVERIFY(inProgress.waitUntilClosed());
        QCOMPARE(inProgress.received(), answerToPostTwoBytes);
        rig.endpoint.holdAnswers = false;

        // A new port: the old one is let go.
        const int newPort = freeLoopbackPort();
        QVERIFY(rig.app.engine().setMCPPort(newPort));
        QVERIFY(rig.waitForStatus(Status::running(newPort)));
        QVERIFY(!accepts(rig.port));
        QCOMPARE(roundTrip(newPort, postTwoBytes), answerToPostTwoBytes);

        // Both off: stopped, but a connection accepted before is still answered.
        rig.endpoint.holdAnswers = true;
        LoopbackClient accepted(newPort);
        QVERIFY(accepted.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(2));
        rig.app.engine().setRaycastEnabled(false);
        QVERIFY(rig.waitForStatus(Status::stopped()));
        QVERIFY(!accepts(newPort));
        rig.endpoint.release(1);
        QVERIFY(accepted.waitUntilClosed());
        QVERIFY(accepted.received().starts_with("HTTP/1.1 200 OK\r\n"));

        // Every status was told once, in order.
        QCOMPARE(changes.count(), 3);  // running(port), running(newPort), stopped
    }

    void startTwiceStartsOnce() {
        Rig rig;
        rig.serve(rig.port);
        QSignalSpy changes(&rig.listener, &MCPListener::statusChanged);
        rig.listener.start();
        rig.listener.start();
        QVERIFY(rig.listener.isStarted());
        QCOMPARE(rig.listener.status(), Status::running(rig.port));
        QCOMPARE(changes.count(), 1);
        QVERIFY(rig.app.engine().setMCPPort(freeLoopbackPort()));
        pumpEvents(50);
        QCOMPARE(changes.count(), 2);
    }

    // A port the engine never offers (an old or edited stored state): the
    // listener reports it and binds nothing, never a port the system picks.
    void portsOutsideTheRangeFail_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("zero") << 0;
        QTest::newRow("system port") << 80;
        QTest::newRow("just below") << 1023;
        QTest::newRow("too large") << 65536;
        QTest::newRow("negative") << -1;
    }

    void portsOutsideTheRangeFail() {
        QFETCH(int, port);
        Rig rig;
        seed(rig.app.engine()).persisted().mcpEnabled = true;
        seed(rig.app.engine()).persisted().mcpPort = port;
        seed(rig.app.engine()).applyPersistedSettings();
        ScopedLogCapture log;
        rig.listener.start();
        QCOMPARE(rig.listener.status(), Status::failed("Invalid port " + std::to_string(port)));
        QVERIFY(log.entries().empty());
        // Nothing was retried or bound meanwhile.
        pumpEvents(400);
        QCOMPARE(rig.listener.status(), Status::failed("Invalid port " + std::to_string(port)));
        if (port > 0 && port < 65536) QCOMPARE(listeningDescriptor(port), -1);
    }

    void statusTextIsTranslated() {
        applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
        Rig rig;
        seed(rig.app.engine()).persisted().mcpEnabled = true;
        seed(rig.app.engine()).persisted().mcpPort = 0;
        seed(rig.app.engine()).applyPersistedSettings();
        rig.listener.start();
        const auto status = rig.listener.status();
        applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
        QCOMPARE(QString::fromStdString(status.text), QString::fromUtf8("端口 0 无效"));
    }

    void takenPortIsRetriedUntilFree() {
        Rig rig;
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, static_cast<quint16>(rig.port)));
        rig.listener.start();
        rig.serve(rig.port);
        QVERIFY(rig.waitForStatus(Status::portInUse(rig.port)));
        // Two retry periods later it is still taken, and still reported so.
        pumpEvents(700);
        QCOMPARE(rig.listener.status(), Status::portInUse(rig.port));
        other.close();
        QVERIFY(rig.waitForStatus(Status::running(rig.port), 1500));
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
    }

    void pendingRetryForAnOldPortDoesNothing() {
        Rig rig;
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, static_cast<quint16>(rig.port)));
        rig.listener.start();
        rig.serve(rig.port);
        QVERIFY(rig.waitForStatus(Status::portInUse(rig.port)));

        const int newPort = freeLoopbackPort();
        QVERIFY(rig.app.engine().setMCPPort(newPort));
        QVERIFY(rig.waitForStatus(Status::running(newPort)));
        other.close();
        pumpEvents(700);
        QCOMPARE(rig.listener.status(), Status::running(newPort));
        QVERIFY(!accepts(rig.port));

        // Switched off while the port is taken: the retry finds nothing to do.
        QVERIFY(other.listen(QHostAddress::LocalHost, static_cast<quint16>(rig.port)));
        QVERIFY(rig.app.engine().setMCPPort(rig.port));
        QVERIFY(rig.waitForStatus(Status::portInUse(rig.port)));
        rig.app.engine().setMCPEnabled(false);
        QVERIFY(rig.waitForStatus(Status::stopped()));
        other.close();
        pumpEvents(700);
        QCOMPARE(rig.listener.status(), Status::stopped());
        QVERIFY(!accepts(rig.port));
    }

    // Running out of descriptors is a shortage, not a failure: the listener
    // keeps running, says so once, and a client that waited meanwhile is
    // answered once descriptors are free again, without any change of the
    // settings.
    void outOfDescriptorsPausesAcceptingAndRecovers() {
        Rig rig;
        QVERIFY(rig.startServing());
        ScopedLogCapture log;

        // The client takes the last descriptor the process may have, so the
        // listener has none for it.
        const int lowestFree = ::dup(0);
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit none = limit;
        none.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        ::close(lowestFree);
        LoopbackClient waiting(rig.port);
        QVERIFY(waiting.connected());
        QVERIFY(waiting.send(postTwoBytes));
        // Several pauses long: accepting is tried again and again meanwhile.
        pumpEvents(800);
        const bool waited = !waiting.poll() && waiting.received().empty();
        const auto status = rig.listener.status();
        ::setrlimit(RLIMIT_NOFILE, &limit);
        QVERIFY(waited);
        QCOMPARE(status, Status::running(rig.port));

        QVERIFY(waiting.waitUntilClosed());
        QCOMPARE(waiting.received(), answerToPostTwoBytes);
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
        QCOMPARE(rig.listener.status(), Status::running(rig.port));
        QTRY_COMPARE(log.entries().size(), std::size_t(2));
        const auto entries = log.entries();
        QCOMPARE(entries[0].level, LogLevel::error);
        QCOMPARE(entries[0].category, std::string(LogCategory::mcp));
        QCOMPARE(entries[0].message, std::string("MCP listener cannot accept for now (") +
                                         std::strerror(EMFILE) + "); it tries again shortly");
        QCOMPARE(entries[1].message, std::string("MCP listener accepts connections again"));
    }

    // Under a low descriptor limit the connection caps shrink to fit it, so
    // hundreds of idle connections (from another process, whose descriptors
    // do not count here) never lock out a client with a whole request:
    // they give way, oldest first, while this process has descriptors left.
    void idleConnectionsDoNotLockClientsOutUnderALowDescriptorLimit() {
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit low = limit;
        low.rlim_cur = static_cast<rlim_t>(std::max(128, lowestFree + 64));
        if (low.rlim_cur > limit.rlim_cur) QSKIP("this process's descriptors leave no low limit to test");
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        struct Restore {
            rlimit limit;
            ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
        } restore{limit};

        MCPListener::Limits limits;
        limits.requestSeconds = 30;
        Rig rig(limits);
        QVERIFY(rig.startServing());

        // The idle clients: 300 connections that send nothing until told to
        // go. Only system calls in the child, as after a fork of a process
        // with threads.
        constexpr int idleCount = 300;
        int ready[2], go[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(go), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(rig.port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int connected = 0;
            for (int i = 0; i < idleCount; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    ++connected;
            }
            const char done = connected == idleCount ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &done, 1));
            char byte;
            static_cast<void>(::read(go[0], &byte, 1));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        // The child goes when its pipe closes, whatever this test finds.
        struct Release {
            int go;
            pid_t child;
            ~Release() {
                ::close(go);
                ::waitpid(child, nullptr, 0);
            }
        } release{go[1], child};
        char done = 0;
        QCOMPARE(::read(ready[0], &done, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(done, 'y');

        int answered = 0;
        for (int i = 0; i < 10; ++i)
            answered += int(roundTrip(rig.port, postTwoBytes) == answerToPostTwoBytes);
        QCOMPARE(answered, 10);
    }

    // The listening socket failing while it runs drops the listener, says
    // so, logs it once and is not retried until the settings change. The
    // failure is real: the socket is shut under the listener, and accepting
    // on it fails for good.
    void runningListenerFailureIsReported() {
        Rig rig;
        QVERIFY(rig.startServing());
        ScopedLogCapture log;

        const int listening = listeningDescriptor(rig.port);
        QVERIFY(listening >= 0);
        QCOMPARE(::shutdown(listening, SHUT_RD), 0);
        const bool failed = rig.waitForStatus(Status::failed(std::strerror(EINVAL)));
        QVERIFY2(failed, rig.listener.status().text.c_str());

        const auto entries = log.entries();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].level, LogLevel::error);
        QCOMPARE(entries[0].category, std::string(LogCategory::mcp));
        QCOMPARE(entries[0].message, "MCP listener on port " + std::to_string(rig.port) +
                                         " failed: " + rig.listener.status().text);
        pumpEvents(400);
        QCOMPARE(rig.listener.status().kind, Status::Kind::failed);
        QVERIFY(!accepts(rig.port));

        // The next change of the settings tries again.
        const int newPort = freeLoopbackPort();
        QVERIFY(rig.app.engine().setMCPPort(newPort));
        QVERIFY(rig.waitForStatus(Status::running(newPort)));
        QCOMPARE(roundTrip(newPort, postTwoBytes), answerToPostTwoBytes);
    }

    // An idle client and a trickling one are cut off at the request deadline,
    // without a byte of answer, while other clients are served meanwhile.
    void slowAndIdleClientsAreClosedAtTheDeadline() {
        Rig rig(shortLimits(1.0));
        QVERIFY(rig.startServing());

        QElapsedTimer sinceAccept;
        sinceAccept.start();
        LoopbackClient idle(rig.port);
        LoopbackClient slow(rig.port);
        std::size_t sent = 0;
        // Round trips that ended while both were still open; how many fit
        // depends on the machine, none would mean they shut others out.
        int servedMeanwhile = 0;
        while (!(idle.poll() && slow.poll()) && sinceAccept.elapsed() < 8000) {
            if (sent < postTwoBytes.size() && slow.send(postTwoBytes.substr(sent, 1))) ++sent;
            const bool served = roundTrip(rig.port, postTwoBytes) == answerToPostTwoBytes;
            if (served && !idle.poll() && !slow.poll()) ++servedMeanwhile;
            pumpEvents(20);
        }
        const auto elapsed = sinceAccept.elapsed();
        QVERIFY2(idle.closed() && slow.closed(), std::to_string(elapsed).c_str());
        QVERIFY2(elapsed >= 950 && elapsed < 8000, std::to_string(elapsed).c_str());
        QCOMPARE(idle.received(), std::string());
        QCOMPARE(slow.received(), std::string());
        QVERIFY(sent < postTwoBytes.size());
        QVERIFY(servedMeanwhile >= 1);
        QTRY_COMPARE(rig.listener.openConnections(), 0);
    }

    // The deadline covers the request's arrival, not the endpoint's work.
    void requestJustBeforeTheDeadlineIsAnswered() {
        Rig rig(shortLimits(2.0));
        QVERIFY(rig.startServing());
        rig.endpoint.holdAnswers = true;

        LoopbackClient client(rig.port);
        pumpEvents(1000);
        QVERIFY(client.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(1));
        pumpEvents(1500);  // past the deadline
        QVERIFY(!client.poll());
        rig.endpoint.release(0);
        QVERIFY(client.waitUntilClosed());
        QCOMPARE(client.received(), answerToPostTwoBytes);
    }

    // A client that does not read its answer is cut off at the write deadline
    // rather than holding the connection for ever.
    void clientThatDoesNotReadIsCutOff() {
        Rig rig;
        rig.endpoint.answerBodySize = 64 * 1024 * 1024;
        QVERIFY(rig.startServing());

        LoopbackClient client(rig.port);
        QVERIFY(client.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.requests.size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(rig.listener.openConnections(), 0, 3000);
        client.waitUntilClosed();
        QVERIFY(client.received().size() < rig.endpoint.answerBodySize);
    }

    // Beyond the cap of connections still waiting for their request, each
    // newcomer closes the one that has waited longest; the others wait on
    // and are served when their requests come.
    void waitingBeyondTheCapGiveWayOldestFirst() {
        Rig rig(shortLimits(10));
        QVERIFY(rig.startServing());

        std::vector<std::unique_ptr<LoopbackClient>> idle;
        for (int i = 0; i < 6; ++i) {
            idle.push_back(std::make_unique<LoopbackClient>(rig.port));
            // One at a time, so the order of accepting is the order here.
            // Beyond the cap the count stays put (a newcomer is counted a
            // moment before the oldest goes): the oldest's close shows the
            // newcomer taken in.
            if (i < 4) {
                QTRY_COMPARE(rig.listener.openConnections(), i + 1);
            } else {
                QVERIFY(idle[i - 4]->waitUntilClosed());
                QCOMPARE(idle[i - 4]->received(), std::string());
            }
        }
        QTRY_COMPARE(rig.listener.openConnections(), 4);
        // A newcomer with a whole request is answered. Whether the oldest
        // waiting one gives way for it depends on whether its request was
        // there when the listener's thread took it in (then it takes no
        // waiting place); at most that one goes.
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
        pumpEvents(20);
        const int firstLeft = idle[2]->poll() ? 3 : 2;
        QCOMPARE(idle[2]->received(), std::string());
        for (int i = firstLeft; i < 6; ++i) {
            QVERIFY(!idle[i]->poll());
            QVERIFY(idle[i]->send(postTwoBytes));
            QVERIFY(idle[i]->waitUntilClosed());
            QCOMPARE(idle[i]->received(), answerToPostTwoBytes);
        }
        QTRY_COMPARE(rig.listener.openConnections(), 0);
    }

    // Idle connections and slow senders trickling header lines, far more of
    // them than may wait, shut out no client that sends a whole request.
    void idleAndSlowClientsDoNotShutOutACompleteRequest() {
        // The default limits but a cap this process's descriptors surely allow
        // twice over.
        MCPListener::Limits limits;
        limits.maxWaiting = 32;
        Rig rig(limits);
        QVERIFY(rig.startServing());
        const int cap = limits.maxWaiting;

        std::vector<std::unique_ptr<LoopbackClient>> idle, slow;
        for (int i = 0; i < cap; ++i) {
            idle.push_back(std::make_unique<LoopbackClient>(rig.port));
            slow.push_back(std::make_unique<LoopbackClient>(rig.port));
            QVERIFY(slow.back()->send("POST /mcp HTTP/1.1\r\n"));
        }
        // All are taken in once as many have given way, and those are the
        // ones that came first. (The count alone says nothing of that: it is
        // the cap from the cap-th connection on.)
        auto givenWay = [&] {
            int closed = 0;
            for (int i = 0; i < cap; ++i) closed += int(idle[i]->poll()) + int(slow[i]->poll());
            return closed;
        };
        QTRY_COMPARE(givenWay(), cap);
        for (int i = 0; i < cap; ++i) {
            QCOMPARE(idle[i]->closed(), i < cap / 2);
            QCOMPARE(slow[i]->closed(), i < cap / 2);
        }
        QTRY_COMPARE(rig.listener.openConnections(), cap);
        for (int round = 0; round < 3; ++round) {
            for (int i = cap / 2; i < cap; ++i) QVERIFY(slow[i]->send("X-Slow: 1\r\n"));
            pumpEvents(5);
        }
        QCOMPARE(rig.listener.openConnections(), cap);
        for (int i = cap / 2; i < cap; ++i) QVERIFY(!idle[i]->poll() && !slow[i]->poll());

        // Shut out, it would wait for the others' request deadline (30 s) or
        // be closed unanswered; how fast it is answered is the benchmark's
        // to measure, not a loaded test machine's.
        LoopbackClient good(rig.port);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(good.send(postTwoBytes));
        QVERIFY(good.waitUntilClosed(10'000));
        qInfo("answered beside %d waiting connections in %lld ms", cap,
              static_cast<long long>(timer.elapsed()));
        QCOMPARE(good.received(), answerToPostTwoBytes);
        // Still no more waiting than the cap; the good client lingers.
        QVERIFY(rig.listener.openConnections() <= cap + 1);
    }

    // Unfinished requests together hold no more than their byte limit: the
    // connection that has waited longest goes first, also when a later one
    // is the one that grew.
    void waitingBytesAreBoundedOldestFirst() {
        auto limits = shortLimits(10);
        limits.maxWaitingBytes = 1000;
        Rig rig(limits);
        QVERIFY(rig.startServing());

        const std::string head = "POST /mcp HTTP/1.1\r\nX-Pad: " + std::string(400, 'x') + "\r\n";
        LoopbackClient first(rig.port);
        QVERIFY(first.send(head));
        QTRY_COMPARE(rig.listener.openConnections(), 1);
        LoopbackClient second(rig.port);
        QVERIFY(second.send(head));
        QTRY_COMPARE(rig.listener.openConnections(), 2);
        pumpEvents(20);
        QVERIFY(!first.poll() && !second.poll());

        QVERIFY(second.send("X-More: " + std::string(400, 'x') + "\r\n"));
        QVERIFY(first.waitUntilClosed());
        QCOMPARE(first.received(), std::string());
        QVERIFY(second.send("Content-Length: 2\r\n\r\n{}"));
        QVERIFY(second.waitUntilClosed());
        QVERIFY2(second.received().starts_with("HTTP/1.1 200 OK\r\n"), second.received().c_str());
    }

    // While as many requests as allowed are being answered, newcomers wait in
    // the system's queue rather than being turned away, and are served once
    // an answer is out.
    void newcomersWaitWhileTheAnsweringCapIsReached() {
        Rig rig(shortLimits(10));
        QVERIFY(rig.startServing());
        rig.endpoint.holdAnswers = true;

        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(rig.port));
            QVERIFY(clients.back()->send(postTwoBytes));
        }
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(4));
        LoopbackClient queued(rig.port);
        QVERIFY(queued.connected());
        QVERIFY(queued.send(postTwoBytes));
        pumpEvents(100);
        QCOMPARE(rig.listener.openConnections(), 4);
        QCOMPARE(rig.endpoint.held.size(), std::size_t(4));
        QVERIFY(!queued.poll());

        rig.endpoint.release(0);
        QVERIFY(clients[0]->waitUntilClosed());
        QCOMPARE(clients[0]->received(), answerToPostTwoBytes);
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(5));
        for (std::size_t i = 1; i < 5; ++i) rig.endpoint.release(i);
        QVERIFY(queued.waitUntilClosed());
        QCOMPARE(queued.received(), answerToPostTwoBytes);
        for (int i = 1; i < 4; ++i) {
            QVERIFY(clients[i]->waitUntilClosed());
            QCOMPARE(clients[i]->received(), answerToPostTwoBytes);
        }
    }

    // Connections lingering after their answer count against no cap but
    // their own: clients that never close shut nobody out, and beyond that
    // cap the oldest is closed with its answer intact.
    void lingeringConnectionsDoNotShutOthersOut() {
        // Lingering long enough that only the cap closes them here.
        auto limits = shortLimits(10);
        limits.lingerSeconds = 10;
        Rig rig(limits);
        QVERIFY(rig.startServing());

        // Each sends more after its request, which the listener must take in
        // before it may close without a reset: they linger.
        rig.endpoint.holdAnswers = true;
        std::vector<std::unique_ptr<LoopbackClient>> answered;
        for (std::size_t i = 0; i < 10; ++i) {
            answered.push_back(std::make_unique<LoopbackClient>(rig.port));
            QVERIFY(answered.back()->send(postTwoBytes));
            QTRY_COMPARE(rig.endpoint.held.size(), i + 1);
            QVERIFY(answered.back()->send("more"));
            rig.endpoint.release(i);
            QVERIFY(answered.back()->waitForBytes(answerToPostTwoBytes.size()));
        }
        rig.endpoint.holdAnswers = false;
        QTRY_COMPARE(rig.listener.openConnections(), 4);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(answered[i]->waitUntilClosed());
            QVERIFY(!answered[i]->wasReset());
            QCOMPARE(answered[i]->received(), answerToPostTwoBytes);
        }
        // Waiting clients still have every place of their own.
        std::vector<std::unique_ptr<LoopbackClient>> waiting;
        for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<LoopbackClient>(rig.port));
        QTRY_COMPARE(rig.listener.openConnections(), 8);
        for (auto& client : waiting) QVERIFY(!client->poll());
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
    }

    // Connections are accepted and read on the listener's own thread: while
    // the main thread is busy and runs no event loop, waiting clients are
    // taken in and their requests read; the handler, which reads the engine,
    // runs on the main thread alone, and once it does every client is
    // answered.
    void clientsAreTakenInWhileTheMainThreadIsBusy() {
        auto limits = shortLimits(10);
        limits.maxWaiting = 64;
        limits.maxAnswering = 64;
        Rig rig(limits);
        QVERIFY(rig.startServing());

        constexpr int count = 40;
        std::vector<std::unique_ptr<LoopbackClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<LoopbackClient>(rig.port));
            QVERIFY(clients.back()->send(postTwoBytes, false));
        }
        QElapsedTimer busy;
        busy.start();
        while (rig.listener.openConnections() < count && busy.elapsed() < 5000) ::usleep(1000);
        QCOMPARE(rig.listener.openConnections(), count);
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(0));
        for (auto& client : clients) {
            QVERIFY(client->waitUntilClosed());
            QCOMPARE(client->received(), answerToPostTwoBytes);
        }
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(count));
    }

    void oneRequestPerConnection() {
        Rig rig;
        QVERIFY(rig.startServing());

        // Two requests back to back: one answer, to the first, then the close.
        const std::string second = "POST /second HTTP/1.1\r\nContent-Length: 2\r\n\r\nno";
        QCOMPARE(roundTrip(rig.port, postTwoBytes + second), answerToPostTwoBytes);
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(1));

        // The second arrives while the first is answered, so it is never read;
        // the answer must still reach a client that reads only after the close.
        rig.endpoint.holdAnswers = true;
        LoopbackClient client(rig.port);
        QVERIFY(client.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(1));
        QVERIFY(client.send(second));
        pumpEvents(50);
        rig.endpoint.release(0);
        QTRY_COMPARE(rig.listener.openConnections(), 0);
        QVERIFY(client.waitUntilClosed());
        QVERIFY(!client.wasReset());
        QCOMPARE(client.received(), answerToPostTwoBytes);
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(2));
    }

    void halfCloseBeforeAndAfterTheRequest() {
        Rig rig(shortLimits(10));
        QVERIFY(rig.startServing());

        LoopbackClient early(rig.port);
        QVERIFY(early.send(postTwoBytes.substr(0, postTwoBytes.size() - 1)));
        early.shutdownWrite();
        QVERIFY(early.waitUntilClosed(5000));  // long before the deadline
        QCOMPARE(early.received(), std::string());

        LoopbackClient done(rig.port);
        QVERIFY(done.send(postTwoBytes));
        done.shutdownWrite();
        QVERIFY(done.waitUntilClosed());
        QCOMPARE(done.received(), answerToPostTwoBytes);
        QCOMPARE(rig.endpoint.requests.size(), std::size_t(1));
    }

    // A client that hangs up halfway leaves its closed connection to the
    // next client, which must still be watched for the rest of its request.
    void aClientThatHangsUpHalfwayLeavesNothingToTheNext() {
        Rig rig(shortLimits(1));
        QVERIFY(rig.startServing());
        const auto half = postTwoBytes.size() / 2;
        for (int round = 0; round < 3; ++round) {
            LoopbackClient gone(rig.port);
            QVERIFY(gone.send(postTwoBytes.substr(0, half)));
            pumpEvents(20);
            gone.shutdownWrite();
            QVERIFY(gone.waitUntilClosed());
            QTRY_COMPARE(rig.listener.openConnections(), 0);
            pumpEvents(5);

            LoopbackClient next(rig.port);
            QVERIFY(next.send(postTwoBytes.substr(0, half)));
            pumpEvents(20);
            QVERIFY(next.send(postTwoBytes.substr(half)));
            QVERIFY(next.waitUntilClosed());
            QCOMPARE(next.received(), answerToPostTwoBytes);
        }
    }

    void continueIsSentOnceAndOnlyWhileTheBodyIsMissing() {
        // Lingering after the refusal below outlasts any pause of the
        // client's while it still sends.
        auto limits = shortLimits();
        limits.lingerSeconds = 2;
        Rig rig(limits);
        QVERIFY(rig.startServing());
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        const std::string head = "POST /mcp HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n";

        // Each round's client takes up what the last one's closed connection
        // left: the interim answer is still its own.
        for (int round = 0; round < 3; ++round) {
            LoopbackClient waiting(rig.port);
            QVERIFY(waiting.send(head));
            QVERIFY(waiting.waitForBytes(interim.size()));
            QCOMPARE(waiting.received(), interim);
            QVERIFY(waiting.send("ab"));
            pumpEvents(50);
            QVERIFY(waiting.send("c"));
            pumpEvents(50);
            QVERIFY(waiting.send("d"));
            QVERIFY(waiting.waitUntilClosed());
            QCOMPARE(waiting.received(),
                     interim +
                         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n"
                         "Connection: close\r\n\r\nPOST http://127.0.0.1/mcp abcd");
            pumpEvents(5);
        }

        QVERIFY(roundTrip(rig.port, head + "abcd").starts_with("HTTP/1.1 200 OK\r\n"));

        // A body too large to take: the interim answer, then 413 once the
        // buffer passes the limit, received whole while the client still sends.
        LoopbackClient large(rig.port);
        QVERIFY(large.send("POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n"));
        QVERIFY(large.waitForBytes(interim.size()));
        // The client reads nothing until it is done sending (or refused).
        large.send(std::string(1'500'000, 'z'), false);
        QTRY_COMPARE_WITH_TIMEOUT(rig.listener.openConnections(), 0, 10'000);
        QVERIFY(large.waitUntilClosed());
        QVERIFY(!large.wasReset());
        QCOMPARE(
            large.received(),
            interim + "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    void refusalsOverTheWire_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("transfer coding")
            << QByteArray("POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray(
                   "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
        QTest::newRow("bad request line") << QByteArray("POST\t/mcp HTTP/1.1\r\n\r\n")
                                          << QByteArray(
                                                 "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                                 "Connection: close\r\n\r\n");
        QTest::newRow("header without colon") << QByteArray("GET /mcp HTTP/1.1\r\nHost\r\n\r\n")
                                              << QByteArray(
                                                     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                                     "Connection: close\r\n\r\n");
    }

    void refusalsOverTheWire() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        Rig rig;
        QVERIFY(rig.startServing());
        QCOMPARE(QByteArray::fromStdString(roundTrip(rig.port, request.toStdString())), answer);
        QVERIFY(rig.endpoint.requests.empty());
    }

    // Requests are awaited side by side: a slow answer holds up no other.
    void requestsAreAnsweredIndependently() {
        Rig rig;
        QVERIFY(rig.startServing());
        rig.endpoint.holdAnswers = true;

        LoopbackClient first(rig.port);
        QVERIFY(first.send(postTwoBytes));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(1));
        LoopbackClient second(rig.port);
        QVERIFY(second.send("GET /mcp?x=1 HTTP/1.1\r\n\r\n"));
        QTRY_COMPARE(rig.endpoint.held.size(), std::size_t(2));
        rig.endpoint.release(1);
        QVERIFY(second.waitUntilClosed());
        QVERIFY(second.received().ends_with("GET http://127.0.0.1/mcp?x=1 -"));
        QVERIFY(!first.poll());
        rig.endpoint.release(0);
        QVERIFY(first.waitUntilClosed());
        QCOMPARE(first.received(), answerToPostTwoBytes);
    }

    // The application's listener answers through the MCP endpoint.
    void answersThroughTheEndpoint() {
        EndpointRig rig;
        QVERIFY(rig.startServing());
        const int port = rig.port;
        const std::string token = rig.token();

        auto post = [&](const std::string& path, const std::string& authorization) {
            const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
            return roundTrip(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                       "\r\nAuthorization: " + authorization +
                                       "\r\nAccept: application/json, text/event-stream\r\n"
                                       "Content-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
        };
        const auto listed = post("/mcp", "Bearer " + token);
        QVERIFY2(listed.starts_with("HTTP/1.1 200 OK\r\n"), listed.c_str());
        QVERIFY2(listed.find("Content-Type: application/json\r\n") != std::string::npos, listed.c_str());
        QVERIFY2(listed.find(R"("tools":)") != std::string::npos, listed.c_str());
        const auto refused = post("/mcp", "Bearer wrong");
        QVERIFY2(refused.starts_with("HTTP/1.1 401 Unauthorized\r\n"), refused.c_str());
        QVERIFY2(refused.find("WWW-Authenticate: Bearer\r\n") != std::string::npos, refused.c_str());
        QVERIFY(post("/other", "Bearer " + token).starts_with("HTTP/1.1 404 Not Found\r\n"));

        // Answered on the listener's thread at once, to a client that sent
        // more with its request than one receive takes in and reads only
        // after the close: the unread input must not turn the close into a
        // reset that loses the answer.
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
        const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + token +
                                    "\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        LoopbackClient client(port);
        QVERIFY(client.send(request + std::string(100'000, ' '), false));
        pumpEvents(100);
        QVERIFY(client.waitUntilClosed());
        QVERIFY(!client.wasReset());
        QCOMPARE(client.received(), listed);
    }

    // A head in any shape just within the bounds, from a client without a
    // token that counts (none, or the token in two spellings), is answered
    // 401 by the application's listener on its own thread: the main thread
    // is never woken and no header table is made (a table takes an
    // allocation or more for each of the hundreds of names); the process
    // holds little more than the head's bytes meanwhile and goes on serving.
    void headShapesAreAnswered_data() {
        QTest::addColumn<QByteArray>("head");
        for (const auto& shape : headShapes())
            QTest::newRow(shape.name.c_str()) << QByteArray::fromStdString(shape.head);
    }

    void headShapesAreAnswered() {
        QFETCH(QByteArray, head);
        EndpointRig rig;
        QVERIFY(rig.startServing());
        const int port = rig.port;
        pumpEvents(20);

        const auto request = head.toStdString();
        std::string answer;
        LoopbackClient client(port);
        QVERIFY(client.connected());
        const int postsBefore = rig.executor.posts;
        const auto before = allocations::live();
        const auto madeBefore = allocations::made();
        allocations::resetPeak();
        // Sent and answered without the event loop turning: what the main
        // thread was handed stays counted, and nothing of it runs.
        QVERIFY(client.send(request, false));
        QElapsedTimer timer;
        timer.start();
        while (!client.poll() && timer.elapsed() < 10'000) QThread::msleep(1);
        const auto made = allocations::made() - madeBefore;
        const auto held = allocations::peak() - before;
        const int posts = rig.executor.posts - postsBefore;
        answer = client.received();
        QVERIFY2(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n"), answer.substr(0, 200).c_str());
        qInfo(
            "%s: %zu allocations; the process held at most %.2f times the head's bytes more while it was "
            "answered",
            QTest::currentDataTag(), made, double(held) / double(request.size()));
        QCOMPARE(posts, 0);
        QVERIFY2(made < 100, std::to_string(made).c_str());
        // The reader's buffer, which at its last growth is the old one and
        // one of twice its size; nothing for each line or name.
        const auto bound = 3 * request.size() + 64 * 1024;
        QVERIFY2(held <= bound, (std::to_string(held) + " > " + std::to_string(bound)).c_str());

        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
        const auto next =
            roundTrip(port, "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + rig.token() +
                                "\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body);
        QVERIFY2(next.starts_with("HTTP/1.1 200 OK\r\n"), next.c_str());
    }

    // A head over either bound is refused with 431 as soon as its bytes show
    // it, before its blank line has come, with an empty body; the refusals
    // are logged once for a spell of them, with the bound passed, and never
    // reach the main thread.
    void headsOverTheBoundsAreRefusedAsTheyArrive() {
        EndpointRig rig;
        QVERIFY(rig.startServing());
        const int port = rig.port;
        pumpEvents(20);
        ScopedLogCapture log;
        const int postsBefore = rig.executor.posts;

        const std::string refusal =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::string manyLines = "POST /mcp HTTP/1.1\r\n";
        for (std::size_t i = 0; i <= HTTPWire::mostHeaderLines; ++i) manyLines += "a:\r\n";
        const std::string longHead = "POST /mcp HTTP/1.1\r\nX: " + std::string(HTTPWire::largestHead, 'x');
        for (const auto& unfinished : {manyLines, longHead, manyLines}) {
            LoopbackClient client(port);
            QVERIFY(client.send(unfinished));
            QVERIFY(client.waitUntilClosed());
            QCOMPARE(client.received(), refusal);
        }
        QCOMPARE(rig.executor.posts - postsBefore, 0);
        const auto entries = log.entries();
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].category, std::string(LogCategory::mcp));
        QCOMPARE(
            entries[0].message,
            std::string("MCP listener refused a request with more than 1,000 header lines (431); more such "
                        "refusals within a minute of each other are not logged"));
    }

    // A request without a token that counts is refused once its head is
    // read, before its body: it is not invited to send the body ("100
    // Continue") nor kept waiting while the body comes, and the main thread
    // never hears of it.
    void aRequestWithoutTheTokenIsRefusedBeforeItsBody_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("asks to continue")
            << QByteArray("POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 900000\r\n\r\n");
        QTest::newRow("sends its body")
            << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 900000\r\n\r\n" + QByteArray(1000, '{'));
        QTest::newRow("a wrong token") << QByteArray(
            "POST /mcp HTTP/1.1\r\nAuthorization: Bearer wrong\r\nExpect: 100-continue\r\n"
            "Content-Length: 900000\r\n\r\n");
    }

    void aRequestWithoutTheTokenIsRefusedBeforeItsBody() {
        QFETCH(QByteArray, head);
        EndpointRig rig;
        QVERIFY(rig.startServing());
        pumpEvents(20);
        const int postsBefore = rig.executor.posts;

        LoopbackClient client(rig.port);
        QVERIFY(client.send(head.toStdString()));
        QVERIFY(client.waitUntilClosed());
        const std::string answer = client.received();
        QVERIFY2(answer.starts_with("HTTP/1.1 401 Unauthorized\r\n"), answer.substr(0, 200).c_str());
        QCOMPARE(rig.executor.posts - postsBefore, 0);

        // With the token the body is awaited as before.
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
        LoopbackClient good(rig.port);
        QVERIFY(good.send("POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + rig.token() +
                          "\r\nAccept: application/json\r\nContent-Type: application/json\r\n"
                          "Expect: 100-continue\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n"));
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        QVERIFY(good.waitForBytes(interim.size()));
        QCOMPARE(good.received(), interim);
        QVERIFY(good.send(body));
        QTRY_VERIFY_WITH_TIMEOUT(good.poll(), 5'000);
        QVERIFY2(good.received().starts_with(interim + "HTTP/1.1 200 OK\r\n"), good.received().c_str());
    }

    // Nothing a connection meets ends the listener: a failure while its
    // bytes are read or its answer is written (memory running out, say)
    // closes that connection without an answer, is said once in the log at
    // error level, and the next client is served. More connections fail than
    // may be answered at once, so one still counted as answered would shut
    // the next out.
    void aFailingConnectionIsClosedAndTheNextServed_data() {
        QTest::addColumn<int>("step");  // HTTPServer::Step; -1: the reader's own allocation fails
        QTest::addColumn<QString>("thrown");
        QTest::newRow("out of memory while reading") << int(HTTPServer::Step::reading) << "bad_alloc";
        QTest::newRow("anything thrown while reading") << int(HTTPServer::Step::reading) << "int";
        QTest::newRow("out of memory while answering") << int(HTTPServer::Step::answering) << "bad_alloc";
        QTest::newRow("an error while answering") << int(HTTPServer::Step::answering) << "runtime_error";
        QTest::newRow("the buffer cannot grow") << -1 << "bad_alloc";
    }

    void aFailingConnectionIsClosedAndTheNextServed() {
        QFETCH(int, step);
        QFETCH(QString, thrown);
        auto limits = shortLimits(10);
        std::atomic<bool> armed = false;
        limits.failAt = [&armed, step, thrown = thrown.toStdString()](HTTPServer::Step at) {
            if (int(at) != step || !armed.exchange(false)) return;
            if (thrown == "bad_alloc") throw std::bad_alloc();
            if (thrown == "runtime_error") throw std::runtime_error("injected");
            throw 42;
        };
        Rig rig(limits);
        QVERIFY(rig.startServing());

        // A body large enough that the reader's buffer grows past 600 KB.
        const std::string body(900'000, 'b');
        const auto large =
            "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ScopedLogCapture log;
        auto errors = [&log] {
            int count = 0;
            for (const auto& entry : log.entries())
                count += entry.level == LogLevel::error && entry.category == LogCategory::mcp;
            return count;
        };
        const int failing = limits.maxAnswering + 1;
        for (int i = 0; i < failing; ++i) {
            if (step < 0)
                allocations::failNextOfAtLeast(600'000);
            else
                armed = true;
            LoopbackClient client(rig.port);
            QVERIFY(client.send(step < 0 ? large : postTwoBytes, false, 10'000));
            QVERIFY(client.waitUntilClosed(10'000));
            QCOMPARE(client.received(), std::string());
            QTRY_COMPARE(errors(), i + 1);
        }
        allocations::failNextOfAtLeast(std::numeric_limits<std::size_t>::max());
        for (const auto& entry : log.entries()) {
            const auto expected = thrown == "int"             ? "unknown"
                                  : thrown == "runtime_error" ? "injected"
                                                              : "bad_alloc";
            QVERIFY2(entry.message.find(expected) != std::string::npos, entry.message.c_str());
        }
        QCOMPARE(roundTrip(rig.port, postTwoBytes), answerToPostTwoBytes);
        QCOMPARE(roundTrip(rig.port, large).substr(0, 15), std::string("HTTP/1.1 200 OK"));
        QCOMPARE(errors(), failing);
    }

    // A message nested far deeper than any MCP message is refused with an
    // answer, whatever its method, and the listener goes on serving.
    void deeplyNestedMessagesAreAnswered_data() {
        QTest::addColumn<QByteArray>("envelope");  // the message with %1 where its nesting goes
        QTest::addColumn<int>("depth");            // 0: as deep as the largest request allows
        const QList<std::pair<const char*, QByteArray>> messages{
            {"initialize", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":%1})"},
            {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":%1})"},
            {"tools/list", R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":%1})"},
            {"tools/call",
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workers","arguments":{"a":%1}}})"},
            {"unknown method", R"({"jsonrpc":"2.0","id":1,"method":"nothing","params":%1})"},
            {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized","params":%1})"},
            {"response", R"({"jsonrpc":"2.0","id":1,"result":%1})"},
        };
        for (const auto& [name, envelope] : messages) {
            QTest::addRow("%s, 200000 deep", name) << envelope << 200'000;
            QTest::addRow("%s, 1000000 bytes", name) << envelope << 0;
        }
    }

    void deeplyNestedMessagesAreAnswered() {
        QFETCH(QByteArray, envelope);
        QFETCH(int, depth);
        EndpointRig rig;
        QVERIFY(rig.startServing());
        const int port = rig.port;

        const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nAuthorization: Bearer " + rig.token() +
                                 "\r\nAccept: application/json\r\nContent-Type: application/json\r\n";
        const auto request = [&](const std::string& body) {
            return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        const auto at = envelope.indexOf("%1");
        const std::string before = envelope.left(at).toStdString();
        const std::string after = envelope.mid(at + 2).toStdString();
        const auto nestedBody = [&](int levels) {
            return before + std::string(levels, '[') + std::string(levels, ']') + after;
        };
        std::string deep;
        if (depth > 0) {
            deep = request(nestedBody(depth));
        } else {
            // As close to the largest request the listener reads as the
            // nesting allows.
            depth = static_cast<int>((HTTPWire::largestBuffer - request(nestedBody(0)).size()) / 2);
            while ((deep = request(nestedBody(depth))).size() > HTTPWire::largestBuffer) --depth;
            QVERIFY(deep.size() >= HTTPWire::largestBuffer - 6);
        }

        const auto answer = roundTrip(port, deep);
        QVERIFY2(answer.starts_with("HTTP/1.1 400 Bad Request\r\n"), answer.substr(0, 200).c_str());
        QVERIFY2(
            answer.ends_with(
                R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON: Invalid JSON-RPC message"},"id":null})"),
            answer.c_str());
        const auto next = roundTrip(port, request(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
        QVERIFY2(next.starts_with("HTTP/1.1 200 OK\r\n"), next.c_str());
    }

    // The listener going away closes its connections; an answer still being
    // made goes nowhere and nothing is touched after the fact.
    void destroyedListenerClosesItsConnections() {
        auto rig = std::make_unique<Rig>();
        rig->listener.start();
        rig->serve(rig->port);
        QVERIFY(rig->waitForStatus(Status::running(rig->port)));
        rig->endpoint.holdAnswers = true;
        LoopbackClient waiting(rig->port);
        LoopbackClient idle(rig->port);
        QVERIFY(waiting.send(postTwoBytes));
        QTRY_COMPARE(rig->endpoint.held.size(), std::size_t(1));
        auto source = rig->endpoint.held[0].first;
        rig.reset();
        QVERIFY(waiting.waitUntilClosed(500));
        QVERIFY(idle.waitUntilClosed(500));
        QCOMPARE(waiting.received(), std::string());
    }
};

TOLVIK_QTEST_MAIN(ListenerLoopbackTest)
#include "listener_loopback_test.moc"
