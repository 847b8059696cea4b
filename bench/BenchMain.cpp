// tolvik_bench's entry point: the benchmarks, or with --engine-resident-memory
// the fresh process in which BM_EngineResidentMemory measures.

#include <benchmark/benchmark.h>

#include <cstring>

namespace tolvik::testing {
int measureEngineResidentMemory();
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--engine-resident-memory") == 0)
        return tolvik::testing::measureEngineResidentMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
