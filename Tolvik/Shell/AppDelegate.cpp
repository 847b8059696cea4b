#include "Tolvik/Shell/AppDelegate.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include "Tolvik/BuildLog/BuildLogWindows.h"
#include "Tolvik/Common/MessageBox.h"
#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/QuitSignals.h"
#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Display/SettingsFile.h"
#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/AppGroupWidgetDataSink.h"
#include "Tolvik/Platform/InterruptedSaves.h"
#include "Tolvik/Platform/KeyRepeat.h"
#include "Tolvik/Platform/KeychainCredentialStore.h"
#include "Tolvik/Platform/KeychainIntegrationTokenStore.h"
#include "Tolvik/Platform/Keyring.h"
#include "Tolvik/Platform/MCPListener.h"
#include "Tolvik/Platform/NetworkMonitor.h"
#include "Tolvik/Platform/OAuthEndpoints.h"
#include "Tolvik/Platform/SleepWakeMonitor.h"
#include "Tolvik/Platform/URLSessionTransport.h"
#include "Tolvik/Platform/UserDefaultsStateStore.h"
#include "Tolvik/Platform/UserNotificationSink.h"
#include "Tolvik/Shell/LaunchAtLoginQuestion.h"
#include "Tolvik/Shell/StatusItemController.h"
#include "TolvikCore/Cloudflare/NotificationTarget.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "TolvikCore/Engine/AppLink.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/SystemClock.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

// This process's resident memory as the kernel counts it (/proc/self/statm).
std::size_t residentBytes() {
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[128] = {};
    const ssize_t read = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (read <= 0) return 0;
    unsigned long long pages = 0;
    if (std::sscanf(text, "%*s %llu", &pages) != 1) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

const QString legacyHiddenServicesKey = QStringLiteral("usageHiddenServices");
const QString serviceOrderKey = QStringLiteral("usageServiceOrder");

}  // namespace

ApplicationEngine::ApplicationEngine() = default;
ApplicationEngine::ApplicationEngine(ApplicationEngine&&) noexcept = default;
ApplicationEngine& ApplicationEngine::operator=(ApplicationEngine&&) noexcept = default;
ApplicationEngine::~ApplicationEngine() = default;

ApplicationEngine makeApplicationEngine(Executor& executor, Preferences& preferences) {
    auto keyring = std::make_shared<Keyring>();
    auto transport = std::make_shared<URLSessionTransport>(executor);
    auto clock = std::make_shared<SystemClock>();
    auto notifications = std::make_unique<UserNotificationSink>(executor);
    auto credentials = std::make_unique<KeychainCredentialStore>(
        KeychainItem(keyring, keychainServiceName("credentials"), "users"));
    auto state = std::make_unique<UserDefaultsStateStore>(preferences, QStringLiteral("engineState"));
    auto mcpTokens = std::make_unique<KeychainIntegrationTokenStore>(
        KeychainItem(keyring, keychainServiceName("mcp"), "token"));
    auto raycastTokens = std::make_unique<KeychainIntegrationTokenStore>(
        KeychainItem(keyring, keychainServiceName("raycast"), "token"));
    auto widgets = std::make_unique<AppGroupWidgetDataSink>();

    ApplicationEngine result;
    result.notifications = notifications.get();
    result.keyring = keyring;
    result.clock = clock;
    result.engine = std::make_unique<MonitorEngine>(
        executor, std::move(transport), std::move(clock), std::move(notifications), std::move(credentials),
        std::move(state), std::move(mcpTokens), std::move(raycastTokens), std::move(widgets),
        applicationOAuthConfiguration());
    return result;
}

