// The Build Log text view with 100,000 lines (offscreen platform): appending a
// page of 1,000 lines, scrolling and finding, and the memory it keeps per line;
// the same appends into a QPlainTextEdit for comparison. Then a whole Build Log
// window following a log as Cloudflare serves it, 20 lines a page, from an
// engine on the tests' fakes: the window's time per line at 50,000, 100,000
// and 200,000 lines, and beside the same 100,000 lines served as one page.
//
//   build/bench/bench/buildlog_bench [--benchmark_filter=…]
//
// Where the machine is too busy for steady times, the window's instructions:
//   valgrind --tool=callgrind --toggle-collect='tolvik::BuildLogView::render*' \
//     --toggle-collect='*windowTurnTime*' \
//     build/bench/bench/buildlog_bench --benchmark_filter='BM_FollowLog/pageLines:20/lines:100000/'

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tolvik/BuildLog/BuildLogSearch.h"
#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/BuildLogView.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "TolvikCore/Engine/RequestLog.h"
#include "TolvikCore/Workers/BuildLogFollower.h"
#include "TolvikCore/Workers/BuildLogLines.h"
#include "TolvikCore/Workers/CachedBuildLog.h"
#include "core/buildlog/BuildLogTestSupport.h"

#include "../Statistics.h"

namespace {

using tolvik::BuildLogLine;
using tolvik::BuildLogLines;
using tolvik::BuildLogSearch;
using tolvik::BuildLogTextView;
using tolvik::CachedBuildLog;
using tolvik::Date;
using tolvik::GutterTextView;

constexpr std::size_t totalLines = 100'000;
constexpr std::size_t pageLines = 1'000;

// Lines like a real build's: mostly short, some long enough to wrap, a few
// warnings and errors, one line in 5,000 with the word "needle".
std::vector<BuildLogLine> makeSampleLines(std::size_t count) {
    std::vector<BuildLogLine> result;
    result.reserve(count);
    std::mt19937 random(7);
    const char* words[] = {"compiling", "module", "src/index.ts", "bundle", "asset",  "upload",
                           "chunk",     "cache",  "resolved",     "build",  "worker", "dependency"};
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        if (i % 97 == 3)
            text = "npm WARN deprecated package@1.0." + std::to_string(i) + ": no longer supported";
        else if (i % 211 == 5)
            text = "src/file" + std::to_string(i) + ".ts(4,2): error TS2322: type mismatch";
        else if (i % 5000 == 4999)
            text = "found the needle in line " + std::to_string(i);
        const int length = (i % 13 == 0) ? 40 : 8;  // every 13th line wraps in a 760-point window
        for (int w = 0; text.size() < 30 || w < length / 4; ++w) {
            if (!text.empty()) text += ' ';
            text += words[random() % 12];
        }
        result.push_back(BuildLogLine{Date::fromUnix(1'700'000'000 + static_cast<double>(i) * 0.05), text});
    }
    return result;
}

const std::vector<BuildLogLine>& sampleLines() {
    static const std::vector<BuildLogLine> lines = makeSampleLines(totalLines);
    return lines;
}

// The same lines as a follower holds them.
const BuildLogLines& sampleLog() {
    static const BuildLogLines lines(sampleLines());
    return lines;
}

// One page of the sample after the first `from` lines.
std::vector<BuildLogLine> samplePage(std::size_t from) {
    return {sampleLines().begin() + static_cast<std::ptrdiff_t>(from),
            sampleLines().begin() + static_cast<std::ptrdiff_t>(from + pageLines)};
}

std::size_t textBytes(std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += sampleLines()[i].text.size();
    return bytes;
}

// Allocated bytes, from the heap and from blocks big enough to be mapped on
// their own (a vector of 100,000 lines is one).
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Window {
    BuildLogTextView view;
    Window() {
        view.resize(760, 450);
        view.show();
        QCoreApplication::processEvents();
    }
    void paint() { view.textView().viewport()->repaint(); }
};

// One page of 1,000 lines appended to a log that grows to 100,000 lines, the
// view following the end and painting the new rows.
void BM_AppendPage(benchmark::State& state) {
    const auto& all = sampleLines();
    auto window = std::make_unique<Window>();
    BuildLogLines lines;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (lines.size() >= all.size()) {
            window = std::make_unique<Window>();
            lines.clear();
        }
        lines.append(samplePage(lines.size()));
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        window->view.updateLines(lines, 0);
        window->paint();
        worst = std::max(
            worst,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_AppendPage)->Iterations(200)->Unit(benchmark::kMillisecond);

struct FullWindow {
    BuildLogLines lines = sampleLog();
    Window window;
    FullWindow() { window.view.updateLines(lines, 0); }
    GutterTextView& text() { return window.view.textView(); }
};

// Page Down through 100,000 lines, painting each page.
void BM_ScrollPage(benchmark::State& state) {
    FullWindow f;
    QScrollBar* bar = f.text().verticalScrollBar();
    bar->setValue(0);
    for (auto _ : state) {
        if (bar->value() >= bar->maximum()) bar->setValue(0);
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        f.window.paint();
    }
    state.counters["rows"] = f.text().rowCount();
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);

// Dragging the scroller to anywhere in the log.
void BM_ScrollJump(benchmark::State& state) {
    FullWindow f;
    QScrollBar* bar = f.text().verticalScrollBar();
    std::mt19937 random(3);
    for (auto _ : state) {
        bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum())));
        f.window.paint();
    }
}
BENCHMARK(BM_ScrollJump)->Unit(benchmark::kMicrosecond);

// A window made narrower: every line wrapped again.
void BM_Rewrap(benchmark::State& state) {
    FullWindow f;
    int width = 700;
    for (auto _ : state) {
        width = width == 700 ? 560 : 700;
        f.window.view.resize(width, 450);
        QCoreApplication::processEvents();
        f.window.paint();
    }
}
BENCHMARK(BM_Rewrap)->Unit(benchmark::kMillisecond);

// Find next from the top for a word near the end (the whole log is read).
void BM_FindAcrossLog(benchmark::State& state) {
    const auto& lines = sampleLog();
    const BuildLogSearch search(QStringLiteral("NEEDLE in line 99999"));
    for (auto _ : state) {
        auto match = search.find(lines, lines.size(), {0, 0}, true);
        benchmark::DoNotOptimize(match);
    }
}
BENCHMARK(BM_FindAcrossLog)->Unit(benchmark::kMillisecond);

// The find bar's count of a common word over the whole log.
void BM_CountMatches(benchmark::State& state) {
    const auto& lines = sampleLog();
    const BuildLogSearch search(QStringLiteral("cache"));
    std::size_t count = 0;
    for (auto _ : state) count = search.count(lines, 0, lines.size());
    state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_CountMatches)->Unit(benchmark::kMillisecond);

// The find bar moving to the next match and painting it, in a full window.
void BM_FindNextInView(benchmark::State& state) {
    FullWindow f;
    f.window.view.showFindBar();
    f.window.view.findField().setText(QStringLiteral("needle"));
    for (auto _ : state) {
        f.window.view.findNext();
        f.window.paint();
    }
}
BENCHMARK(BM_FindNextInView)->Unit(benchmark::kMillisecond);

// Heap per line of 100,000 lines as a following window holds them: the lines
// read page by page into the follower (no room reserved ahead), the engine's
// cache entry of them (which shares the follower's lines), and the view's own
// bookkeeping; beside the lines themselves in a vector of exactly their size.
void BM_Memory(benchmark::State& state) {
    const std::size_t text = textBytes(totalLines);
    for (auto _ : state) {
        std::size_t before = heapInUse();
        const std::vector<BuildLogLine> exact(sampleLines().begin(), sampleLines().end());
        const std::size_t exactBytes = heapInUse() - before;

        before = heapInUse();
        BuildLogLines lines;
        std::map<std::string, CachedBuildLog> cache;
        for (std::size_t start = 0; start < totalLines; start += pageLines) {
            lines.append(samplePage(start));
            cache["b1"] = CachedBuildLog{lines, "cursor", false, 0};
        }
        const std::size_t withLines = heapInUse();
        Window window;
        const std::size_t withWindow = heapInUse();
        window.view.updateLines(lines, 0);
        window.paint();
        const std::size_t withView = heapInUse();
        state.counters["view_bytes_per_line"] = double(withView - withWindow) / double(totalLines);
        state.counters["view_bookkeeping_per_line"] =
            double(window.view.textView().bookkeepingBytes()) / double(totalLines);
        state.counters["lines_and_cache_bytes_per_line"] = double(withLines - before) / double(totalLines);
        state.counters["exact_lines_bytes_per_line"] = double(exactBytes) / double(totalLines);
        state.counters["x_exact_lines"] = double(withLines - before) / double(exactBytes);
        state.counters["text_bytes_per_line"] = double(text) / double(totalLines);
    }
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// For comparison: a QPlainTextEdit taking the same pages as blocks with a
// grey label run and a text run, following the end.
void appendToPlainTextEdit(QPlainTextEdit& edit, std::size_t first, std::size_t end) {
    const auto& all = sampleLines();
    QTextCharFormat label;
    label.setForeground(Qt::gray);
    const QTextCharFormat plain;
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (std::size_t i = first; i < end; ++i) {
        if (i > 0) cursor.insertBlock();
        cursor.insertText(tolvik::gutterLabel(all[i].date - all[0].date) + QStringLiteral("  "), label);
        cursor.insertText(QString::fromStdString(all[i].text), plain);
    }
    cursor.endEditBlock();
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
}

std::unique_ptr<QPlainTextEdit> makePlainTextEdit() {
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->setReadOnly(true);
    edit->resize(760, 450);
    edit->show();
    QCoreApplication::processEvents();
    return edit;
}

void BM_PlainTextEditAppendPage(benchmark::State& state) {
    auto edit = makePlainTextEdit();
    std::size_t shown = 0;
    double worst = 0;
    for (auto _ : state) {
        if (shown >= totalLines) {
            state.PauseTiming();
            edit = makePlainTextEdit();
            shown = 0;
            state.ResumeTiming();
        }
        const auto begin = std::chrono::steady_clock::now();
        appendToPlainTextEdit(*edit, shown, shown + pageLines);
        edit->viewport()->repaint();
        worst = std::max(
            worst,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        shown += pageLines;
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_PlainTextEditAppendPage)->Iterations(100)->Unit(benchmark::kMillisecond);

// Heap of a QPlainTextEdit holding the 100,000 lines, per line beyond the
// lines' UTF-8 text (its own copy of the text is UTF-16).
void BM_PlainTextEditMemory(benchmark::State& state) {
    const std::size_t text = textBytes(totalLines);
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto edit = makePlainTextEdit();
        for (std::size_t start = 0; start < totalLines; start += pageLines)
            appendToPlainTextEdit(*edit, start, start + pageLines);
        edit->viewport()->repaint();
        const std::size_t after = heapInUse();
        state.counters["bytes_per_line_beyond_text"] =
            (double(after - before) - double(text)) / double(totalLines);
    }
}
BENCHMARK(BM_PlainTextEditMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A Build Log window following a log.

constexpr std::size_t mostFollowedLines = 200'000;

const std::vector<BuildLogLine>& followedLines() {
    static const std::vector<BuildLogLine> lines = makeSampleLines(mostFollowedLines);
    return lines;
}

// Where the page after the first `lines` lines starts: none for the first page.
std::optional<std::string> pageCursor(std::size_t lines) {
    if (lines == 0) return std::nullopt;
    return "p" + std::to_string(lines);
}

// The first `count` lines of followedLines() as Cloudflare serves them,
// `pageLines` lines a page, each page but the last naming the next one.
const std::vector<tolvik::HTTPResponse>& servedPages(std::size_t pageLines, std::size_t count) {
    static std::map<std::pair<std::size_t, std::size_t>, std::vector<tolvik::HTTPResponse>> made;
    auto& pages = made[{pageLines, count}];
    if (!pages.empty()) return pages;
    const auto& lines = followedLines();
    for (std::size_t first = 0; first < count; first += pageLines) {
        const std::size_t end = std::min(count, first + pageLines);
        tolvik::Json page = tolvik::Json::array();
        for (std::size_t i = first; i < end; ++i)
            page.push_back(tolvik::Json::array({lines[i].date.unixTime() * 1000, lines[i].text}));
        tolvik::Json result = {{"lines", page}, {"truncated", end < count}};
        if (end < count) result["cursor"] = *pageCursor(end);
        pages.push_back(tolvik::ScriptedTransport::envelope(result));
    }
    return pages;
}

// An engine on the tests' fakes (virtual time) that serves the log of the
// finished Build "b1" of Worker "a1/api" in pages.
struct ServedLog : tolvik::testing::BuildLogFixture {
    tolvik::Worker worker =
        tolvik::testing::makeWorker(tolvik::testing::accountID, "api",
                                    {tolvik::testing::makeBuild("b1", tolvik::Build::Status::succeeded)});

    ServedLog(std::size_t pageLines, std::size_t count) {
        transport->recordsRequests = false;
        // Ten pages every poll interval outrun Cloudflare's budget of 1,200
        // requests in 5 minutes: the follower would pause now and then, and
        // the window show "Paused" and the following again each time, work
        // of the budget's rather than of the pages', which the log served in
        // one page never meets. A request window of no length never fills.
        tolvik::testing::seed(*engine).requestLog() = std::make_shared<tolvik::RequestLog>(0);
        tolvik::testing::seedWorkers(*this, tolvik::testing::accountID, {worker});
        const auto& pages = servedPages(pageLines, count);
        for (std::size_t k = 0; k < pages.size(); ++k)
            transport->respond("GET", logURL("b1", pageCursor(k * pageLines)), pages[k]);
    }
};

// The window's work is timed in brackets around what it does for each page,
// on the steady clock: a thread's CPU clock is a system call on this kind of
// machine (about 1.4 µs a reading, more than the window spends on a 20-line
// page), which would make the many small pages look dear for the clock's own
// sake. What an empty bracket costs is taken off each bracket.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median time between two readings of the clock with nothing between.
double emptyBracketSeconds() {
    std::vector<double> samples(4'001);
    for (auto& sample : samples) {
        const double began = nowSeconds();
        sample = nowSeconds() - began;
    }
    return tolvik::bench::median(std::move(samples));
}

// The seconds of the calls posted for the event loop's next turn: the
// window's deferred work. Paints are left out: pages read in one go arrive
// faster than frames. (A function of its own for callgrind's
// --toggle-collect.)
std::size_t turnsTaken = 0;  // by the last following

[[gnu::noinline]] double windowTurnTime() {
    ++turnsTaken;
    const double began = nowSeconds();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return nowSeconds() - began;
}

// The seconds a shown Build Log window spends on what its follower tells
// it (new lines, a new state, a changed Build) while it follows the whole log
// to its end: the time from an observer told just before the window to one
// told just after it, and the calls it posted for the event loop's turn after
// each poll interval, less an empty bracket's cost for each. The engine's
// reading and decoding of the pages are left out; they are the follower's
// (tolvik_bench measures them).
double windowTimeFollowing(std::size_t pageLines, std::size_t count) {
    using tolvik::BuildLogFollower;
    using Property = BuildLogFollower::Property;
    ServedLog log(pageLines, count);
    auto follower =
        std::make_unique<BuildLogFollower>(*log.worker.history.front().build(), log.worker, *log.engine);
    const double emptyBracket = emptyBracketSeconds();
    double began = 0;
    double spent = 0;
    std::size_t bracketsTaken = 0;
    std::vector<tolvik::Subscription> brackets;
    constexpr Property told[] = {Property::lines, Property::state, Property::build};
    for (Property property : told)
        brackets.push_back(follower->observe(property, [&began] { began = nowSeconds(); }));
    tolvik::BuildLogView view(std::move(follower), log.executor, *log.clock);
    for (Property property : told)
        brackets.push_back(view.follower().observe(property, [&] {
            spent += nowSeconds() - began;
            ++bracketsTaken;
        }));
    view.resize(760, 520);
    view.show();  // starts following
    QCoreApplication::processEvents();
    using Kind = BuildLogFollower::State::Kind;
    auto reading = [&] {
        const Kind kind = view.follower().state().kind();
        return kind != Kind::finished && kind != Kind::failed && kind != Kind::unavailable;
    };
    turnsTaken = 0;
    // The window leaves some work for the event loop's turn (laying out the
    // new lines, bringing the scroll bar up to date): each poll interval of
    // virtual time, in which the follower reads the pages it can, ends with
    // such a turn.
    while (reading()) {
        log.executor.advance(BuildLogFollower::pollInterval);
        spent += windowTurnTime();
    }
    if (view.follower().state().kind() != Kind::finished || view.follower().lines().size() != count ||
        !view.textView() || view.textView()->textView().renderedCount() != count)
        return -1;
    return std::max(0.0, spent - static_cast<double>(bracketsTaken + turnsTaken) * emptyBracket);
}

using tolvik::bench::least;
using tolvik::bench::median;

// One window following a log of range(1) lines served range(0) lines a page;
// the time is the window's alone.
void BM_FollowLog(benchmark::State& state) {
    const auto pageLines = static_cast<std::size_t>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    servedPages(pageLines, count);
    std::vector<double> seconds;
    for (auto _ : state) {
        const double spent = windowTimeFollowing(pageLines, count);
        if (spent < 0) {
            state.SkipWithError("the window did not show the whole log");
            break;
        }
        state.SetIterationTime(spent);
        seconds.push_back(spent);
    }
    if (seconds.empty()) return;
    state.counters["median_ns_per_line"] = median(seconds) * 1e9 / static_cast<double>(count);
    state.counters["turns"] = static_cast<double>(turnsTaken);
}
BENCHMARK(BM_FollowLog)
    ->ArgNames({"pageLines", "lines"})
    ->Args({20, 50'000})
    ->Args({20, 100'000})
    ->Args({20, 200'000})
    ->Args({100'000, 100'000})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same followings in rounds, each round all of them in a turning order,
// so that a busy machine weighs on all alike; like statistics compared with
// like. "flat": the dearest of the three lengths' cost per line over the
// cheapest (1 when the cost grows in proportion to the lines); "x_onePage":
// 100,000 lines in 20-line pages over the same lines in one page.
void BM_FollowInPagesBesideOnePage(benchmark::State& state) {
    struct Following {
        std::size_t pageLines, count;
        std::vector<double> seconds;
    };
    std::vector<Following> followings{
        {20, 50'000, {}}, {20, 100'000, {}}, {20, 200'000, {}}, {100'000, 100'000, {}}};
    for (const auto& f : followings) servedPages(f.pageLines, f.count);
    std::size_t round = 0;
    bool failed = false;
    for (auto _ : state) {
        for (std::size_t k = 0; k < followings.size() && !failed; ++k) {
            Following& f = followings[(round + k) % followings.size()];
            const double spent = windowTimeFollowing(f.pageLines, f.count);
            failed = spent < 0;
            f.seconds.push_back(spent);
        }
        if (failed) {
            state.SkipWithError("the window did not show the whole log");
            break;
        }
        ++round;
    }
    if (failed) return;
    auto perLine = [](const Following& f, auto statistic) {
        return statistic(f.seconds) / static_cast<double>(f.count);
    };
    auto spread = [&](auto statistic) {
        double dearest = 0, cheapest = 1e300;
        for (std::size_t k = 0; k < 3; ++k) {
            dearest = std::max(dearest, perLine(followings[k], statistic));
            cheapest = std::min(cheapest, perLine(followings[k], statistic));
        }
        return dearest / cheapest;
    };
    for (std::size_t k = 0; k < 3; ++k)
        state.counters["ns_per_line_" + std::to_string(followings[k].count / 1000) + "k"] =
            perLine(followings[k], median) * 1e9;
    state.counters["ns_per_line_one_page"] = perLine(followings[3], median) * 1e9;
    state.counters["flat"] = spread(median);
    state.counters["least_flat"] = spread(least);
    state.counters["x_onePage"] = median(followings[1].seconds) / median(followings[3].seconds);
    state.counters["least_x_onePage"] = least(followings[1].seconds) / least(followings[3].seconds);
}
BENCHMARK(BM_FollowInPagesBesideOnePage)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
