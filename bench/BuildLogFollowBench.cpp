// A Build Log window following a finished Build's log of 100,000 lines to its
// end, in pages of 20 lines (ten pages a cycle, as Cloudflare serves them),
// beside its floors measured in the same run:
// - CPU: decoding the same page answers into lines and nothing else
//   ("xFloor" = follow CPU / decode CPU), with the dearest cycle, which used
//   to grow with the log;
// - memory: the heap the follower and the engine's cache hold for the lines,
//   beside a vector of exactly those lines ("xLines").
//
// The engine runs on the tests' fakes in virtual time; every page is counted
// against the request budget, so the follower also sits out paused cycles.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Workers/BuildLogFollower.h"
#include "TolvikCore/Workers/BuildLogPage.h"
#include "core/buildlog/BuildLogTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

constexpr int logLines = 100'000;
constexpr int linesPerPage = 20;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Allocated bytes, from the heap and from blocks big enough to be mapped on
// their own (a vector of 100,000 lines is one).
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Lines like a build's: words of a bundler's output, 30 to 160 characters,
// some coloured with terminal control sequences, a few warnings and errors.
std::vector<HTTPResponse> logPages() {
    std::mt19937 random(11);
    const char* words[] = {"compiling", "module", "src/index.ts", "bundle", "asset",  "upload",
                           "chunk",     "cache",  "resolved",     "build",  "worker", "dependency"};
    std::vector<HTTPResponse> pages;
    const int pageCount = logLines / linesPerPage;
    for (int page = 0; page < pageCount; ++page) {
        Json lines = Json::array();
        for (int i = page * linesPerPage; i < (page + 1) * linesPerPage; ++i) {
            std::string text =
                i % 97 == 3 ? "npm WARN deprecated package@1.0." + std::to_string(i) + ":" : "";
            const std::size_t length = (i % 13 == 0) ? 160 : 30;
            while (text.size() < length) {
                if (!text.empty()) text += ' ';
                text += words[random() % 12];
            }
            if (i % 7 == 0) text = "\x1b[32m" + text + "\x1b[0m";
            lines.push_back(Json::array({1'700'000'000'000.0 + i * 50.0, text}));
        }
        Json result = {{"lines", lines}, {"truncated", page + 1 < pageCount}};
        if (page + 1 < pageCount) result["cursor"] = "p" + std::to_string(page + 1);
        pages.push_back(ScriptedTransport::envelope(result));
    }
    return pages;
}

const std::vector<HTTPResponse>& pages() {
    static const std::vector<HTTPResponse> all = logPages();
    return all;
}

// An engine that serves the log of Build "b1" of Worker "a1/api", which has
// succeeded.
struct FollowedLog : BuildLogFixture {
    Worker worker = makeWorker(accountID, "api", {makeBuild("b1", Build::Status::succeeded)});

    FollowedLog() {
        transport->recordsRequests = false;
        seedWorkers(*this, accountID, {worker});
        for (std::size_t page = 0; page < pages().size(); ++page) {
            std::optional<std::string> cursor;
            if (page > 0) cursor = "p" + std::to_string(page);
            transport->respond("GET", logURL("b1", cursor), pages()[page]);
        }
    }
};

// The floor: every page answer decoded into lines, kept in one vector.
std::vector<BuildLogLine> decodeAll() {
    std::vector<BuildLogLine> lines;
    for (const auto& response : pages()) {
        auto envelope = CloudflareAPI::decodeEnvelope<BuildLogPage>(response);
        for (const auto& line : *envelope.result->lines) lines.push_back(line.logLine());
    }
    return lines;
}

void BM_FollowBuildLogToItsEnd(benchmark::State& state) {
    pages();
    double floor = 1e300;
    for (int round = 0; round < 3; ++round) {
        const double begin = cpuSeconds();
        benchmark::DoNotOptimize(decodeAll());
        floor = std::min(floor, cpuSeconds() - begin);
    }

    double least = 1e300;
    double worstCycle = 0;
    std::size_t followed = 0;
    double heldBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto log = std::make_unique<FollowedLog>();
        state.ResumeTiming();

        const double begin = cpuSeconds();
        auto follower = std::make_unique<BuildLogFollower>(*log->worker.history.front().build(), log->worker,
                                                           *log->engine);
        auto running = log->start(follower->run());
        while (!running.isDone()) {
            const double cycleBegin = cpuSeconds();
            log->executor.advance(BuildLogFollower::pollInterval);
            worstCycle = std::max(worstCycle, cpuSeconds() - cycleBegin);
        }
        least = std::min(least, cpuSeconds() - begin);

        state.PauseTiming();
        followed = follower->lines().size();
        if (follower->state().kind() != BuildLogFollower::State::Kind::finished || followed != logLines ||
            !seed(log->engine).buildLogCache().at("b1").isComplete)
            state.SkipWithError("the log was not followed to its end");
        // What the follower and the cache hold for the lines: the heap they
        // give back when both let go.
        const std::size_t withLines = heapInUse();
        follower.reset();
        seed(log->engine).buildLogCache().clear();
        seed(log->engine).buildLogCacheOrder().clear();
        heldBytes = static_cast<double>(withLines - heapInUse());
        log.reset();
        state.ResumeTiming();
    }

    const std::vector<BuildLogLine> decoded = decodeAll();
    const std::size_t before = heapInUse();
    auto exact = std::make_unique<std::vector<BuildLogLine>>(decoded.begin(), decoded.end());
    const double linesBytes = static_cast<double>(heapInUse() - before);

    state.counters["lines"] = static_cast<double>(followed);
    state.counters["followCPUms"] = least * 1e3;
    state.counters["floorCPUms"] = floor * 1e3;
    state.counters["xFloor"] = least / floor;
    state.counters["worstCycleMs"] = worstCycle * 1e3;
    state.counters["heldBytesPerLine"] = heldBytes / logLines;
    state.counters["linesBytesPerLine"] = linesBytes / logLines;
    state.counters["xLines"] = heldBytes / linesBytes;
}
BENCHMARK(BM_FollowBuildLogToItsEnd)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvik::testing
