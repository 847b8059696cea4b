/*
 * Builds its widgets once and afterwards only changes their texts and visibility. render() is the
 * single place that does so: it makes a RefreshLine from the engine's usage state, the clock and
 * isRefreshing_. It runs on engine changes, on a one-second tick while shown, and at both ends of
 * a refresh started from the button.
 */
#include "Tolvik/Panel/RefreshStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimerEvent>
#include <QToolButton>

#include "Tolvik/Common/ActivitySpinner.h"
#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Panel/UsageReasonButton.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

// Works on a copy of the widget's own palette, so only the text colour changes and the other roles
// stay as they were.
void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, PanelColors::secondaryText(palette));
    widget->setPalette(palette);
}

}  // namespace

RefreshStatus::RefreshStatus(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    const PanelStyle style(context_);
    const QFont caption = style.font(TextStyle::caption);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    spinner_ = new ActivitySpinner(style.length(11), this);
    updatingLabel_ = new QLabel(qtr("Updating…"), this);
    updatingLabel_->setFont(caption);
    setSecondary(updatingLabel_);

    refreshButton_ = new QToolButton(this);
    refreshButton_->setAutoRaise(true);
    refreshButton_->setIcon(symbolIcon("arrow.clockwise"));
    const int side = style.length(12);
    refreshButton_->setIconSize({side, side});
    refreshButton_->setToolTip(qtr("Refresh"));
    refreshButton_->setAccessibleName(qtr("Refresh"));
    refreshButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; }"));
    connect(refreshButton_, &QToolButton::clicked, this, &RefreshStatus::refresh);

    updatedLabel_ = new ElidedLabel({}, this);
    updatedLabel_->setFont(caption);
    setSecondary(updatedLabel_);

    rateLimitLabel_ = new ElidedLabel({}, this);
    rateLimitLabel_->setFont(caption);
    QPalette orange = rateLimitLabel_->palette();
    orange.setColor(QPalette::WindowText, StatusPalette(orange).text(StatusColour::orange));
    rateLimitLabel_->setPalette(orange);
    reasonButton_ = new UsageReasonButton(RefreshLine::rateLimitReason(), RefreshLine::rateLimitHelp(),
                                          style.scale(), this);

    // The list gives the order from left to right. Its type is spelled out because the pointers
    // have different classes, from which no common element type could be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{spinner_, updatingLabel_, refreshButton_,
                                                           updatedLabel_, rateLimitLabel_, reasonButton_}) {
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    }
    // Kept at its ideal size in the header: it neither stretches nor shrinks.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The other engine properties are ignored here; whatever else render() reads is picked up by
    // the next tick while the line is shown. With `this` as context the connection ends with the
    // view.
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::currentAccountID:
            case EngineProperty::usageByAccount:
            case EngineProperty::usageLoadingByAccount:
                render();
                break;
            default:
                break;
        }
    });
    // Sets the visibility before the first show, so a window that measures its content before
    // showing it does not count widgets of the other states.
    render();
}

// Chooses one of three looks: spinner with label, button with the rate-limit notice, or button
// with the updated text.
void RefreshStatus::render() {
    const EngineFace& engine = context_.engine;
    const auto usage = engine.currentUsage();
    // Without a usage reading there is no fetch time either, and the updated text stays empty.
    line_ = RefreshLine::make(isRefreshing_, !engine.currentUsageLoading().empty(),
                              usage ? usage->fetchedAt : std::nullopt, engine.currentUsagePausedUntil(),
                              context_.clock.now());
    // While paused, the notice takes the place of the updated text. Usage read two minutes ago is
    // then mentioned only in the notice's tooltip.
    const bool paused = !line_.updating && !line_.rateLimitText.isEmpty();
    spinner_->setVisible(line_.updating);
    updatingLabel_->setVisible(line_.updating);
    refreshButton_->setVisible(!line_.updating);
    updatedLabel_->setFullText(line_.updatedText);
    updatedLabel_->setVisible(!line_.updating && !paused && !line_.updatedText.isEmpty());
    rateLimitLabel_->setFullText(line_.rateLimitText);
    rateLimitLabel_->setToolTip(line_.rateLimitToolTip);
    rateLimitLabel_->setVisible(paused);
    reasonButton_->setVisible(paused);
}

void RefreshStatus::refresh() {
    // Lets one button refresh run at a time. The flag is set before the engine is asked, so a
    // completion arriving within the call itself would still clear it.
    if (isRefreshing_) return;
    isRefreshing_ = true;
    render();
    // The refresh outlives the popover; the view hears of its end only while
    // it exists.
    QPointer<RefreshStatus> self(this);
    context_.engine.requestRefreshFromButton([self] {
        if (self) self->finishRefresh();
    });
}

void RefreshStatus::finishRefresh() {
    isRefreshing_ = false;
    render();
}

void RefreshStatus::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The texts may be out of date after a time hidden, so they are renewed at once instead of at
    // the first tick. Starting the timer again replaces a running one, so ticks do not add up.
    render();
    ticker_.start(1000, this);
}

// Stops only the ticking; engine changes still reach render() while hidden.
void RefreshStatus::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_.stop();
}

void RefreshStatus::timerEvent(QTimerEvent* event) {
    // Timers other than the ticker belong to the base class.
    if (event->timerId() != ticker_.timerId()) return QWidget::timerEvent(event);
    render();
}

}  // namespace tolvik
