#pragma once

#include <QBasicTimer>
#include <QWidget>

#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Panel/RefreshLine.h"

class QLabel;
class QToolButton;

namespace tolvik {

class ActivitySpinner;
class ElidedLabel;
class UsageReasonButton;

// The refresh line of the popover's header: a refresh button with how long ago
// usage was read, a spinner while it is being read, or an orange notice while
// Cloudflare's analytics rate limit pauses the reads. The texts follow the
// clock once a second while shown and the engine's usage state whenever it
// changes.
class RefreshStatus final : public QWidget {
    Q_OBJECT
public:
    explicit RefreshStatus(const ViewContext& context, QWidget* parent = nullptr);

    const RefreshLine& line() const { return line_; }
    bool isRefreshing() const { return isRefreshing_; }
    QToolButton* refreshButton() const { return refreshButton_; }
    // Reads the engine and the clock again.
    void render();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void refresh();
    void finishRefresh();

    ViewContext context_;
    bool isRefreshing_ = false;
    RefreshLine line_;
    QBasicTimer ticker_;
    ActivitySpinner* spinner_;
    QLabel* updatingLabel_;
    QToolButton* refreshButton_;
    ElidedLabel* updatedLabel_;
    ElidedLabel* rateLimitLabel_;
    UsageReasonButton* reasonButton_;
};

}  // namespace tolvik
