// Pictures of the Build Log view in every state of the reading, in English and
// Simplified Chinese (build/…/screenshots/buildlog-*.png).

#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "BuildLogAppFixture.h"
#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

const double start = 1'767'225'600;  // 2026-01-01, the seeded Builds' creation

// The texts are picked to show several things in one picture: warning and error lines, a line long
// enough to wrap, Chinese text, and labels on both sides of the hour. Labels count from the first
// line, so 47 and 47.5 both read 00:47, while 3725 reads 1:02:05.
std::vector<BuildLogLine> sampleLog() {
    const std::vector<std::pair<double, std::string>> lines = {
        {0, "Initializing build environment..."},
        {1.2, "Cloning repository https://github.com/example/api (branch main)"},
        {3.5, "HEAD is now at 3f2c9e1 Fix the cache"},
        {5, "Installing project dependencies: npm ci"},
        {18, "npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory."},
        {31, "added 412 packages, and audited 413 packages in 12s"},
        {32, "Executing user build command: npm run build"},
        {33, "> api@1.4.0 build"},
        {34, "> tsc && wrangler deploy --dry-run --outdir dist"},
        {47, "src/cache.ts(42,7): error TS2322: Type 'string' is not assignable to type 'number'."},
        {47.5, "src/index.ts:12:3 - warning TS6133: 'request' is declared but its value is never read."},
        {48,
         "▲ [WARNING] The \"main\" field is deprecated; use \"entry\" instead. This line is long enough "
         "to wrap, so its second row starts under the text and not under the time label."},
        {61, "Total Upload: 94.20 KiB / gzip: 21.37 KiB"},
        {62, "✘ [ERROR] Build failed with 1 error:"},
        {62.1, "Failed: error occurred while running build command"},
        {3725, "构建日志中的中文文本也能正常显示"},
    };
    std::vector<BuildLogLine> result;
    for (const auto& [offset, text] : lines) result.push_back(textLine(start + offset, text));
    return result;
}

// Continues one second after the sample's last line, at 3726, up to 3875 (1:04:35). That makes 16
// + 150 = 166 lines, enough for the view to have something to scroll.
std::vector<BuildLogLine> longLog() {
    std::vector<BuildLogLine> result = sampleLog();
    for (int i = 0; i < 150; ++i)
        result.push_back(textLine(
            start + 3726 + i,
            "Uploading asset " + std::to_string(i) + " of 150: /assets/chunk-" + std::to_string(i) + ".js"));
    return result;
}

// Everything one picture needs. Each block of states() makes its own, so scripted answers and
// stored lines do not carry over to the next picture. The view is declared after the fixture and
// so is destroyed first, while the engine, executor and clock it was built on still exist.
struct Shot {
    BuildLogAppFixture f;
    std::unique_ptr<BuildLogView> view;

    // With withDetails false the fixture's plain Build stays, for a test that seeds its own.
    Shot(Build::Status status, bool withDetails = true) : f(status) {
        if (withDetails) {
            Build build = makeBuild("b1", status);
            // Times hang on the virtual clock, so the durations are the same on every run: a
            // running Build has run for 135 seconds, an ended one ran for 135 - 10 = 125.
            build.createdOn = f.core.clock->now() - 140;
            build.startedOn = f.core.clock->now() - 135;
            if (!isInProgress(status)) build.stoppedOn = f.core.clock->now() - 10;
            build.commitMessage = "Fix the cache key for preview deployments";
            build.commitHash = "3f2c9e1a77b0";
            build.author = "dana@example.com";
            // Replaces the Build the fixture seeded under the same id. It has to come before
            // show(), because the follower is made there from the Worker held at that moment.
            f.seedBuild(build);
        }
    }
    // Kept apart from the constructor so that a test can first script the transport or store
    // lines; showing starts the reading at once.
    void show() { view = f.showView(); }
    void save(const QString& name, AppLanguage language) {
        saveScreenshot(*view,
                       QStringLiteral("buildlog-") + name + QLatin1Char('-') + languageSuffix(language));
    }
};

}  // namespace