AppDelegate::AppDelegate(Executor& executor, Preferences& preferences, ApplicationEngine engine,
                         QObject* parent)
    : QObject(parent),
      executor_(executor),
      preferences_(preferences),
      engine_(std::move(engine.engine)),
      clock_(std::move(engine.clock)),
      notifications_(engine.notifications),
      keyring_(std::move(engine.keyring)),
      bridge_(*engine_),
      signIn_(&executor),
      updater_(std::make_unique<Updater>(preferences_)),
      mcpListener_(std::make_unique<MCPListener>(*engine_, bridge_, executor)),
      viewContext_{*engine_, bridge_,  preferences_,   *clock_,
                   &signIn_, &router_, updater_.get(), mcpListener_.get()},
      openURL_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      scope_(executor) {
    // A held key's repeats are told by the desktop's own delay.
    if (const auto delay = desktopKeyRepeatDelayMilliseconds()) signIn_.setKeyRepeatDelay(*delay);
    if (!canSignIn(engine_->oauthConfiguration()))
        signIn_.setUnavailableReason(
            qtr("This build of Tolvik has no Cloudflare OAuth client id, so it can't sign in. Build and "
                "start it with: make run TOLVIK_OAUTH_CLIENT_ID=<client id>"));
    if (keyring_) {
        keyring_->setOnUnavailable([this](bool unavailable) { tellKeyringUnavailable(unavailable); });
        keyring_->setOnNotAnswering([this](bool notAnswering) { tellKeyringNotAnswering(notAnswering); });
        keyring_->setOnAnswering([this] { keyringMayAnswer(); });
    }
    timer_.setInterval(tickIntervalMilliseconds);
    // Told once a spell: the settings keep trying by themselves, and every
    // failed retry would say the same; withdrawn when a write works.
    connect(&preferences_, &Preferences::writeFailed, this, [this](bool) {
        if (const auto& error = preferences_.writeError()) post(settingsUnsavedNotice(*error));
    });
    connect(&preferences_, &Preferences::writtenAgain, this, [this] { withdraw(settingsUnsavedID); });
    // The other files are written at each change too. One notice stands for
    // them all while any of them fails, naming one that does.
    connect(&FileWriteFailures::instance(), &FileWriteFailures::failing, this,
            [this](const QString& path, bool) {
                if (fileNoticePath_.isEmpty()) tellFileUnsaved(path);
            });
    connect(&FileWriteFailures::instance(), &FileWriteFailures::written, this, [this](const QString& path) {
        const QStringList failing = FileWriteFailures::instance().failingPaths();
        if (failing.isEmpty()) {
            fileNoticePath_.clear();
            withdraw(fileUnsavedID);
        } else if (path == fileNoticePath_) {
            tellFileUnsaved(failing.first());
        }
    });
    connect(&FileWriteFailures::instance(), &FileWriteFailures::unreadable, this,
            [this](const QString& path, const FileReadError& error) {
                post(unreadableNotice(fileUnreadableID, qtr("File can't be read"), path, error));
            });
}

AppDelegate::~AppDelegate() {
    // The router's actions point into the status item; nothing may call them
    // once it is gone.
    router_.setPresentPopover({});
    router_.setPresentSettings({});
    router_.setPresentBuildLog({});
}

void AppDelegate::applicationDidFinishLaunching() {
    // Before anything is written: a save cut short by a kill or a crash left
    // its temporary file beside the file it was meant to replace.
    removeInterruptedSaves(preferences_.fileName());
    if (const auto& unreadable = preferences_.unreadable())
        post(unreadableNotice(settingsUnreadableID, qtr("Settings can't be read"), preferences_.fileName(),
                              *unreadable));
    const std::string language = languageCode(currentLanguage());
    writeSharedLanguage(language.empty() ? std::nullopt : std::optional<std::string>(language));

    if (notifications_)
        connect(notifications_, &UserNotificationSink::responded, this,
                &AppDelegate::handleNotificationResponse);

    statusItem_ = std::make_unique<StatusItemController>(*this);
    StatusItemController* statusItem = statusItem_.get();
    router_.setPresentPopover([statusItem] { statusItem->showPopover(); });
    router_.setPresentSettings(
        [statusItem](std::optional<SettingsTab> tab) { statusItem->showSettings(tab); });
    installBuildLogWindows();

    observeSleepWakeAndNetwork();
    scope_.spawn(runStartSequence(), "start");

    // Posted, so the question comes after launching has returned; shown
    // without a modal loop, so nothing of the engine runs inside one.
    QMetaObject::invokeMethod(
        this, [this] { askToOpenAtLoginOnce(preferences_); }, Qt::QueuedConnection);

    connect(&timer_, &QTimer::timeout, this, &AppDelegate::timerFired, Qt::UniqueConnection);
    timer_.start();
}

