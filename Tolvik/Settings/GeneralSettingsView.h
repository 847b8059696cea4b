#pragma once

#include <QWidget>
#include <functional>

#include "TolvikCore/Support/Localization.h"

class QCheckBox;
class QLabel;
class QComboBox;
class QPushButton;

namespace tolvik {

struct ViewContext;

// The login item as the General pane sees it: whether Tolvik opens at login,
// and the change of it (which may not take: the switch then shows the truth).
struct LoginItem {
    std::function<bool()> isEnabled;
    std::function<void(bool)> set;
};
// The desktop's autostart entry.
LoginItem systemLoginItem();

// The General pane: opening Tolvik at login, the language of its texts (taking
// effect after a restart it offers), and the update checks.
class GeneralSettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsView(ViewContext& context, QWidget* parent = nullptr);

    // Tests replace the platform's pieces.
    void setLoginItem(LoginItem item);
    void setRelaunch(std::function<bool()> relaunch) { relaunch_ = std::move(relaunch); }
    // The language this process started with (default: the one applied at launch).
    void setLaunchLanguage(AppLanguage language);

    bool isRestartOffered() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readLoginItem();
    void renderLanguage();
    void renderUpdates();

    ViewContext& context_;
    LoginItem loginItem_;
    std::function<bool()> relaunch_;
    AppLanguage launchLanguage_;
    QCheckBox* openAtLogin_ = nullptr;
    QComboBox* language_ = nullptr;
    QWidget* restartFooter_ = nullptr;
    QPushButton* restartNow_ = nullptr;
    QCheckBox* automaticChecks_ = nullptr;
    QCheckBox* betaUpdates_ = nullptr;
    QLabel* updatesReason_ = nullptr;
};

}  // namespace tolvik
