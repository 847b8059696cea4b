#include "TolvikWidgets/Views/WidgetHost.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "Tolvik/Display/AppGroupContainer.h"

namespace tolvik {

WidgetHost::WidgetHost(std::function<Date()> clock, bool preview, QObject* parent)
    : QObject(parent), provider_(clock), preview_(preview), clock_(std::move(clock)) {
    timer_.setSingleShot(true);
    // Reloads are planned minutes ahead; a coarse timer lets the system batch
    // wake-ups.
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &WidgetHost::timerFired);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchFolders();
        checkReloadSignal();
    });
}

void WidgetHost::addWindow(UsageWidgetWindow* window) {
    windows_.push_back(window);
    connect(window, &QObject::destroyed, this, [this, window] { std::erase(windows_, window); });
    // Widget windows are tool windows, which Qt does not count when it quits
    // on the last window closed: the program would go on with none.
    connect(window, &UsageWidgetWindow::closed, this, [this, window] {
        const bool othersShown = std::any_of(
            windows_.begin(), windows_.end(),
            [window](const UsageWidgetWindow* other) { return other != window && other->isVisible(); });
        if (!othersShown) QCoreApplication::quit();
    });
}

void WidgetHost::savePlaces() {
    for (auto* window : windows_) window->savePlace();
}

void WidgetHost::start() {
    show(provider_.placeholder());
    if (preview_) {
        show(provider_.snapshot(true));
        return;
    }
    watchFolders();
    lastStamp_ = reloadStamp();
    reload();
}

void WidgetHost::reload() {
    WidgetTimeline timeline = provider_.timeline();
    show(timeline.entry);
    schedule(timeline.policy);
    emit reloaded();
}

void WidgetHost::show(const WidgetDataEntry& entry) {
    entry_ = entry;
    // The shared language is read for every drawing, like the file.
    const QLocale locale = widgetLocale();
    for (auto* window : windows_) window->view().setEntry(entry, locale);
}

void WidgetHost::schedule(const ReloadPolicy& policy) {
    nextReload_ = policy.after;
    timer_.stop();
    if (!policy.after) return;
    // The timer counts monotonic time, which stands still while the machine
    // sleeps; waking at least every 15 minutes to compare with the wall clock
    // keeps a reload from coming hours late after a suspend.
    constexpr double longestWait = 900;
    const double seconds = std::clamp(*policy.after - clock_(), 0.0, longestWait);
    timer_.start(int(std::ceil(seconds * 1000)));
}

void WidgetHost::timerFired() {
    if (nextReload_ && clock_() < *nextReload_) {
        schedule(ReloadPolicy::atDate(*nextReload_));
        return;
    }
    reload();
}

void WidgetHost::watchFolders() {
    // Until the application first runs its folder may not exist: the folder
    // that will hold it is watched too, to see it appear.
    QStringList folders;
    if (auto base = appGroupBaseFolder()) folders << *base;
    if (auto container = appGroupContainer(appGroupIdentifier())) folders << *container;
    const QStringList watched = watcher_.directories();
    for (const auto& folder : folders) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir()) watcher_.addPath(folder);
    }
}

std::optional<WidgetHost::Stamp> WidgetHost::reloadStamp() {
    auto container = appGroupContainer(appGroupIdentifier());
    if (!container) return std::nullopt;
    const QByteArray path = QFile::encodeName(*container + QLatin1Char('/') +
                                              QString::fromLatin1(app_group::widgetReloadFileName));
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) return std::nullopt;
    return Stamp{status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size};
}

void WidgetHost::checkReloadSignal() {
    if (preview_) return;
    auto stamp = reloadStamp();
    if (stamp == lastStamp_) return;
    lastStamp_ = stamp;
    reload();
}

}  // namespace tolvik
