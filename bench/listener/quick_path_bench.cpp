// The listener's own work for one quickly answered request, without the
// sockets: the request's bytes as a client sends them read into a request,
// the quick answer made, and the answer's head written as the server writes
// it; beside it the floor, what the bare server of bench/listener/run.sh does
// with the same bytes (it sends an answer written beforehand). What run.sh
// measures on top of these is the system's.

#include <benchmark/benchmark.h>

#include <string>

#include "ServedEngine.h"
#include "Tolvik/Platform/HTTPWire.h"
#include "bare_request.h"

namespace tolvik::testing {
namespace {

// The engine of the MCP benchmarks with its endpoint answering quickly.
struct QuickServed : ServedEngine {
    QuickServed() { endpoint.publishForQuickAnswers(f.executor); }

    // The request as the load generator of run.sh sends it.
    std::string wire(std::string_view body) const {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nContent-Type: application/json\r\n"
               "Accept: application/json, text/event-stream\r\nConnection: close\r\n"
               "Authorization: Bearer " +
               *f.engine->mcpToken() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body);
    }
};

void quickPath(benchmark::State& state, std::string_view body) {
    QuickServed served;
    const std::string bytes = served.wire(body);
    // list_workers is answered quickly once its answer has been written on
    // the main thread.
    if (auto first = HTTPWire::parse(bytes); first.request && !served.endpoint.quickAnswer(*first.request))
        runToCompletion(served.f.executor, served.endpoint.handle(std::move(*first.request)));
    std::size_t answerBytes = 0;
    // A connection's reader and answer head serve the next connection, as the
    // server keeps them.
    HTTPWire::RequestReader reader;
    Bytes head;
    for (auto _ : state) {
        reader.reset();
        head.clear();
        const auto read = reader.appendKeeping(bytes).kind;
        const auto request = reader.completed();
        if (read != HTTPWire::Parsed::Kind::request || !request) {
            state.SkipWithError("the request was not read");
            return;
        }
        auto answer = served.endpoint.quickAnswer(*request);
        if (!answer) {
            state.SkipWithError("the request was not answered quickly");
            return;
        }
        // As the server writes it.
        head.reserve(160 + answer->before.size());
        HTTPWire::appendResponseHead(head, answer->statusCode, *answer->headers, answer->bodySize());
        head += answer->before;
        answerBytes = head.size() + answer->shared->size() + answer->after.size();
        benchmark::DoNotOptimize(head);
    }
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
}

void barePath(benchmark::State& state, std::string_view body) {
    const std::string bytes = QuickServed().wire(body);
    for (auto _ : state) {
        std::string received;
        received.append(bytes);
        if (!bare::isComplete(received)) {
            state.SkipWithError("the request was not complete");
            return;
        }
        benchmark::DoNotOptimize(received);
    }
}

constexpr std::string_view toolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
constexpr std::string_view listWorkers =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workers","arguments":{}}})";

void BM_ListenerQuickToolsList(benchmark::State& state) {
    quickPath(state, toolsList);
}
BENCHMARK(BM_ListenerQuickToolsList);

void BM_ListenerBareToolsList(benchmark::State& state) {
    barePath(state, toolsList);
}
BENCHMARK(BM_ListenerBareToolsList);

void BM_ListenerQuickListWorkers(benchmark::State& state) {
    quickPath(state, listWorkers);
}
BENCHMARK(BM_ListenerQuickListWorkers);

void BM_ListenerBareListWorkers(benchmark::State& state) {
    barePath(state, listWorkers);
}
BENCHMARK(BM_ListenerBareListWorkers);

}  // namespace
}  // namespace tolvik::testing

BENCHMARK_MAIN();