void AppDelegate::installBuildLogWindows() {
    if (buildLogs_) return;
    buildLogs_ = std::make_unique<BuildLogWindows>(*engine_, executor_, *clock_);
    buildLogs_->setOpenURL([this](const QUrl& url) { openURL_(url); });
    // Every way to a Build Log (the notification button, a failed Build's
    // notification, the Deployments tab) comes through the router.
    router_.setPresentBuildLog([this](const std::string& buildID, const std::string& workerID) {
        if (statusItem_) statusItem_->closePopover();
        buildLogs_->show(buildID, workerID);
    });
}

Task<void> AppDelegate::runStartSequence() {
    co_await engine_->start();
    offerToReplaceUnreadableCredentials();
    migrateLegacyHiddenServices();
    observeServiceOrder();
    mcpListener_->start();
    engine_->startPublishingWidgetData();
    finishedStarting_ = true;
    co_await tickAndGiveBackMemory();
}

Task<void> AppDelegate::tickAndGiveBackMemory() {
    co_await engine_->tick();
    // Starting (the keyring, the stored state, the first answers) and every
    // poll after it (the answers read and decoded) leave freed memory in the
    // heaps that glibc keeps for later; a tray program then idles until its
    // next poll, with no use for it. A trim advises the kernel of every free
    // page again, those given back before too (glibc still counts them free),
    // so it runs only when something may have been freed since the last one:
    // more is free, or the process grew (a poll that used pages given back and
    // freed them again leaves as much free as before). A little of either is
    // kept, so that ticks with nothing due make no call.
    constexpr std::size_t kept = 512 * 1024;
    const std::size_t resident = residentBytes();
    const std::size_t free = mallinfo2().fordblks;
    if (residentAfterTrim_) {
        residentAfterTrim_ = std::min(*residentAfterTrim_, resident);
        freeAfterTrim_ = std::min(freeAfterTrim_, free);
    }
    const bool mayHaveFreed =
        !residentAfterTrim_ || resident > *residentAfterTrim_ + kept || free > freeAfterTrim_ + kept;
    if (mayHaveFreed && free > kept) {
        malloc_trim(0);
        residentAfterTrim_ = residentBytes();
        freeAfterTrim_ = mallinfo2().fordblks;
    }
}

void AppDelegate::migrateLegacyHiddenServices() {
    if (!preferences_.contains(legacyHiddenServicesKey)) return;
    const QString stored = preferences_.value(legacyHiddenServicesKey).toString();
    for (const QString& part : stored.split(',', Qt::SkipEmptyParts)) {
        if (auto service = UsageService::fromRawValue(part.toStdString())) engine_->setHidden(true, *service);
    }
    preferences_.remove(legacyHiddenServicesKey);
}

void AppDelegate::applyServiceOrder() {
    engine_->setServiceOrder(parseServiceOrder(preferences_.value(serviceOrderKey).toString().toStdString()));
}

void AppDelegate::observeServiceOrder() {
    applyServiceOrder();
    if (observingServiceOrder_) return;
    observingServiceOrder_ = true;
    // Only this key can change the order. Reacting to the others (the engine's
    // own saves among them) would re-enter the engine in the middle of a save.
    connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
        if (key == serviceOrderKey) applyServiceOrder();
    });
}

void AppDelegate::observeSleepWakeAndNetwork() {
    if (sleepWake_) return;
    sleepWake_ = new SleepWakeMonitor(QDBusConnection::systemBus(), this);
    connect(sleepWake_, &SleepWakeMonitor::willSleep, this, [this] { setAwake(false); });
    connect(sleepWake_, &SleepWakeMonitor::didWake, this, [this] { setAwake(true); });
    network_ = new NetworkMonitor(this);
    connect(network_, &NetworkMonitor::pathChanged, this, &AppDelegate::networkPathChanged);
    network_->start();
}

void AppDelegate::setAwake(bool awake) {
    // What changed reaches the disk before the machine sleeps, in case it
    // never wakes.
    if (!awake) prepareToQuit();
    isAwake_ = awake;
    updateOnline();
}

