// The QNetworkAccessManager transport against a local HTTP server: what goes
// out, what comes back, time-outs and requests in flight together.

#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Tolvik/Platform/QtExecutor.h"
#include "Tolvik/Platform/URLSessionTransport.h"
#include "TolvikCore/Async/StartedTask.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace std::chrono_literals;

namespace {

// What the server saw of one request.
struct Seen {
    std::string method;
    std::string body;
    // Kept apart from `body`, which is empty both for a request without a length and for one that
    // announces a length of 0.
    bool hadContentLength = false;
    std::string contentType;
    std::string custom;
};

// The handlers run on httplib's own threads while the test runs on another, so `seen`, `waiting`
// and `isStopping` are touched only under `mutex`. A test asks for `url(...)`, waits for the
// answer and then reads `last()`.
class LocalServer {
public:
    LocalServer() {
        // The number in the path comes back twice: /status/418 answers with status 418 and the
        // text "body of 418", so one request shows that both arrived.
        server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("X-Trace", "one");
            // httplib adds a field here instead of replacing the first, so X-Trace goes out twice.
            response.set_header("X-Trace", "two");
            response.set_content("body of " + std::string(request.matches[1]), "text/plain");
        });
        server.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            // Recorded before the answer is filled in, so a client that has its answer finds this
            // request in `last()`.
            record(request);
            response.status = 201;
            response.set_content(request.body, "application/json");
        });
        server.Get("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("ok", "text/plain");
        });
        // Answers only once the server is going away: nothing but a timeout
        // ends a request for it in time.
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            // The wait gives up the lock while it sleeps. Other handlers and the destructor can
            // therefore still take the mutex.
            std::unique_lock lock(mutex);
            stopping.wait_for(lock, 30s, [this] { return isStopping; });
            response.set_content("late", "text/plain");
        });
        // Answers only once `gate` requests are waiting together (or after 5 s).
        server.Get("/gate", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            ++waiting;
            gateOpen.notify_all();
            // With `gate` at 4, the first three requests sleep at counts 1, 2 and 3, and the
            // fourth makes the condition true and wakes them. After 5 s without that, the wait
            // returns false. `waiting` never goes down, so a second round on the same server would
            // find the gate already open.
            const bool together = gateOpen.wait_for(lock, 5s, [this] { return waiting >= gate; });
            response.set_content(together ? "together" : "alone", "text/plain");
        });
        // Binding comes before the thread starts, so the port the system picked is known by the
        // time `url()` is used.
        port = server.bind_to_any_port("127.0.0.1");
        // Listening blocks until `stop()`, hence a thread of its own. The constructor returns only
        // once the server runs, so a test can send at once.
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(5ms);
    }
    // The order matters: sleeping /slow handlers are released first, then the server is told to
    // stop, then its thread is joined. Without the release, the join could wait for such a handler
    // until its 30 s are over.
    ~LocalServer() {
        {
            std::lock_guard lock(mutex);
            isStopping = true;
        }
        stopping.notify_all();
        server.stop();
        thread.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Returns a copy, so the caller can look at it without the lock while the server goes on.
    Seen last() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Set it before the first request for /gate, as the test writes it without the lock.
    int gate = 4;

private:
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        // A missing field reads as an empty string, so only `has_header` can tell whether a length
        // was sent.
        seen = Seen{request.method, request.body, request.has_header("Content-Length"),
                    request.get_header_value("Content-Type"), request.get_header_value("X-Custom")};
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::condition_variable gateOpen;
    std::condition_variable stopping;
    bool isStopping = false;
    int waiting = 0;
    Seen seen;
};

// `url` must parse, because the result is dereferenced without a check.
HTTPRequest request(std::string method, const std::string& url, HTTPHeaders headers = {},
                    std::optional<Bytes> body = std::nullopt) {
    return HTTPRequest(std::move(method), *Url::parse(url), std::move(headers), std::move(body));
}

}  // namespace

class PlatformTransportTest : public QObject {
    Q_OBJECT

    QtExecutor executor;

