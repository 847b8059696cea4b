// The application's MCP listener and endpoint over an engine seeded with one
// signed-in user, one account and N Workers, on fakes of every other port. Used
// by the MCP interoperability test and the listener benchmark:
//   tolvik-mcp-serve [--port P] [--workers N]
// prints one JSON line {"port": P, "token": "<MCP token>"} once it listens,
// then serves until killed. Cloudflare is never reached: every request the
// engine would send is answered 404.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Shell/EngineBridge.h"
#include "Tolvik/Shell/QtExecutor.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int port = MonitorEngine::defaultMCPPort;
    int workerCount = 20;
    const auto arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--port") port = arguments[i + 1].toInt();
        if (arguments[i] == "--workers") workerCount = arguments[i + 1].toInt();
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
    f.engine->mutate(f.engine->workersByAccount_, EngineProperty::workersByAccount, [&](auto& byAccount) {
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
        std::fprintf(stderr, "tolvik-mcp-serve: port %d is outside 1024-65535\n", port);
        return 2;
    }
    f.engine->setMCPEnabled(true);

    QtExecutor executor;
    EngineBridge bridge(*f.engine);
    MCPListener listener(*f.engine, bridge, executor);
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
