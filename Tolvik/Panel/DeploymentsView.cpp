/*
 * Shows the current account's Workers as a scrolling list of rows, or a message while they load or
 * when there are none. Engine signals lead to render, which picks between showMessage and
 * buildList and lets syncRows match the rows to the Workers. rows_ finds a row by Worker id and
 * order_ holds the same rows from top to bottom; both are emptied when the content is replaced. A
 * one-second timer keeps the times of rows in view current while the list is visible, and the
 * router's highlight is passed to the rows and scrolled to.
 */
#include "Tolvik/Panel/DeploymentsView.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "Tolvik/Common/ActivityIcon.h"
#include "Tolvik/Common/ActivitySpinner.h"
#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/WorkerRow.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

constexpr double listMaxHeight = 420;
// Fixed, not scaled: the messages' frame is as tall at every text size.
constexpr int messageMinHeight = 200;
constexpr int scrollMilliseconds = 250;

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    setTextColor(label, color);
    return label;
}

// The symbol at the top of the "No Workers" message.
class MessageSymbol final : public QWidget {
public:
    MessageSymbol(double side, QWidget* parent) : QWidget(parent), side_(side) {
        // Rounded up so that a fractional side is not clipped: 34.5 gives a widget of 35, while
        // paintEvent still passes 34.5 for the symbol.
        const int length = static_cast<int>(std::ceil(side));
        setFixedSize(length, length);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ActivityIcon::paintSymbol(painter, QRectF(rect()), "server.rack",
                                  PanelColors::secondaryText(palette()), side_);
    }

private:
    double side_;
};

}  // namespace

DeploymentsView::DeploymentsView(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context), openURL_(std::make_shared<OpenURL>(openInBrowser())) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &DeploymentsView::tick);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::currentAccountID:
            case EngineProperty::workersByAccount:
                render();
                break;
            // Muting changes no row's place, so the rows are updated where they stand, without a
            // render.
            case EngineProperty::mutedWorkerIDs:
                for (WorkerRow* row : order_) row->setMuted(context_.engine.isMutedWorker(row->workerID()));
                break;
            default:
                break;
        }
    });
    if (context_.router) {
        connect(context_.router, &PopoverRouter::highlightChanged, this, [this] {
            applyHighlight();
            scrollToHighlight();
        });
    }
    state_ = State::list;  // so that the first render builds its message
    showMessage(State::loading);
    render();
}

DeploymentsView::~DeploymentsView() = default;

// Assigns through the shared pointer rather than replacing it, so rows holding the same pointer
// get the new function without being rebuilt.
void DeploymentsView::setOpenURL(OpenURL open) {
    *openURL_ = std::move(open);
}

std::vector<WorkerRow*> DeploymentsView::rows() const {
    return order_;
}

WorkerRow* DeploymentsView::row(const std::string& workerID) const {
    const auto found = rows_.find(workerID);
    return found == rows_.end() ? nullptr : found->second;
}

// Rebuilds the list only when a message was showing or the account changed; otherwise the rows are
// updated in place, which keeps the scroll view. A missing account id is treated as the empty
// string.
void DeploymentsView::render() {
    EngineFace& engine = context_.engine;
    if (!engine.hasLoadedCurrentWorkers()) {
        showMessage(State::loading);
        return;
    }
    const std::string accountID = engine.currentAccountID().value_or(std::string());
    if (engine.currentWorkers().empty()) {
        showMessage(State::empty);
        return;
    }
    if (state_ != State::list || accountID != accountID_) {
        buildList(accountID);
        syncRows();
        // The list is new: show the highlighted activity, if any.
        scrollToHighlight();
        return;
    }
    syncRows();
}

// Handles loading and empty; the list state belongs to buildList. Returns early on an unchanged
// state so that repeated engine signals do not restart the spinner.
void DeploymentsView::showMessage(State state) {
    if (state_ == state) return;
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        // Deleted from the event loop, not here, so a widget inside that is still handling an
        // event survives until that call returns. Hidden meanwhile, as it remains a child of the
        // view.
        content_->deleteLater();
    }
    ticker_->stop();
    state_ = state;
    accountID_.clear();
    // The rows go with the old content, so the pointers to them are dropped now. A null scroll_ is
    // also what tells tick and the scroll animation that there is no list.
    rows_.clear();
    order_.clear();
    scroll_ = nullptr;
    listLayout_ = nullptr;

    const PanelStyle style(context_);
    auto* frame = new QWidget(this);
    frame->setMinimumHeight(messageMinHeight);
    auto* column = new QVBoxLayout(frame);
    column->addStretch();
    if (state == State::loading) {
        column->addWidget(new ActivitySpinner(style.length(16), frame), 0, Qt::AlignCenter);
    } else {
        column->setContentsMargins(style.margins(24, 16));
        column->setSpacing(style.length(6));
        column->addWidget(new MessageSymbol(style.lengthF(34), frame), 0, Qt::AlignHCenter);
        column->addSpacing(style.length(4));
        // Full width, so a wrapped description breaks only where the width ends.
        column->addWidget(centredLabel(qtr("No Workers"), style.font(TextStyle::title3, QFont::Bold),
                                       palette().color(QPalette::WindowText), frame));
        column->addWidget(centredLabel(qtr("Workers in this Account will show up here."),
                                       style.font(TextStyle::callout), PanelColors::secondaryText(palette()),
                                       frame));
    }
    column->addStretch();
    content_ = frame;
    layout_->addWidget(frame);
}

