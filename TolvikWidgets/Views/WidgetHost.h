#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "TolvikWidgets/Views/UsageWidget.h"
#include "TolvikWidgets/Views/WidgetDataProvider.h"

namespace tolvik {

// Plays the part of the desktop's widget host for our windows: asks the
// provider for a timeline, shows its entry in every window, and asks again when
// the entry's reload date comes or the application signals a reload in the
// shared folder. In preview mode the windows show the sample and nothing is
// watched.
class WidgetHost : public QObject {
    Q_OBJECT

public:
    WidgetHost(std::function<Date()> clock, bool preview, QObject* parent = nullptr);

    // Shows the entries in `window`; when it closes and no other window of the
    // host is shown, the application quits.
    void addWindow(UsageWidgetWindow* window);
    // Writes the places that could not be written when they changed.
    void savePlaces();
    // Shows the placeholder, then the first timeline (or the preview snapshot).
    void start();
    // A new timeline now.
    void reload();

    // When the current timeline asks for the next one; none for never.
    std::optional<Date> nextReload() const { return nextReload_; }
    const WidgetDataEntry& entry() const { return entry_; }
    // The shared folder was changed: a new timeline when the reload signal moved.
    void checkReloadSignal();
    // The timer's wake-up: a new timeline once the clock has reached the planned
    // reload, else the timer set again for the rest.
    void timerFired();

signals:
    void reloaded();

private:
    void show(const WidgetDataEntry& entry);
    void watchFolders();
    void schedule(const ReloadPolicy& policy);

    WidgetDataProvider provider_;
    bool preview_;
    std::vector<UsageWidgetWindow*> windows_;
    WidgetDataEntry entry_;
    std::optional<Date> nextReload_;
    QTimer timer_;
    QFileSystemWatcher watcher_;
    // The reload signal file as last seen (inode, modification time, size);
    // none while it is absent.
    struct Stamp {
        unsigned long long inode = 0;
        long long seconds = 0;
        long long nanoseconds = 0;
        long long size = 0;
        bool operator==(const Stamp&) const = default;
    };
    static std::optional<Stamp> reloadStamp();
    std::optional<Stamp> lastStamp_;
    std::function<Date()> clock_;
};

}  // namespace tolvik
