// The engine at the scale of many accounts of many Workers, each figure beside
// its floor measured in the same run:
// - a tick where only the Workers polls are due, against a bare parse of the
//   answers that tick receives ("xFloor" = tick CPU / parse CPU), and against
//   the JSON library merely checking those texts ("xAcceptFloor"); the floors
//   are taken in every round beside that round's tick, and the ratios compare
//   like statistics of the rounds (median with median, least with least);
// - a save of the persisted state against a bare dump of the same document's
//   tree, a load against a bare parse of its text;
// - the busiest 300-second window of one token, first tick included, for
//   several large accounts on one token;
// - the resident memory of the engine holding 50 × 200 Workers with full histories.
//
// The engine runs on the tests' fakes in virtual time; its state store encodes
// the text as the application's store does.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Engine/StateStore.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "support/EngineSeed.h"
#include "support/LargeInstallation.h"

#include "Statistics.h"

namespace tolvik::testing {
namespace {

constexpr int accountCount = 50;
constexpr int workersPerAccount = 200;
constexpr int budgetPerToken = 1200;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds of one run of `work`, the least of `rounds` runs.
template <class Work>
double leastCPU(int rounds, Work&& work) {
    double least = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const double begin = cpuSeconds();
        work();
        least = std::min(least, cpuSeconds() - begin);
    }
    return least;
}

// The application's store: the document as text, written by
// encodePersistedState and read by decodePersistedState.
class TextStateStore final : public StateStore {
public:
    std::optional<PersistedState> load() override {
        if (text.empty()) return std::nullopt;
        try {
            return decodePersistedState(text);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }
    void save(const PersistedState& state) override {
        ++saveCount;
        text = encodePersistedState(state);
    }

    std::string text;
    std::size_t saveCount = 0;
};

struct BenchInstallation : LargeInstallation {
    TextStateStore* store = nullptr;
    bool changed_ = false;

    explicit BenchInstallation(Options options) : LargeInstallation(options) {
        auto text = std::make_unique<TextStateStore>();
        store = text.get();
        seed(f.engine).stateStore() = std::move(text);
        f.transport->recordsRequests = false;
    }

    // Every account read once, as after the first ticks, each in a window
    // of its own: one token's budget does not hold two first readings.
    void readEverything() {
        for (const auto& id : accountIDs) {
            f.executor.advance(301);
            f.run(seed(f.engine).refreshWorkers(id, false));
        }
    }

    // Every scripts list and latest-builds batch answered again with one byte
    // more or less than last time (a space before the closing brace, then
    // none): the same meaning, but no answer is byte for byte the one before.
    void changeListAnswersByAByte() {
        changed_ = !changed_;
        for (const auto& [key, body] : answerBodies) {
            const bool list = key.ends_with("/workers/scripts#list");
            if (!list && key.find("/builds/builds/latest?") == std::string::npos) continue;
            std::string changed = body;
            if (changed_) {
                changed.back() = ' ';
                changed.push_back('}');
            }
            const std::string url = list ? key.substr(0, key.size() - 5) : key;
            f.transport->respond("GET", url,
                                 HTTPResponse(200, {{"Content-Type", "application/json"}}, changed));
        }
    }

    // Only the Workers polls are due at the next tick, and every window is empty.
    void makeOnlyWorkersDue() {
        f.executor.advance(301);
        const Date later = f.clock->now() + 1e6;
        seed(f.engine).nextAccountsPoll() = later;
        seed(f.engine).nextPoll().clear();
        for (const auto& id : accountIDs) seed(f.engine).nextUsagePoll()[id] = later;
    }
};

// What a tick over every account's Workers receives: each scripts list and
// each latest-builds batch, as text and as the answers the engine decodes.
struct TickAnswers {
    std::vector<std::string> bodies;
    std::vector<HTTPResponse> scripts, latest;

    explicit TickAnswers(const BenchInstallation& installation) {
        for (const auto& id : installation.accountIDs) {
            for (auto& body : installation.listAnswers(id)) bodies.push_back(std::move(body));
        }
        for (const auto& [key, body] : installation.answerBodies) {
            if (key.ends_with("/workers/scripts#list")) scripts.emplace_back(200, HTTPHeaders{}, body);
            if (key.find("/builds/builds/latest?") != std::string::npos)
                latest.emplace_back(200, HTTPHeaders{}, body);
        }
    }

    // CPU seconds of a bare parse of every text into a document. With
    // `acceptOnly` the JSON library only checks the texts, building nothing: a
    // lower floor than any decoder that keeps what it reads.
    double parse(bool acceptOnly = false) const {
        const double begin = cpuSeconds();
        for (const auto& body : bodies) {
            if (acceptOnly) {
                benchmark::DoNotOptimize(Json::accept(body));
            } else {
                benchmark::DoNotOptimize(Json::parse(body));
            }
        }
        return cpuSeconds() - begin;
    }

