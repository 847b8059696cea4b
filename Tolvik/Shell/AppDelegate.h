#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/SignInState.h"
#include "Tolvik/Common/ViewContext.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/EngineNotification.h"
#include "TolvikCore/Support/Url.h"

class QMessageBox;

namespace tolvik {

struct AppLink;
struct FileReadError;
struct FileWriteError;
class BuildLogWindows;
class Executor;
class Keyring;
class MCPListener;
class MonitorEngine;
class NetworkMonitor;
class Preferences;
class SleepWakeMonitor;
class StatusItemController;
class Updater;
class UserNotificationSink;
struct NotificationResponse;

// The engine with the adapters the delegate talks to directly.
struct ApplicationEngine {
    ApplicationEngine();
    ApplicationEngine(ApplicationEngine&&) noexcept;
    ApplicationEngine& operator=(ApplicationEngine&&) noexcept;
    ~ApplicationEngine();

    std::unique_ptr<MonitorEngine> engine;
    // The engine's clock, which the views read too.
    std::shared_ptr<EngineClock> clock;
    // Owned by the engine; null when the engine runs on fakes.
    UserNotificationSink* notifications = nullptr;
    // Shared with the engine's keychain stores; null on fakes.
    std::shared_ptr<Keyring> keyring;
};

// The engine on the platform adapters, built in this order: the HTTP transport
// (60 s), the system clock, the notification sink, the credential store
// (keyring service "<app id>.credentials", account "users"), the state store
// (user defaults "engineState"), the MCP and Raycast token stores (services
// "<app id>.mcp" / ".raycast", account "token"), the widget data sink, and the
// application's sign-in configuration.
ApplicationEngine makeApplicationEngine(Executor& executor, Preferences& preferences);

// The application's spine: owns the engine and drives it for the life of the
// process (the start task, a tick every 5 seconds, sleep, wake and network
// changes setting it online or offline), and publishes the sign-in state the
// views show. Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    static constexpr int tickIntervalMilliseconds = 5'000;

    // The notices that tell of a state, each shown while its state lasts.
    static constexpr char settingsUnsavedID[] = "settings-unsaved";
    static constexpr char settingsUnreadableID[] = "settings-unreadable";
    static constexpr char fileUnsavedID[] = "file-unsaved";
    static constexpr char fileUnreadableID[] = "file-unreadable";
    static constexpr char keyringUnavailableID[] = "keyring-unavailable";
    static constexpr char keyringNotAnsweringID[] = "keyring-not-answering";
    // The engine's, when a sign-in could not be saved to the keyring.
    static constexpr char credentialsUnsavedID[] = "credentials-unsaved";

