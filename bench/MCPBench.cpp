// One MCP request handled end to end by the endpoint: the request's bytes in,
// the answer's bytes out, no socket. tools/list, and a tools/call of
// list_workers and of get_usage on an account of 20 Workers and a full month
// of usage.

#include <benchmark/benchmark.h>

#include <string>

#include "ServedEngine.h"

namespace tolvik::testing {
namespace {

void serve(benchmark::State& state, const std::string& body) {
    ServedEngine served;
    std::size_t answerBytes = 0;
    for (auto _ : state) {
        auto answer = served.handle(body);
        answerBytes = answer.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
}

void BM_MCPToolsList(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_MCPToolsList);

void BM_MCPCallListWorkers(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_workers"}})");
}
BENCHMARK(BM_MCPCallListWorkers);

void BM_MCPCallGetUsage(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_usage"}})");
}
BENCHMARK(BM_MCPCallGetUsage);

}  // namespace
}  // namespace tolvik::testing