void AppDelegate::networkPathChanged(bool satisfied) {
    scope_.spawn(applyNetworkPath(satisfied), "network path");
}

Task<void> AppDelegate::applyNetworkPath(bool satisfied) {
    hasNetwork_ = satisfied;
    updateOnline();
    co_return;
}

void AppDelegate::updateOnline() {
    engine_->setOnline(isAwake_ && hasNetwork_);
    // Every signal that leaves the engine online asks for a tick, even one
    // that changed nothing; the engine runs one tick at a time.
    if (engine_->isOnline()) scope_.spawn(engine_->tick(), "tick");
}

void AppDelegate::timerFired() {
    scope_.spawn(tickAndGiveBackMemory(), "tick");
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    std::vector<Url> parsed;
    for (const QUrl& opened : urls) {
        if (auto url = Url::parse(opened.toString(QUrl::FullyEncoded).toStdString())) parsed.push_back(*url);
    }
    const std::string scheme = urlScheme().toStdString();
    for (const Url& url : parsed) {
        if (auto link = AppLink::parse(url, scheme)) route(*link);
    }
    for (const Url& url : parsed) {
        if (engine_->isOAuthCallback(url)) scope_.spawn(finishOAuthSignIn(url), "sign-in");
    }
}

void AppDelegate::openedAgain(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        router_.presentPopover();
    else
        openURLs(urls);
}

void AppDelegate::route(const AppLink& link) {
    if (const auto* usage = link.usage()) {
        engine_->selectAccount(usage->accountID);
        router_.routeToTab(PopoverTab::usage);
        router_.presentPopover();
    } else if (const auto* deployments = link.deployments()) {
        if (deployments->worker && deployments->activity) {
            router_.open(NotificationTarget::activity(deployments->accountID, *deployments->worker,
                                                      *deployments->activity),
                         *engine_);
            return;
        }
        engine_->selectAccount(deployments->accountID);
        router_.routeToTab(PopoverTab::deployments);
        router_.setHighlight(deployments->worker ? PopoverRouter::findLatestActivityHighlight(
                                                       deployments->accountID, *deployments->worker, *engine_)
                                                 : std::nullopt);
        router_.presentPopover();
    } else if (link.isIntegrations()) {
        router_.presentSettings(SettingsTab::integrations);
    }
}

Task<void> AppDelegate::finishOAuthSignIn(Url url) {
    const std::string state = url.queryValue("state").value_or(std::string());
    // Two pages of one sign-in finished in the browser, or the same link
    // opened twice: the first completes it, the rest would only fail on its
    // used-up state.
    switch (signIn_.takeCallback(state)) {
        case SignInState::Take::taken:
            break;
        case SignInState::Take::completing:
            logInfo(LogCategory::auth,
                    "Ignored a sign-in callback: that sign-in's first callback is still being completed");
            co_return;
        case SignInState::Take::completed:
            logInfo(LogCategory::auth, "Ignored a sign-in callback: that sign-in already completed");
            co_return;
        case SignInState::Take::failed:
            logInfo(LogCategory::auth, "Ignored a sign-in callback: that sign-in already failed");
            co_return;
    }
    std::exception_ptr failure;
    try {
        co_await engine_->completeOAuthSignIn(std::move(url));
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        signIn_.settleCallback(state, {});
        co_return;
    }
    bool denied = false;
    std::string reason = "an unexpected failure";
    try {
        std::rethrow_exception(failure);
    } catch (const AddUserError& error) {
        denied = error.kind() == AddUserError::Kind::invalidCredential;
        reason = denied ? "cancelled or denied" : error.reason();
    } catch (...) {
    }
    const QString text =
        denied ? qtr("Sign-in was cancelled or denied.") : qtr("Couldn't finish signing in. Try again.");
    // A sign-in the user no longer waits on (a newer one started, or it
    // belongs to an earlier run) fails quietly.
    if (!signIn_.settleCallback(state, text))
        logInfo(LogCategory::auth, "A sign-in nobody waits on did not complete: " + reason);
}

bool AppDelegate::isDashboardPage(const QUrl& url) {
    return tolvik::isDashboardPage(url);
}