// Each state gets a block that sets up the answers, shows the view and saves it, once per language
// row. The test functions compare nothing themselves; the pictures are for looking at.
class BuildLogScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void states_data() { addLanguageRows(); }
    void states() {
        const AppLanguage lang = useRowLanguage();
        const std::string log = BuildLogFixture::logURL("b1");
        {
            Shot s(Build::Status::building);
            // The request stays unanswered while the picture is taken, which keeps the reading in
            // its loading state.
            const auto held = s.f.core.transport->hold("GET", log);
            s.show();
            s.save("loading", lang);
        }
        {
            Shot s(Build::Status::queued);
            // An empty page means waiting here because the Build is still queued; the same page
            // for the cancelled Build below means there is no log.
            s.f.core.transport->respond("GET", log, emptyLogPage());
            s.show();
            s.save("waiting", lang);
        }
        {
            Shot s(Build::Status::building);
            s.f.core.transport->respond("GET", log, ScriptedTransport::text(429, ""));
            s.show();
            s.save("paused", lang);
        }
        {
            Shot s(Build::Status::cancelled);
            s.f.core.transport->respond("GET", log, emptyLogPage());
            s.show();
            s.save("unavailable", lang);
        }
        {
            // Skipped by its watch paths: stopped a moment after it was made, never ran.
            Shot s(Build::Status::skipped, false);
            Build build = makeBuild("b1", Build::Status::skipped);
            build.createdOn = s.f.core.clock->now() - 140;
            build.stoppedOn = s.f.core.clock->now() - 139;
            build.commitMessage = "Reword the docs landing page";
            build.commitHash = "3f2c9e1a77b0";
            build.author = "dana@example.com";
            s.f.seedBuild(build);
            s.f.core.transport->respond("GET", log, emptyLogPage());
            s.show();
            s.save("skipped", lang);
        }
        {
            Shot s(Build::Status::failed);
            // It is the reading that fails in this picture. The Build's own failed status only
            // sets the header.
            s.f.core.transport->respond(
                "GET", log, ScriptedTransport::errorEnvelope(503, {"Service temporarily unavailable"}));
            s.show();
            s.save("failed", lang);
        }
        // The stored logs below end at cursor "c1", so the follower asks for this address next and
        // not for the first page.
        const std::string next = BuildLogFixture::logURL("b1", "c1");
        {
            Shot s(Build::Status::building);
            // The false marks the log as incomplete: its lines show at once and reading goes on
            // from "c1". Holding that request freezes the view with text on screen and a read
            // under way.
            s.f.engine().storeBuildLog("b1", sampleLog(), "c1", false, 0);
            const auto held = s.f.core.transport->hold("GET", next);
            s.show();
            s.save("following", lang);
        }
        {
            Shot s(Build::Status::building);
            s.f.engine().storeBuildLog("b1", sampleLog(), "c1", false, 0);
            s.f.core.transport->respond("GET", next, ScriptedTransport::text(429, ""));
            s.show();
            s.save("following-paused", lang);
        }
        {
            Shot s(Build::Status::building);
            s.f.engine().storeBuildLog("b1", sampleLog(), "c1", false, 0);
            s.f.core.transport->respond("GET", next, ScriptedTransport::text(502, ""));
            s.show();
            s.save("following-failed", lang);
        }
        {
            Shot s(Build::Status::failed);
            // Stored as complete, so no answer needs scripting.
            s.f.engine().storeBuildLog("b1", longLog(), "c1", true, 0);
            s.show();
            BuildLogTextView* text = s.view->textView();
            // The view opens at its end, past the sample lines. The top is where the matches are:
            // "error" occurs four times, in three lines, once in capitals.
            text->textView().verticalScrollBar()->setValue(0);
            text->showFindBar();
            text->findField().setText(QStringLiteral("error"));
            // Lets Qt handle what the search and the scrolling queued before the picture is taken.
            QCoreApplication::processEvents();
            s.save("finished-find", lang);
        }
    }
};

TOLVIK_QTEST_MAIN(BuildLogScreenshotsTest)
#include "buildlog_screenshots_test.moc"