    // Keeps Qt's event loop running until the task ends, which lets the network events through.
    // `result()` hands on the task's exception. Running into the 10 s guard throws another type
    // than `TransportError`, so a request that hangs cannot pass for one that failed as expected.
    HTTPResponse send(URLSessionTransport& transport, HTTPRequest r) {
        auto task = startTask(executor, transport.send(std::move(r)));
        if (!QTest::qWaitFor([&] { return task.isDone(); }, 10'000))
            throw std::runtime_error("no answer in 10 s");
        return task.result();
    }

private slots:
    void everyStatusIsAnAnswerWithItsHeadersAndBody_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        // QNetworkReply reports statuses from 400 up as errors, yet the transport must hand them
        // back as ordinary answers.
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        QTest::newRow("418") << 418;
        QTest::newRow("429") << 429;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }
    void everyStatusIsAnAnswerWithItsHeadersAndBody() {
        QFETCH(int, status);
        LocalServer server;
        URLSessionTransport transport(executor);
        const auto response =
            send(transport, request("GET", server.url("/status/" + std::to_string(status))));
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, "body of " + std::to_string(status));
        QCOMPARE(response.headerValue("content-type"), std::optional<std::string>("text/plain"));
        // A repeated field arrives as one, its values joined.
        QCOMPARE(response.headerValue("x-trace"), std::optional<std::string>("one, two"));
    }

    void requestsGoOutAsGiven() {
        LocalServer server;
        URLSessionTransport transport(executor);
        const Bytes json = R"({"query":"{ viewer { accounts } }","variables":{}})";
        auto response =
            send(transport, request("POST", server.url("/echo"),
                                    {{"Content-Type", "application/json"}, {"X-Custom", "c1"}}, json));
        QCOMPARE(response.status, 201);
        QCOMPARE(response.body, json);
        auto seen = server.last();
        QCOMPARE(seen.method, std::string("POST"));
        QCOMPARE(seen.body, json);
        QCOMPARE(seen.contentType, std::string("application/json"));
        QCOMPARE(seen.custom, std::string("c1"));

        // The new record replaces the old one whole, so the empty body and missing length below
        // belong to this GET and not to the POST.
        response = send(transport, request("GET", server.url("/echo")));
        seen = server.last();
        QCOMPARE(seen.method, std::string("GET"));
        QVERIFY(seen.body.empty());
        QVERIFY(!seen.hadContentLength);
    }

    void noAnswerThrows_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("refused") << "http://127.0.0.1:1/nothing";
        // The .invalid domain is reserved and never resolves.
        QTest::newRow("no such host") << "https://host.invalid/";
    }
    void noAnswerThrows() {
        QFETCH(QString, url);
        URLSessionTransport transport(executor);
        QVERIFY_THROWS_EXCEPTION(URLSessionTransport::TransportError,
                                 send(transport, request("GET", url.toStdString())));
    }

    void aSilentServerTimesOut() {
        LocalServer server;
        URLSessionTransport transport(executor, 300ms);
        const auto started = std::chrono::steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(URLSessionTransport::TransportError,
                                 send(transport, request("GET", server.url("/slow"))));
        // Well above the 300 ms asked for, yet far below the guard's 10 s.
        QVERIFY(std::chrono::steady_clock::now() - started < 5s);
    }

    void requestsAreInFlightTogether() {
        LocalServer server;
        server.gate = 4;
        URLSessionTransport transport(executor);
        // All four are started before any is waited for. The `send` helper would wait for the
        // first answer before sending the second, and the first would come back as "alone".
        std::vector<StartedTask<HTTPResponse>> tasks;
        for (int i = 0; i < 4; ++i)
            tasks.push_back(startTask(executor, transport.send(request("GET", server.url("/gate")))));
        // The 10 s exceed the gate's 5 s, so requests sent one by one show up as "alone" below.
        QVERIFY(QTest::qWaitFor(
            [&] { return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t.isDone(); }); },
            10'000));
        for (auto& task : tasks) QCOMPARE(task.result().body, std::string("together"));
    }

    void anotherSchemeAnswersWithStatusZero() {
        QTemporaryDir folder;
        QFile file(folder.filePath("answer.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
        // Closing flushes the five bytes to disk before the transport reads them.
        file.close();
        URLSessionTransport transport(executor);
        const auto response = send(transport, request("GET", "file://" + file.fileName().toStdString()));
        QCOMPARE(response.status, 0);
        QVERIFY(response.headers.empty());
        QCOMPARE(response.body, std::string("hello"));
    }
};

TOLVIK_QTEST_MAIN(PlatformTransportTest)
#include "platform_transport_test.moc"