void AppDelegate::handleNotificationResponse(const NotificationResponse& response) {
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = response.userInfo.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        return value.toString();
    };
    if (response.actionIdentifier == UserNotificationSink::openDashboardActionIdentifier) {
        // The address came back through the notification server; only a page
        // of the dashboard is opened, never whatever else it might say.
        if (auto dashboard = text("dashboardURL")) {
            const QUrl url(*dashboard, QUrl::StrictMode);
            if (isDashboardPage(url)) {
                openURL_(url);
                return;
            }
        }
    } else if (response.actionIdentifier == UserNotificationSink::viewBuildLogActionIdentifier) {
        const auto buildID = text("buildID");
        const auto workerID = text("workerID");
        if (buildID && workerID) {
            router_.presentBuildLog(buildID->toStdString(), workerID->toStdString());
            return;
        }
    }
    const QVariant target = response.userInfo.value(QStringLiteral("target"));
    if (target.typeId() != QMetaType::QByteArray) return;
    try {
        const QByteArray bytes = target.toByteArray();
        router_.open(
            decodeValue<NotificationTarget>(parseJson(std::string_view(bytes.constData(), bytes.size()))),
            *engine_);
    } catch (const std::exception&) {
        // An undecodable target leads nowhere.
    }
}

void AppDelegate::tellKeyringUnavailable(bool unavailable) {
    if (!notifications_) return;
    if (!unavailable) {
        withdraw(keyringUnavailableID);
        return;
    }
    // No restart is advised: a restart would lose what only this session
    // holds (a renewed sign-in), and Tolvik tries again by itself.
    EngineNotification notice(
        keyringUnavailableID, "keyring", toStdString(qtr("Keyring unavailable")),
        toStdString(qtr("Tolvik couldn't use the system keyring, so it can't read the sign-ins saved there. "
                        "It keeps using the sign-ins of this session and tries again once the keyring can "
                        "be used. Nothing stored was changed. Unlock the keyring to continue.")));
    post(std::move(notice));
}

void AppDelegate::tellKeyringNotAnswering(bool notAnswering) {
    if (!notifications_) return;
    if (!notAnswering) {
        withdraw(keyringNotAnsweringID);
        return;
    }
    EngineNotification notice(
        keyringNotAnsweringID, "keyring", toStdString(qtr("Keyring not answering")),
        toStdString(qtr("The system keyring doesn't answer; an unlock prompt may be waiting. Tolvik keeps "
                        "working with the sign-ins it holds and saves them once the keyring answers.")));
    post(std::move(notice));
}

void AppDelegate::keyringMayAnswer() {
    engine_->retryCredentialStore();
    engine_->reloadIntegrationTokens();
    offerToReplaceUnreadableCredentials();
}

void AppDelegate::offerToReplaceUnreadableCredentials() {
    // Once per run: asking again at every retry would nag; the next start
    // asks again while the item is still unreadable.
    if (offeredReplacement_ || !engine_->storedUsersAreUnreadable()) return;
    offeredReplacement_ = true;
    const DestructiveConfirmation offer = askBeforeDestroying(
        nullptr, qtr("Saved sign-ins can't be read"),
        qtr("The keyring holds Tolvik's sign-ins in a form Tolvik can't read, so no sign-in can be kept "
            "between sessions. Replace that item with the sign-ins of this session? What it holds now is "
            "lost."),
        qtr("Replace"), qtr("Keep It"));
    QMessageBox* box = offer.box;
    box->setModal(false);
    connect(box, &QMessageBox::finished, this, [this, box, replace = offer.proceed](int) {
        if (box->clickedButton() != replace) return;
        if (!engine_->replaceUnreadableStoredUsers())
            logError(LogCategory::auth, "The unreadable stored users were not replaced");
    });
    replaceOffer_ = box;
    box->show();
}

QMessageBox* AppDelegate::replaceCredentialsOffer() const {
    return replaceOffer_.data();
}

void AppDelegate::prepareToQuit() {
    // A tick still running saves only when it ends.
    engine_->savePersistedIfChanged();
    preferences_.sync();
}

void AppDelegate::post(EngineNotification notice) {
    if (notifications_) scope_.spawn(notifications_->post(std::move(notice)), "notice");
}