    // CPU seconds of what the engine does first with such answers when they
    // are new to it: the envelope decoded into the records (read straight
    // from the text), without comparing them with the Workers it has. Shows
    // how much of a tick on changed answers is decoding.
    double decode() const {
        const double begin = cpuSeconds();
        for (const auto& answer : scripts)
            benchmark::DoNotOptimize(CloudflareAPI::decodeEnvelope<std::vector<ScriptRecord>>(answer));
        for (const auto& answer : latest)
            benchmark::DoNotOptimize(CloudflareAPI::decodeEnvelope<LatestBuildsResult>(answer));
        return cpuSeconds() - begin;
    }
};

using tolvik::bench::least;
using tolvik::bench::median;

// 50 accounts of 200 Workers on one user, all read before, nothing changed:
// only the Workers polls are due. Nothing is saved. With range(0) 1 every
// answer differs from the one before by a byte (a space) and must be decoded
// again; with 0 the answers are the same bytes as last time.
//
// Every round takes its floors and its tick one after the other, the floors
// first in one round and last in the next, so that whatever else the machine
// does weighs on both alike; each ratio compares a statistic of the ticks
// with the same statistic of the floors.
void BM_TickWorkersPollsNothingChanged(benchmark::State& state) {
    const bool changedByAByte = state.range(0) == 1;
    BenchInstallation installation({.accounts = accountCount, .workersPerAccount = workersPerAccount});
    installation.readEverything();
    if (installation.workersKnown() != static_cast<std::size_t>(accountCount * workersPerAccount))
        state.SkipWithError("not every account's Workers were read");
    const TickAnswers answers(installation);

    std::size_t requests = 0;
    std::size_t saves = 0;
    std::vector<double> ticks, floors, acceptFloors, decodes;
    for (auto _ : state) {
        state.PauseTiming();
        const auto takeFloors = [&] {
            floors.push_back(answers.parse());
            acceptFloors.push_back(answers.parse(true));
            if (changedByAByte) decodes.push_back(answers.decode());
        };
        const bool floorsFirst = ticks.size() % 2 == 0;
        if (floorsFirst) takeFloors();
        installation.makeOnlyWorkersDue();
        if (changedByAByte) installation.changeListAnswersByAByte();
        const std::size_t sentBefore = installation.sent.size();
        const std::size_t savesBefore = installation.store->saveCount;
        const double begin = cpuSeconds();
        state.ResumeTiming();

        installation.tick();

        state.PauseTiming();
        ticks.push_back(cpuSeconds() - begin);
        requests = installation.sent.size() - sentBefore;
        saves += installation.store->saveCount - savesBefore;
        installation.sent.clear();
        if (!floorsFirst) takeFloors();
        state.ResumeTiming();
    }
    state.counters["rounds"] = static_cast<double>(ticks.size());
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["saves"] = static_cast<double>(saves);
    state.counters["floorMs"] = median(floors) * 1e3;
    state.counters["medianMs"] = median(ticks) * 1e3;
    state.counters["xFloor"] = median(ticks) / median(floors);
    state.counters["leastMs"] = least(ticks) * 1e3;
    state.counters["least_xFloor"] = least(ticks) / least(floors);
    state.counters["xAcceptFloor"] = median(ticks) / median(acceptFloors);
    state.counters["least_xAcceptFloor"] = least(ticks) / least(acceptFloors);
    if (changedByAByte) {
        state.counters["decodeOnly_xFloor"] = median(decodes) / median(floors);
        state.counters["least_decodeOnly_xFloor"] = least(decodes) / least(floors);
    }
}
BENCHMARK(BM_TickWorkersPollsNothingChanged)
    ->ArgName("changedByAByte")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// Every account's first reading on a token of its own, so that the budget
// holds all of it in one tick; every poll due, usage included (one save).
void BM_TickFirstReading(benchmark::State& state) {
    BenchInstallation installation(
        {.accounts = accountCount, .workersPerAccount = workersPerAccount, .userPerAccount = true});
    std::size_t requests = 0;
    std::size_t saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        installation.makeEverythingDue(true);
        seed(installation.f.engine).persisted().baseline.clear();
        const std::size_t sentBefore = installation.sent.size();
        const std::size_t savesBefore = installation.store->saveCount;
        state.ResumeTiming();

        installation.tick();

        state.PauseTiming();
        requests = installation.sent.size() - sentBefore;
        saves = installation.store->saveCount - savesBefore;
        installation.sent.clear();
        if (installation.workersKnown() != static_cast<std::size_t>(accountCount * workersPerAccount))
            state.SkipWithError("not every account's Workers were read");
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["saves"] = static_cast<double>(saves);
}
BENCHMARK(BM_TickFirstReading)->Unit(benchmark::kMillisecond)->MinTime(3);

// The persisted state after every account was read and its usage fetched:
// each account's baseline and usage.
PersistedState largeState(int deployments) {
    BenchInstallation installation({.accounts = accountCount,
                                    .workersPerAccount = workersPerAccount,
                                    .userPerAccount = true,
                                    .buildsPerWorker = 1,
                                    .deployments = deployments});
    installation.makeEverythingDue(false);
    installation.tick();
    return seed(installation.f.engine).persisted();
}

void BM_SavePersistedState(benchmark::State& state) {
    const PersistedState persisted = largeState(2);
    const Json tree(persisted);
    const double floor = leastCPU(10, [&] { benchmark::DoNotOptimize(tree.dump()); });
    const double throughTree = leastCPU(5, [&] { benchmark::DoNotOptimize(Json(persisted).dump()); });
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = encodePersistedState(persisted);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    const double save = leastCPU(10, [&] { benchmark::DoNotOptimize(encodePersistedState(persisted)); });
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["xBareDump"] = save / floor;
    state.counters["treeThenDump_xBareDump"] = throughTree / floor;
    if (encodePersistedState(persisted) != tree.dump()) state.SkipWithError("not the dumped document");
}
BENCHMARK(BM_SavePersistedState)->Unit(benchmark::kMillisecond);

void BM_LoadPersistedState(benchmark::State& state) {
    const std::string text = encodePersistedState(largeState(2));
    const double floor = leastCPU(10, [&] { benchmark::DoNotOptimize(Json::parse(text)); });
    for (auto _ : state) benchmark::DoNotOptimize(decodePersistedState(text));
    const double load = leastCPU(10, [&] { benchmark::DoNotOptimize(decodePersistedState(text)); });
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["xBareParse"] = load / floor;
}
BENCHMARK(BM_LoadPersistedState)->Unit(benchmark::kMillisecond);

// Accounts of `range(1)` Workers with Builds on one token, from the first
// tick through `seconds` of ticks every 5 s: the busiest window of that token.
void BM_BusiestWindowOfOneToken(benchmark::State& state) {
    const int accounts = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    const double seconds = 1800;
    BudgetPeak peak;
    std::size_t known = 0;
    for (auto _ : state) {
        BenchInstallation installation(
            {.accounts = accounts, .workersPerAccount = workers, .buildsPerWorker = 1});
        installation.tick();
        const int firstTick = static_cast<int>(installation.sent.size());
        installation.tickFor(seconds);
        peak = busiestWindow(installation.sent);
        known = installation.workersKnown();
        state.counters["firstTick"] = firstTick;
    }
    state.counters["busiestWindow"] = peak.count;
    state.counters["budget"] = budgetPerToken;
    state.counters["allWorkersRead"] = known == static_cast<std::size_t>(accounts * workers) ? 1 : 0;
}
BENCHMARK(BM_BusiestWindowOfOneToken)
    ->ArgsProduct({{1, 2, 3, 6}, {200, 400}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// 50 × 200 Workers, each with a full first page of Deployments and of Builds
// (10 and 10, as the refresh reads them): what the engine holds beyond the
// scripted answers, which exist before it reads them. Each measurement runs
// in a fresh process (this program started again with
// --engine-resident-memory): in one that has freed memory before, the engine
// would reuse it and seem to need less.
void BM_EngineResidentMemory(benchmark::State& state) {
    std::vector<double> figures;
    for (auto _ : state) {
        const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --engine-resident-memory";
        FILE* child = popen(command.c_str(), "r");
        double engineMB = -1, workers = 0, activities = 0, stateBytes = 0;
        if (!child ||
            std::fscanf(child, "%lf %lf %lf %lf", &engineMB, &workers, &activities, &stateBytes) != 4)
            state.SkipWithError("the measuring process gave no figures");
        if (child) pclose(child);
        figures.push_back(engineMB);
        state.counters["workers"] = workers;
        state.counters["activities"] = activities;
        state.counters["stateBytes"] = stateBytes;
    }
    std::sort(figures.begin(), figures.end());
    state.counters["engineMB"] = figures[figures.size() / 2];
    state.counters["engineMBMin"] = figures.front();
    state.counters["engineMBMax"] = figures.back();
}
BENCHMARK(BM_EngineResidentMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The measuring process of BM_EngineResidentMemory: prints the engine's
// resident megabytes, Workers, activities and saved state bytes.
int measureEngineResidentMemory() {
    BenchInstallation installation({.accounts = accountCount,
                                    .workersPerAccount = workersPerAccount,
                                    .userPerAccount = true,
                                    .buildsPerWorker = 10,
                                    .deployments = 10});
    const long before = residentKilobytes();
    installation.makeEverythingDue(false);
    installation.tick();
    installation.sent.clear();
    installation.sent.shrink_to_fit();
    const long after = residentKilobytes();
    std::size_t activities = 0;
    for (const auto& entry : installation.f.engine->workersByAccount()) {
        for (const auto& worker : entry.second) activities += worker.history.size();
    }
    std::printf("%f %zu %zu %zu\n", static_cast<double>(after - before) / 1024, installation.workersKnown(),
                activities, installation.store->text.size());
    return 0;
}

}  // namespace tolvik::testing
