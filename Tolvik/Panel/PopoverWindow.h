#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Panel/PopoverContent.h"

namespace tolvik {

class PopoverView;

// The popover's window: frameless, on top, placed at the tray icon (or the
// cursor when the desktop does not tell where the icon is) and kept on the
// screen; it closes when it loses focus, on Escape, or when asked. Each
// showing builds a new PopoverView, so every opening starts with fresh view
// state; closing drops it.
//
// A plain top-level window rather than a Qt::Popup: on Wayland a popup needs a
// parent surface and an input grab that a tray click cannot give.
// Needs `context.router`. Main thread only.
class PopoverWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(const ViewContext& context, PopoverContent content = PopoverContent::standard(),
                           QWidget* parent = nullptr);
    ~PopoverWindow() override;

    // Shows the popover at the icon's geometry (none: at the cursor) and makes
    // it the active window. Does nothing more while it is shown.
    void showPopover(std::optional<QRect> anchor = std::nullopt);
    // Closes it when shown, else shows it. A click on the tray icon that took
    // the focus away from the popover (and so closed it) does not reopen it.
    void toggle(std::optional<QRect> anchor = std::nullopt);
    void closePopover();
    bool isShown() const { return view_ != nullptr; }

    PopoverView* view() const { return view_; }
    // Replaces the application's quit (tests).
    void setQuitAction(std::function<void()> quit) { quit_ = std::move(quit); }

signals:
    void shown();
    void closed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    void finishClosing();

    ViewContext context_;
    PopoverContent content_;
    std::function<void()> quit_;
    QPointer<PopoverView> view_;
    std::optional<QRect> anchor_;
    bool wasActive_ = false;
    QElapsedTimer closedByFocusLoss_;
};

}  // namespace tolvik