void DeploymentsView::buildList(const std::string& accountID) {
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    // A scroll still running was aimed at the old list and would move the new one, since its
    // handler writes to whatever scroll_ points to.
    if (scrollAnimation_) scrollAnimation_->stop();
    state_ = State::list;
    accountID_ = accountID;
    rows_.clear();
    order_.clear();

    auto* list = new QWidget;
    listLayout_ = new QVBoxLayout(list);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    listLayout_->setAlignment(Qt::AlignTop);
    scroll_ = new FittedScrollView(listMaxHeight, context_.panelScale, list, this);
    // A row scrolled into view shows its current time at once, not at the next tick.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &DeploymentsView::tick);
    content_ = scroll_;
    layout_->addWidget(scroll_);
    // In a hidden view the timer waits for showEvent.
    if (isVisible()) ticker_->start();
}

// Brings the times up to date at once, as the timer was stopped while hidden and its first tick is
// a second away.
void DeploymentsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!scroll_) return;
    tick();
    ticker_->start();
}

void DeploymentsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ticker_->stop();
}

// Empty for a row other than the highlighted one, so applying it to the whole list also clears the
// earlier mark.
std::optional<std::string> DeploymentsView::highlightFor(const std::string& workerID) const {
    if (!context_.router) return std::nullopt;
    const auto& highlight = context_.router->highlight();
    if (!highlight || highlight->workerID != workerID) return std::nullopt;
    return highlight->activityID;
}

void DeploymentsView::syncRows() {
    EngineFace& engine = context_.engine;
    const std::vector<Worker> workers = engine.currentWorkers();
    QWidget* list = scroll_->widget();
    const EngineClock* clock = &context_.clock;
    std::vector<WorkerRow*> next;
    next.reserve(workers.size());
    for (const Worker& worker : workers) {
        const std::string id = worker.id();
        WorkerRow*& slot = rows_[id];
        if (!slot) {
            slot = new WorkerRow(
                worker, engine, context_.router, openURL_, context_.panelScale,
                [clock] { return clock->now(); }, list);
        } else {
            slot->setWorker(worker);
            slot->setMuted(engine.isMutedWorker(id));
        }
        slot->setHighlightedActivityID(highlightFor(id));
        next.push_back(slot);
    }
    // By now rows_ has a row for each Worker plus the leftover ones, so a larger size means that
    // some must go. With rows A, B, C and Workers B, D, rows_ holds four against two, and A and C
    // are removed. This comes before the reordering so that layout positions match `next`.
    if (rows_.size() != next.size()) {
        const std::unordered_set<WorkerRow*> kept(next.begin(), next.end());
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (kept.contains(it->second)) {
                ++it;
                continue;
            }
            listLayout_->removeWidget(it->second);
            it->second->hide();
            it->second->deleteLater();
            it = rows_.erase(it);
        }
    }
    if (next != order_) {
        // Moves only the rows out of place: a Worker with new activity goes to
        // the top, the others keep their place in the layout.
        for (int i = 0; i < static_cast<int>(next.size()); ++i) {
            // From A, B, C to C, A, B only C moves: it is put at 0, after which A and B already
            // match. A new row is not in the layout yet, so the removal does nothing and the
            // insertion adds it.
            QLayoutItem* item = listLayout_->itemAt(i);
            if (item && item->widget() == next[static_cast<std::size_t>(i)]) continue;
            listLayout_->removeWidget(next[static_cast<std::size_t>(i)]);
            listLayout_->insertWidget(i, next[static_cast<std::size_t>(i)]);
        }
        order_ = std::move(next);
    }
}

void DeploymentsView::applyHighlight() {
    for (WorkerRow* row : order_) row->setHighlightedActivityID(highlightFor(row->workerID()));
}

void DeploymentsView::scrollToHighlight() {
    // One queued scroll is enough for several requests, because it reads the highlight when it
    // runs.
    if (!context_.router || !context_.router->highlight() || !scroll_ || scrollPending_) return;
    // The highlighted row may just have unfolded: its place is known once the
    // layouts have run, so the scroll waits for the event loop.
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollPending_ = false;
        if (!context_.router || !scroll_) return;
        const auto& highlight = context_.router->highlight();
        if (!highlight) return;
        WorkerRow* target = row(highlight->workerID);
        if (!target) return;
        // Delivers the layout requests still queued, so that target->y() below reflects the new
        // layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        listLayout_->activate();
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Aims to put the row at the top, within the bar's range: with a range of 0 to 580, a row
        // at 700 gives 580, the end of the list.
        const int end = std::clamp(target->y(), bar->minimum(), bar->maximum());
        if (!scrollAnimation_) {
            scrollAnimation_ = new QVariantAnimation(this);
            scrollAnimation_->setDuration(scrollMilliseconds);
            scrollAnimation_->setEasingCurve(QEasingCurve::InOutCubic);
            connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                if (scroll_) scroll_->verticalScrollBar()->setValue(value.toInt());
            });
        }
        scrollAnimation_->stop();
        scrollAnimation_->setStartValue(bar->value());
        scrollAnimation_->setEndValue(end);
        scrollAnimation_->start();
    });
}

// Ticks only the rows that touch the visible part. With top 100 and a viewport of 420, bottom is
// 520: a row at 60 of height 40 ends at 100 and is ticked, one at 521 ends the loop. The early
// exit relies on order_ running from top to bottom.
void DeploymentsView::tick() {
    if (!scroll_) return;
    const int top = scroll_->verticalScrollBar()->value();
    const int bottom = top + scroll_->viewport()->height();
    for (WorkerRow* row : order_) {
        const int y = row->y();
        if (y > bottom) break;
        if (y + row->height() >= top) row->tick();
    }
}

}  // namespace tolvik
