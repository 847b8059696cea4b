#pragma once

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "Tolvik/BuildLog/BuildLogView.h"
#include "TolvikCore/Workers/BuildLogFollower.h"
#include "core/buildlog/BuildLogTestSupport.h"

namespace tolvik::testing {

// A signed-in engine on fakes (virtual time) whose account "a1" has the Worker
// "api" with the one Build "b1"; the Build's log is scripted per test.
struct BuildLogAppFixture {
    BuildLogFixture core;
    Worker worker;

    explicit BuildLogAppFixture(Build::Status status = Build::Status::building) {
        seedBuild(makeBuild("b1", status));
    }

    MonitorEngine& engine() { return *core.engine; }

    void seedBuild(Build build) {
        worker = makeWorker(accountID, "api", {std::move(build)});
        seedWorkers(core, accountID, {worker});
    }
    const Build& build() const { return *worker.history.front().build(); }

    std::unique_ptr<BuildLogFollower> follower() {
        return std::make_unique<BuildLogFollower>(build(), worker, engine());
    }

    // A view of the Build, shown (which starts its follow task) and settled.
    std::unique_ptr<BuildLogView> showView(QSize size = {760, 520}) {
        auto view = std::make_unique<BuildLogView>(follower(), core.executor, *core.clock);
        view->resize(size);
        view->show();
        settle();
        return view;
    }

    // Runs what the engine and Qt have queued.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            core.executor.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }
    void advance(double seconds) {
        core.executor.advance(seconds);
        settle();
    }
};

// A line of text `seconds` after 1970 began.
inline BuildLogLine textLine(double seconds, std::string text) {
    return BuildLogLine{Date::fromUnix(seconds), std::move(text)};
}

// Lines "line 0" … "line n-1", one second apart.
inline std::vector<BuildLogLine> numberedLines(int count, int first = 0) {
    std::vector<BuildLogLine> lines;
    for (int i = first; i < first + count; ++i) lines.push_back(textLine(i, "line " + std::to_string(i)));
    return lines;
}

// Puts a marker on the clipboard so a test can see that nothing replaced it.
inline void markClipboard() {
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
}

}  // namespace tolvik::testing