    AppDelegate(Executor& executor, Preferences& preferences, ApplicationEngine engine,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    MonitorEngine& engine() { return *engine_; }
    EngineBridge& bridge() { return bridge_; }
    SignInState& signIn() { return signIn_; }
    Preferences& preferences() { return preferences_; }
    ViewContext& viewContext() { return viewContext_; }
    PopoverRouter& router() { return router_; }
    // The local MCP listener: made with the delegate, started by the start
    // task once the engine has started.
    MCPListener& mcpListener() { return *mcpListener_; }
    Updater& updater() { return *updater_; }
    // The tray icon and its popover, menu and settings window; absent until
    // launching has finished.
    StatusItemController* statusItem() const { return statusItem_.get(); }
    // The Build Log windows; absent until launching has finished.
    BuildLogWindows* buildLogs() const { return buildLogs_.get(); }

    // How web pages are opened (the desktop's browser; tests record instead).
    using URLOpener = std::function<bool(const QUrl&)>;
    void setURLOpener(URLOpener opener) { openURL_ = std::move(opener); }

    // Launching: shares the language with the widget, wires the notification
    // responses, makes the tray icon and the router's actions, observes sleep,
    // wake and network, starts the start task, posts the first-launch question
    // and starts the tick timer.
    void applicationDidFinishLaunching();

    // URLs opened with the application (command line, a second instance):
    // the links of our scheme are routed first, in order; then every OAuth
    // callback among them completes its sign-in in a task of its own.
    // Anything else is ignored.
    void openURLs(const QList<QUrl>& urls);
    // Tolvik started again while it runs: the new process's URLs are opened
    // here; without any (the user opened Tolvik from the application menu)
    // the popover shows, the one way in on a desktop that shows no tray icons.
    void openedAgain(const QList<QUrl>& urls);
    // The user's answer to one of our notifications: "Open in Cloudflare"
    // opens the dashboard page (https on the dashboard's host only), "View
    // Build Log" the Build's log; a click on the notification, or a button
    // whose values are missing, goes to its target.
    void handleNotificationResponse(const NotificationResponse& response);

    // Whether a dashboard link of a notification may be opened: https (or
    // the configured local dashboard's scheme) on the dashboard's host and port.
    static bool isDashboardPage(const QUrl& url);

    // The start task: the engine's start, the legacy hidden services, the
    // service order, the MCP listener, widget publishing, a first tick.
    Task<void> runStartSequence();
    Task<void> tickAndGiveBackMemory();
    void migrateLegacyHiddenServices();
    void applyServiceOrder();
    void observeServiceOrder();

    // Makes the Build Log windows and routes the router's Build Log requests
    // to them.
    void installBuildLogWindows();
    void observeSleepWakeAndNetwork();
    void setAwake(bool awake);
    void networkPathChanged(bool satisfied);
    void timerFired();

    // Completes a browser sign-in; publishes its outcome through signIn().
    Task<void> finishOAuthSignIn(Url url);

    const QTimer& timer() const { return timer_; }
    bool hasFinishedStarting() const { return finishedStarting_; }

    // Writes everything still pending to disk (before the process ends, and
    // before the system sleeps).
    void prepareToQuit();
    // The process ends: what prepareToQuit writes, then a credential save
    // that is still pending, given a last chance with a keyring that may take
    // longer now; if even that fails, the user is told. The notices of states
    // are withdrawn, but for those that say the latest changes are lost.
    void applicationWillTerminate();
    // Runs applicationWillTerminate when the event loop ends, also when it
    // ends on SIGTERM (a logout), SIGINT or SIGHUP. Once per process.
    void installQuitHandling();
    static constexpr int quitKeyringWaitMilliseconds = 2'000;

    // Called when the keyring may answer again: what it refused is tried again.
    void keyringMayAnswer();
    // What the keyring tells of itself: its notices are posted while what
    // they say is true, and withdrawn when it stops being true.
    void tellKeyringUnavailable(bool unavailable);
    void tellKeyringNotAnswering(bool notAnswering);
    // The window that offers to replace unreadable stored sign-ins; absent
    // unless it is open.
    QMessageBox* replaceCredentialsOffer() const;

private:
    Task<void> applyNetworkPath(bool satisfied);
    void route(const AppLink& link);
    void updateOnline();
    void post(EngineNotification notice);
    void withdraw(const char* identifier);
    static EngineNotification settingsUnsavedNotice(const FileWriteError& error);
    // Any other file of Tolvik's (the widget's data, the shared language, the
    // autostart and link entries) that could not be written: `path`, failing
    // now.
    void tellFileUnsaved(const QString& path);
    static EngineNotification unreadableNotice(const char* identifier, const QString& title,
                                               const QString& path, const FileReadError& error);
    void offerToReplaceUnreadableCredentials();

    Executor& executor_;
    Preferences& preferences_;
    std::unique_ptr<MonitorEngine> engine_;
    std::shared_ptr<EngineClock> clock_;
    UserNotificationSink* notifications_;
    std::shared_ptr<Keyring> keyring_;
    EngineBridge bridge_;
    SignInState signIn_;
    PopoverRouter router_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<MCPListener> mcpListener_;
    ViewContext viewContext_;
    URLOpener openURL_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<BuildLogWindows> buildLogs_;
    QTimer timer_;
    SleepWakeMonitor* sleepWake_ = nullptr;
    NetworkMonitor* network_ = nullptr;
    bool isAwake_ = true;
    bool hasNetwork_ = true;
    bool observingServiceOrder_ = false;
    bool finishedStarting_ = false;
    // Resident and free heap bytes after the idle tick last gave memory back
    // (the least seen since), against which it tells what may be freed anew.
    std::optional<std::size_t> residentAfterTrim_;
    std::size_t freeAfterTrim_ = 0;
    bool offeredReplacement_ = false;
    // The file the file notice names; empty while it is not shown.
    QString fileNoticePath_;
    QPointer<QMessageBox> replaceOffer_;
    // Last: dies first, so no task of ours resumes into a half-destroyed delegate.
    Scope scope_;
};

}  // namespace tolvik
