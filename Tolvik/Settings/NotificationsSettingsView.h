#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QVBoxLayout;

namespace tolvik {

struct ViewContext;

// Whether the desktop lets Tolvik post notifications: on Linux a notification
// server must own (or be able to start) org.freedesktop.Notifications on the
// session bus; without one every notification is lost.
bool desktopAllowsNotifications();
// Opens the desktop's notification settings where a known settings program is
// installed; false when none could be started.
bool openDesktopNotificationSettings();

// The Notifications pane: the global switch, a switch per account (muting),
// and a warning while the desktop cannot show notifications.
class NotificationsSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit NotificationsSettingsView(ViewContext& context, QWidget* parent = nullptr);

    // Reads the permission again (on showing and on every activation of the
    // application). Tests replace the probe.
    void refreshSystemAllows();
    void setPermissionProbe(std::function<bool()> probe);
    bool systemAllows() const { return systemAllows_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderAccounts();

    ViewContext& context_;
    std::function<bool()> probe_;
    bool systemAllows_ = true;
    QWidget* warning_ = nullptr;
    QCheckBox* sendNotifications_ = nullptr;
    QGroupBox* accountsSection_ = nullptr;
    QVBoxLayout* accountsLayout_ = nullptr;
    std::optional<std::vector<std::pair<std::string, std::string>>> shownAccounts_;  // id, name
    std::vector<std::pair<std::string, QCheckBox*>> accountSwitches_;
};

}  // namespace tolvik
