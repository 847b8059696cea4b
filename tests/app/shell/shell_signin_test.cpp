// Browser sign-ins coming back to the delegate, in virtual time: the outcome
// the views show, callbacks delivered twice or out of order, an attempt the
// user gave up for a newer one, and a callback from an earlier run.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "DelegateFixture.h"
#include "TolvikCore/Support/Log.h"
#include "qtsupport/QtTestMain.h"
#include "support/EngineSeed.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

class RecordingLogSink final : public LogSink {
public:
    void write(const LogEntry& entry) override { entries.push_back(entry); }
    std::vector<LogEntry> entries;

    bool hasInfo(std::string_view part) const {
        return std::any_of(entries.begin(), entries.end(), [&](const LogEntry& entry) {
            return entry.level == LogLevel::info && entry.category == LogCategory::auth &&
                   entry.message.find(part) != std::string::npos;
        });
    }
};

// Installs a recording log sink for one test.
struct LogCapture {
    std::shared_ptr<RecordingLogSink> sink = std::make_shared<RecordingLogSink>();
    std::shared_ptr<LogSink> previous = setLogSink(sink);
    ~LogCapture() { setLogSink(previous); }
};

// A started delegate whose sign-in buttons work (the fixture's engine has the
// build's placeholder client id) and whose pages are recorded.
struct SignInRig {
    DelegateFixture f;
    std::vector<QUrl> opened;
    QStringList errorsShown;

    SignInRig() {
        f.start();
        signIn().setUnavailableReason({});
        QObject::connect(&signIn(), &SignInState::oauthErrorChanged, [this] {
            if (!signIn().oauthError().isEmpty()) errorsShown << signIn().oauthError();
        });
    }
    SignInState& signIn() { return f.delegate().signIn(); }
    std::string tokenEndpoint() { return seed(f.engine()).oauth().tokenEndpoint.string(); }

    // A press of a sign-in button; returns the state of the page it opened.
    std::string press() {
        const std::size_t before = opened.size();
        signIn().startSignIn(f.delegate().viewContext(), [this](const QUrl& url) { opened.push_back(url); });
        if (opened.size() == before) return {};
        return *Url::parse(opened.back().toString(QUrl::FullyEncoded).toStdString())->queryValue("state");
    }
    // The browser hands back the sign-in of `state`.
    void callback(const std::string& state, const std::string& query) {
        f.delegate().openURLs(
            {QUrl(QString::fromStdString("tolvik://oauth/callback?state=" + state + query))});
        f.core.executor.runUntilIdle();
    }
};

const QString cancelled = QStringLiteral("Sign-in was cancelled or denied.");
const QString couldNotFinish = QStringLiteral("Couldn't finish signing in. Try again.");

}  // namespace

class ShellSignInTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase() { qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8()); }

    void signInCompletionPublishesItsOutcome() {
        SignInRig rig;
        auto& app = rig.f.delegate();

        rig.callback(rig.press(), "&error=access_denied");
        QCOMPARE(rig.signIn().oauthError(), cancelled);
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 0);

        // A new attempt clears the error at once.
        const std::string state = rig.press();
        QCOMPARE(rig.signIn().oauthError(), QString());
        rig.callback(state, "");
        QCOMPARE(rig.signIn().oauthError(), couldNotFinish);

        rig.callback(rig.press(), "&code=good-code");
        QCOMPARE(rig.signIn().oauthError(), QString());
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 1);
        QCOMPARE(rig.f.engine().users().size(), std::size_t(2));
        QCOMPARE(rig.errorsShown, (QStringList{cancelled, couldNotFinish}));

        // Other URLs are no sign-in.
        app.openURLs({QUrl("https://example.com/oauth/callback?code=c"), QUrl("tolvik://usage?account=a1")});
        rig.f.core.executor.runUntilIdle();
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 1);
    }

    // Two pages of one sign-in finished in the browser (a press while it was
    // pending opened its page again): whichever comes first decides, the
    // other is ignored, and no error appears that the first did not earn.
    void twoCallbacksOfOneSignIn_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("secondWhileFirstExchanges");
        QTest::addColumn<int>("completed");
        QTest::addColumn<QString>("error");
        // Why the second was ignored, as the log says it.
        QTest::addColumn<QString>("logged");
        const QString completed = "that sign-in already completed";
        const QString completing = "that sign-in's first callback is still being completed";
        QTest::newRow("approved twice") << "&code=c1"
                                        << "&code=c2" << false << 1 << QString() << completed;
        QTest::newRow("approved twice, the second while the first is exchanged")
            << "&code=c1"
            << "&code=c2" << true << 1 << QString() << completing;
        QTest::newRow("approved, then denied")
            << "&code=c1"
            << "&error=access_denied" << false << 1 << QString() << completed;
        QTest::newRow("approved, then denied while it is exchanged")
            << "&code=c1"
            << "&error=access_denied" << true << 1 << QString() << completing;
        QTest::newRow("denied, then approved")
            << "&error=access_denied"
            << "&code=c2" << false << 0 << cancelled << "that sign-in already failed";
    }
    void twoCallbacksOfOneSignIn() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, secondWhileFirstExchanges);
        QFETCH(int, completed);
        QFETCH(QString, error);
        QFETCH(QString, logged);
        LogCapture log;
        SignInRig rig;
        const std::string state = rig.press();
        rig.f.core.executor.advance(2);
        QCOMPARE(rig.press(), state);  // the same page again
        QCOMPARE(rig.opened.size(), std::size_t(2));

        std::shared_ptr<ScriptedTransport::Hold> exchange;
        if (secondWhileFirstExchanges) exchange = rig.f.http.hold("POST", rig.tokenEndpoint());
        rig.callback(state, first.toStdString());
        rig.callback(state, second.toStdString());
        if (exchange) {
            QCOMPARE(rig.signIn().oauthSignInsCompleted(), 0);
            exchange->release();
            rig.f.core.executor.runUntilIdle();
        }
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), completed);
        QCOMPARE(rig.signIn().oauthError(), error);
        QVERIFY2(!rig.errorsShown.contains(couldNotFinish), qPrintable(rig.errorsShown.join(", ")));
        QCOMPARE(rig.f.http.requestCount("POST", rig.tokenEndpoint()), std::size_t(completed));
        // The log says what really held when the second came, and only that.
        QVERIFY(log.sink->hasInfo(logged.toStdString()));
        int ignored = 0;
        for (const auto& entry : log.sink->entries)
            if (entry.message.find("Ignored a sign-in callback") != std::string::npos) ++ignored;
        QCOMPARE(ignored, 1);
        // The next press starts a new sign-in.
        QVERIFY(rig.press() != state);
    }

    // The browser never came back (no program opens our links, or the browser
    // was not let open them): after a few minutes the views say so, and what
    // to check. The sign-in stays pending, and a callback that comes late
    // still completes it.
    void aLongWaitIsToldAndALateCallbackStillCompletes() {
        SignInRig rig;
        QSignalSpy changes(&rig.signIn(), &SignInState::messageChanged);
        const std::string state = rig.press();
        rig.f.core.executor.advance(SignInState::longWaitSeconds - 1);
        QCOMPARE(rig.signIn().longWaitNotice(), QString());
        // Pressed again: the page opens again and its wait starts over.
        QCOMPARE(rig.press(), state);
        rig.f.core.executor.advance(SignInState::longWaitSeconds - 1);
        QCOMPARE(rig.signIn().longWaitNotice(), QString());
        QCOMPARE(changes.count(), 0);
        rig.f.core.executor.advance(1);
        const QString notice = rig.signIn().longWaitNotice();
        QVERIFY2(
            notice.contains("tolvik://") && notice.contains("browser") && notice.contains("start it again"),
            qPrintable(notice));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(rig.signIn().oauthError(), QString());
        QVERIFY(rig.signIn().isSignInPending());
        // Only a notice: a further press opens the same page, nothing new.
        QCOMPARE(rig.press(), state);
        QCOMPARE(int(seed(rig.f.engine()).pendingAuthorizations().size()), 1);
        rig.f.core.executor.advance(SignInState::longWaitSeconds);
        QVERIFY(!rig.signIn().longWaitNotice().isEmpty());

        rig.callback(state, "&code=late-code");
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 1);
        QCOMPARE(rig.signIn().longWaitNotice(), QString());
        QVERIFY(!rig.signIn().isSignInPending());
        rig.f.core.executor.advance(SignInState::longWaitSeconds * 2);
        QCOMPARE(rig.signIn().longWaitNotice(), QString());
    }

    // The user gave up waiting and pressed again: the first attempt's failure,
    // arriving late, is not shown as the outcome of the second.
    void onlyTheAttemptWaitedOnShowsItsFailure() {
        LogCapture log;
        SignInRig rig;
        const std::string first = rig.press();
        auto exchange = rig.f.http.hold("POST", rig.tokenEndpoint());
        rig.callback(first, "&code=c1");
        const std::string second = rig.press();
        QVERIFY(!second.empty());
        QVERIFY(second != first);
        rig.f.http.respond("POST", rig.tokenEndpoint(), ScriptedTransport::text(500, "down"));
        exchange->release();
        rig.f.core.executor.runUntilIdle();
        QCOMPARE(rig.signIn().oauthError(), QString());
        QVERIFY(rig.errorsShown.isEmpty());
        QVERIFY(log.sink->hasInfo("nobody waits on"));
        QVERIFY(rig.signIn().isSignInPending());

        // The one waited on does show its failure.
        rig.callback(second, "&error=access_denied");
        QCOMPARE(rig.signIn().oauthError(), cancelled);
        QVERIFY(!rig.signIn().isSignInPending());
    }

    // Tolvik quit while a page was open in the browser and was started again:
    // the old page's callback finds nothing to complete and says nothing,
    // whether or not the new run waits on a sign-in of its own.
    void aStaleCallbackAfterARestartIsIgnored() {
        std::string stale, alsoStale;
        {
            SignInRig earlierRun;
            stale = earlierRun.press();
            alsoStale = *earlierRun.f.engine().beginOAuthSignIn().queryValue("state");
        }
        LogCapture log;
        SignInRig rig;
        rig.callback(stale, "&code=c1");
        QCOMPARE(rig.signIn().oauthError(), QString());
        QVERIFY(log.sink->hasInfo("nobody waits on"));

        const std::string waited = rig.press();
        rig.callback(alsoStale, "&code=c2");
        QCOMPARE(rig.signIn().oauthError(), QString());
        QVERIFY(rig.errorsShown.isEmpty());
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 0);
        // The attempt of this run is still the one open in the browser.
        QVERIFY(rig.signIn().isSignInPending());
        rig.f.core.executor.advance(2);
        QCOMPARE(rig.press(), waited);
        rig.callback(waited, "&code=c3");
        QCOMPARE(rig.signIn().oauthSignInsCompleted(), 1);
        QCOMPARE(rig.signIn().oauthError(), QString());
    }
};

TOLVIK_QTEST_MAIN(ShellSignInTest)
#include "shell_signin_test.moc"
