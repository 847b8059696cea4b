// The listener's own work for one quickly answered request, without the
// sockets (and below, for a megabyte of head in each shape it can take): the
// request's bytes as a client sends them read into a request,
// the quick answer made, and the answer's head written as the server writes
// it; beside it the floor, what the bare server of bench/listener/run.sh does
// with the same bytes (it sends an answer written beforehand). What run.sh
// measures on top of these is the system's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ServedEngine.h"
#include "TolvikCore/HTTPServer/HTTPWire.h"
#include "app/listener/HeadShapes.h"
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

// A head in each shape a head can take, just within the listener's bounds
// (64 KiB, 1,000 lines), as the listener handles it: read one receive at a
// time and shown to the quick handlers. Without a token it is refused there
// (401); with one it is made into the request the main thread answers, its
// header table included — but for a shape that brings Authorization lines of
// its own, which no token added to them makes count (401 again). Each
// iteration reads the shape and then a plain head of the same size (ordinary
// distinct lines, with or without the token alike), so that the ratio of the
// two is taken in the same moments of a shared machine; the time shown is
// the shape's.
// ns_per_byte: the shape's time per byte of head; plain_ns_per_byte: the
// plain head's; x_plain: the one over the other.
void headShape(benchmark::State& state, bool withToken) {
    QuickServed served;
    const std::string authorization = "Authorization: Bearer " + *served.f.engine->mcpToken() + "\r\n";
    const auto shapes = headShapes(HTTPWire::largestHead - (withToken ? authorization.size() : 0),
                                   HTTPWire::mostHeaderLines - (withToken ? 1 : 0));
    auto headOf = [&](const HeadShape& shape) {
        if (!withToken) return shape.head;
        const auto requestLine = shape.head.find("\r\n") + 2;
        return shape.head.substr(0, requestLine) + authorization + shape.head.substr(requestLine);
    };
    const auto& shape = shapes.at(static_cast<std::size_t>(state.range(0)));
    const auto shapeHead = headOf(shape);
    const auto plainHead = headOf(shapes.back());
    HTTPWire::RequestReader reader;
    auto handle = [&](const std::string& head, bool tokenCounts) {
        reader.reset();
        constexpr std::size_t receive = 65'536;
        HTTPWire::Parsed::Kind read = HTTPWire::Parsed::Kind::incomplete;
        for (std::size_t at = 0; at < head.size(); at += receive)
            read = reader.appendKeeping(std::string_view(head).substr(at, receive)).kind;
        const auto view = reader.completed();
        if (read != HTTPWire::Parsed::Kind::request || !view) return false;
        if (const auto refused = served.endpoint.quickRefusal(*view))
            return !tokenCounts && refused->statusCode == 401;
        if (!tokenCounts || served.endpoint.quickAnswer(*view)) return false;
        auto request = reader.takeRequest();
        benchmark::DoNotOptimize(request);
        return true;
    };
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> shapeTime{0}, plainTime{0};
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool shapeRead = handle(shapeHead, withToken && !shape.bringsAuthorization);
        const auto between = Clock::now();
        const bool plainRead = handle(plainHead, withToken);
        const auto end = Clock::now();
        if (!shapeRead || !plainRead) {
            state.SkipWithError(
                "a head was neither refused on the listener's thread nor, with a token that "
                "counts, read into a request left to the main thread");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(between - start).count());
        shapeTime += between - start;
        plainTime += end - between;
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(shapeHead.size());
    state.SetLabel(shape.name);
    state.counters["ns_per_byte"] = shapeTime.count() * 1e9 / bytes;
    state.counters["plain_ns_per_byte"] = plainTime.count() * 1e9 / bytes;
    state.counters["x_plain"] = shapeTime / plainTime;
}

void BM_ListenerHeadShape(benchmark::State& state) {
    headShape(state, false);
}
BENCHMARK(BM_ListenerHeadShape)
    ->DenseRange(0, static_cast<int>(headShapes(1'000).size()) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ListenerHeadShapeWithToken(benchmark::State& state) {
    headShape(state, true);
}
BENCHMARK(BM_ListenerHeadShapeWithToken)
    ->DenseRange(0, static_cast<int>(headShapes(1'000).size()) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvik::testing

BENCHMARK_MAIN();