void AppDelegate::withdraw(const char* identifier) {
    if (notifications_) scope_.spawn(notifications_->withdraw(identifier), "notice");
}

EngineNotification AppDelegate::settingsUnsavedNotice(const FileWriteError& error) {
    const QString why = error.readOnlyFile ? qtr("The settings file is read-only.")
                        : error.readOnly   ? qtr("The settings folder is read-only.")
                                           : qtr("The disk may be full.");
    return EngineNotification(
        settingsUnsavedID, "settings", toStdString(qtr("Settings not saved")),
        // One sentence after the other, as the language writes them: Chinese
        // puts no space after its full stop.
        toStdString(qtr("%s Tolvik couldn't write its settings file. Your changes stay in effect while "
                        "Tolvik runs, and it keeps trying to save them.",
                        {why})));
}

void AppDelegate::tellFileUnsaved(const QString& path) {
    const auto error = FileWriteFailures::instance().error(path);
    if (!error) return;
    fileNoticePath_ = path;
    const QString why = error->readOnlyFile ? qtr("The file is read-only.")
                        : error->readOnly   ? qtr("The folder is read-only.")
                                            : qtr("The disk may be full.");
    post(EngineNotification(fileUnsavedID, "file", toStdString(qtr("File not saved")),
                            toStdString(why + QLatin1Char(' ') +
                                        qtr("Tolvik couldn't write %1 and left what was there before.")
                                            .arg(QDir::toNativeSeparators(path)))));
}

EngineNotification AppDelegate::unreadableNotice(const char* identifier, const QString& title,
                                                 const QString& path, const FileReadError& error) {
    return EngineNotification(
        identifier, "file", toStdString(title),
        toStdString(unreadableFileText(path, error, [](const char* text) { return qtr(text); })));
}

void AppDelegate::installQuitHandling() {
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AppDelegate::applicationWillTerminate, Qt::UniqueConnection);
    if (!findChild<QuitSignals*>()) new QuitSignals({SIGTERM, SIGINT, SIGHUP}, this);
}

void AppDelegate::applicationWillTerminate() {
    prepareToQuit();
    // What was said of a state while Tolvik ran is no longer true once it has
    // quit, and nothing would take it back: withdrawn now, but for what
    // tells that the latest changes are lost.
    const bool settingsLost = preferences_.isWriteFailing();
    if (notifications_) {
        for (const char* identifier :
             {keyringUnavailableID, keyringNotAnsweringID, fileUnsavedID, fileUnreadableID})
            notifications_->withdrawBeforeQuit(identifier);
        if (!settingsLost) notifications_->withdrawBeforeQuit(settingsUnsavedID);
        // "Changes will not be saved" stays true of the changes this run made.
        if (!preferences_.hasUnsavedChanges()) notifications_->withdrawBeforeQuit(settingsUnreadableID);
    }
    if (settingsLost && notifications_) {
        notifications_->postBeforeQuit(EngineNotification(
            settingsUnsavedID, "settings", toStdString(qtr("Settings not saved")),
            toStdString(qtr("Tolvik couldn't write its settings file before quitting, so the latest changes "
                            "are lost. Check that the disk has free space and the settings folder is "
                            "writable."))));
    }
    if (!engine_->storedUsersSaveIsPending()) return;
    // The event loop is over: this is the last chance, and nothing else waits
    // for the main thread any more.
    if (keyring_) {
        keyring_->setWaitMilliseconds(quitKeyringWaitMilliseconds);
        keyring_->waitForAnswer(quitKeyringWaitMilliseconds);
    }
    if (engine_->retryCredentialStore()) {
        // The engine's own withdrawal would need the event loop.
        if (notifications_) notifications_->withdrawBeforeQuit(credentialsUnsavedID);
        return;
    }
    if (!notifications_) return;
    logError(LogCategory::auth, "Quitting with a sign-in that could not be saved");
    notifications_->postBeforeQuit(EngineNotification(
        credentialsUnsavedID, "credentials", toStdString(qtr("Sign-in not saved")),
        toStdString(qtr("Tolvik couldn't save a renewed sign-in to the keyring before quitting. You may need "
                        "to sign in again."))));
}

}  // namespace tolvik
