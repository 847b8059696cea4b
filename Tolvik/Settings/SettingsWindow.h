#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "Tolvik/Common/SettingsTab.h"

class QListWidget;
class QVBoxLayout;
class QToolButton;

namespace tolvik {

struct ViewContext;

// The settings window: a fixed sidebar of the panes and the selected pane.
// Made once, on first use; closing only hides it, and opening it again shows
// it where it was left. Main thread only.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 720;
    static constexpr int contentHeight = 540;
    static constexpr int sidebarWidth = 220;

    // Built centred on the screen, not yet shown.
    explicit SettingsWindow(ViewContext& context, QWidget* parent = nullptr);

    SettingsSelection& selection() { return selection_; }
    QWidget* currentPane() const { return pane_; }
    // The footer's "Check for Updates…".
    QToolButton* checkForUpdatesButton() const { return checkForUpdates_; }

    // Every way into the settings: selects `tab` when given (an absent tab keeps
    // the selection), then shows the window and brings it to the front.
    void present(std::optional<SettingsTab> tab);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPane(SettingsTab tab);
    void updateFooter();

    ViewContext& context_;
    SettingsSelection selection_;
    QListWidget* sidebar_ = nullptr;
    QVBoxLayout* paneHost_ = nullptr;
    QPointer<QWidget> pane_;
    QToolButton* checkForUpdates_ = nullptr;
};

}  // namespace tolvik
