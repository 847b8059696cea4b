// The application's MCP listener and endpoint over an engine seeded with one
// signed-in user, one account and N Workers, on fakes of every other port. Used
// by the MCP interoperability test and the listener benchmark:
//   tolvik-mcp-serve [--port P] [--workers N] [--fixed-answer 1]
// With --fixed-answer, every request is answered with the bytes the endpoint
// gave once for tools/list, without the endpoint: the listener's own cost,
// for the benchmark. Prints one JSON line {"port": P, "token": "<MCP token>"} once it listens,
// then serves until killed. Cloudflare is never reached: every request the
// engine would send is answered 404.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/QtExecutor.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {
Task<HTTPResponse> fixed(HTTPResponse response) {
    co_return response;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = MonitorEngine::defaultMCPPort;
    int workerCount = 20;
    bool fixedAnswer = false;
    const auto arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--port") port = arguments[i + 1].toInt();
        if (arguments[i] == "--workers") workerCount = arguments[i + 1].toInt();
        if (arguments[i] == "--fixed-answer") fixedAnswer = arguments[i + 1] == "1";
    }

    EngineFixture f;
    // The engine's own work runs on the fixture's executor; let it run beside
    // the Qt loop so a tool that reads from the (fake) network completes.
    QTimer engineLoop;
    QObject::connect(&engineLoop, &QTimer::timeout, [&f] { f.executor.runUntilIdle(); });
    engineLoop.start(5);
    f.transport->setFallback(ScriptedTransport::errorEnvelope(404, {"Not found"}));

    seedUser(f, "u1");
    seedAccount(f, Account{"a1", "Interop Account", "u1", {}});
    seedCurrentAccount(f, "a1");
    seed(f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) {
        auto& workers = byAccount["a1"];
        for (int i = 0; i < workerCount; ++i) {
            Worker worker;
            worker.name = "worker-" + std::to_string(i);
            worker.accountID = "a1";
            worker.modifiedOn = f.clock->now() - 3600.0 * i;
            workers.push_back(std::move(worker));
        }
    });

    if (!f.engine->setMCPPort(port)) {
        std::fprintf(stderr, "tolvik-mcp-serve: port %d is outside %d-%d\n", port,
                     MonitorEngine::mcpPorts.lowerBound, MonitorEngine::mcpPorts.upperBound);
        return 2;
    }
    f.engine->setMCPEnabled(true);

    QtExecutor executor;
    EngineBridge bridge(*f.engine);
    MCPEndpoint endpoint(*f.engine);
    HTTPHeaders headers{{"Authorization", "Bearer " + *f.engine->mcpToken()},
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json, text/event-stream"}};
    const auto toolsList =
        f.run(endpoint.handle(HTTPRequest("POST", *Url::parse("http://127.0.0.1/mcp"), headers,
                                          R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")));
    MCPListener::RequestHandler answerOnly = [&toolsList](HTTPRequest) { return fixed(toolsList); };
    auto owned = fixedAnswer ? std::make_unique<MCPListener>(*f.engine, bridge, executor, answerOnly)
                             : std::make_unique<MCPListener>(*f.engine, bridge, executor);
    MCPListener& listener = *owned;
    listener.start();
    if (listener.status() != MCPListener::Status::running(port)) {
        std::fprintf(stderr, "tolvik-mcp-serve: not listening on port %d: %s\n", port,
                     listener.status().text.c_str());
        return 1;
    }
    std::printf("%s\n", Json{{"port", port}, {"token", *f.engine->mcpToken()}}.dump().c_str());
    std::fflush(stdout);
    return app.exec();
}
