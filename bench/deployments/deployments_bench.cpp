// The Deployments tab over a large account: 300 Workers of 10 activities each.
// Measures building the tab and its work after a Workers refresh (the engine's
// list replaced, as a poll does): nothing changed, one Worker changed in place,
// one Worker moved to the top; and the one-second tick. Each refresh also
// includes the engine's own copy of the list; `engine_only` measures that
// alone, so the view's share is the difference. Runs on the offscreen platform.
//
//   deployments_bench [--benchmark_filter=…]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <cstdlib>
#include <memory>

#include "Tolvik/Panel/DeploymentsView.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "app/panel/PanelSeeds.h"
#include "qtsupport/AppFixture.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

constexpr int workerCount = 300;
constexpr int activitiesPerWorker = 10;

std::vector<Worker> largeAccount(Date now) {
    std::vector<Worker> workers;
    workers.reserve(workerCount);
    for (int w = 0; w < workerCount; ++w) {
        std::vector<Activity> history;
        for (int a = 0; a < activitiesPerWorker; ++a) {
            const Date at = now - 60.0 * (w * activitiesPerWorker + a + 1);
            const std::string id = std::to_string(w) + "-" + std::to_string(a);
            if (a % 3 == 2) {
                Deployment deployment = seededDeployment("d" + id, at);
                deployment.message = "Release " + id;
                deployment.authorEmail = "dev@example.com";
                history.emplace_back(std::move(deployment));
            } else {
                Build build =
                    seededBuild("b" + id, a % 3 ? Build::Status::failed : Build::Status::succeeded, at);
                build.startedOn = at + 2;
                build.stoppedOn = at + 95;
                build.branch = "main";
                build.commitHash = "0123456789abcdef" + id;
                build.commitMessage = "Change " + id + "\n\nDetails";
                build.author = "dev";
                history.emplace_back(std::move(build));
            }
        }
        workers.push_back(seededWorker("a1", "worker-" + std::to_string(w), std::move(history)));
    }
    return workers;
}

struct Tab {
    AppFixture app;
    std::vector<Worker> workers;
    std::unique_ptr<DeploymentsView> view;

    explicit Tab(bool withView) {
        seedUser(app.core, "u1");
        seedAccount(app.core, Account{"a1", "Acme", "u1", {}});
        seedCurrentAccount(app.core, "a1");
        workers = largeAccount(app.core.clock->now());
        seedWorkers(app.core, "a1", workers);
        app.context.panelScale = 1.12;
        if (withView) {
            view = std::make_unique<DeploymentsView>(app.context);
            show(*view);
        }
    }
    void refresh() {
        seedWorkers(app.core, "a1", workers);
        // Layout and painting of what changed.
        QApplication::processEvents();
    }
    static void show(DeploymentsView& view) {
        view.setFixedWidth(403);
        view.show();
        QApplication::processEvents();
        view.adjustSize();
        QApplication::processEvents();
    }
};

void build_tab(benchmark::State& state) {
    Tab tab(false);
    for (auto _ : state) {
        auto view = std::make_unique<DeploymentsView>(tab.app.context);
        Tab::show(*view);
        benchmark::DoNotOptimize(view.get());
        state.PauseTiming();
        view.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void refresh_nothing_changed(benchmark::State& state) {
    Tab tab(true);
    for (auto _ : state) tab.refresh();
}

// Paint events that reach the tab or any widget in it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& root) : root_(root) { QApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QApplication::instance()->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == &root_ || root_.isAncestorOf(static_cast<QWidget*>(watched))))
            ++paints;
        return false;
    }

private:
    QWidget& root_;
};

// The Worker at the top of the list (the most recent activity): its newest
// Build turns from succeeded to failed and back, ending a little later each
// time, so its row shows another status symbol and time. Counts the paints.
void refresh_one_worker_changed(benchmark::State& state) {
    Tab tab(true);
    PaintCounter counter(*tab.view);
    int round = 0;
    for (auto _ : state) {
        Worker& worker = tab.workers[0];
        Build build = *worker.history.front().build();
        build.status = ++round % 2 ? Build::Status::failed : Build::Status::succeeded;
        build.stoppedOn = *build.stoppedOn + 1;
        worker.history.front() = Activity(build);
        tab.refresh();
    }
    state.counters["paintsPerRefresh"] = double(counter.paints) / double(state.iterations());
    if (counter.paints == 0) state.SkipWithError("the change painted nothing");
}

// The last Worker gets a new Build: it moves from the bottom to the top.
void refresh_one_worker_moves_to_top(benchmark::State& state) {
    Tab tab(true);
    Date newest = tab.app.core.clock->now();
    int round = 0;
    for (auto _ : state) {
        Worker worker = tab.workers.back();
        tab.workers.pop_back();
        newest += 1;
        worker.history.insert(worker.history.begin(),
                              seededBuild("n" + std::to_string(++round), Build::Status::building, newest));
        worker.history.pop_back();
        tab.workers.insert(tab.workers.begin(), std::move(worker));
        tab.refresh();
    }
}

// The engine's copy of the list alone, without a tab.
void engine_only(benchmark::State& state) {
    Tab tab(false);
    for (auto _ : state) tab.refresh();
}

void tick(benchmark::State& state) {
    Tab tab(true);
    for (auto _ : state) {
        tab.view->tick();
        QApplication::processEvents();
    }
}

}  // namespace

BENCHMARK(build_tab)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_nothing_changed)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_one_worker_changed)->Unit(benchmark::kMillisecond);
BENCHMARK(refresh_one_worker_moves_to_top)->Unit(benchmark::kMillisecond);
BENCHMARK(engine_only)->Unit(benchmark::kMillisecond);
BENCHMARK(tick)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
