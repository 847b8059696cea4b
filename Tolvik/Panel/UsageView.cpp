/*
 * Shows the current account's usage as a scrolling column of foldable sections and keeps it in
 * step with the engine. Engine properties, preferences and the end of a pause all lead to one
 * function, render, which gathers a SectionState for a service and hands it to that service's
 * UsageSection. Widgets are found again in maps, by service and by item id, so a render updates
 * what exists, takes down what is gone and moves what is out of place. Clicks don't change the
 * view themselves: they write a preference or ask the engine, and the change comes back through
 * render.
 */
#include "Tolvik/Panel/UsageView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "Tolvik/Common/ActivitySpinner.h"
#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/ServiceLabel.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Display/UsageTexts.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/UsageReasonButton.h"
#include "Tolvik/Panel/UsageRow.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

const QString orderKey = QStringLiteral("usageServiceOrder");

// Cases with a remedy of their own come first. A 403 counts as a missing permission just for
// Stream: from another service it falls through to the general message.
QString errorExplanation(UsageService service, const CloudflareError& error) {
    if (error.is(CloudflareError::Kind::analyticsRateLimited))
        return qtr(
            "Cloudflare is limiting analytics queries, so Usage is paused and retried automatically. If this "
            "happens often, hide the Services and Usages you don't need in Settings › Display, so fewer "
            "queries "
            "are made.");
    if (service == UsageService::stream && error.is(CloudflareError::Kind::api) && error.status() == 403)
        return qtr(
            "Reading Stream needs the Stream Read permission. Sign in to this User again in Settings › Users "
            "and "
            "allow it.");
    return cloudflareErrorMessage(error);
}

QString unreadExplanation(UsageService service, std::optional<Date> pausedUntil) {
    const QString name = toQString(service.name());
    if (!pausedUntil)
        return qtr(
            "%s hasn't been read yet. Usage is read every 5 minutes, and a Service shown in Settings › "
            "Display is "
            "read at the next refresh.",
            {name});
    // unixTime counts seconds and Qt wants milliseconds: 1000.25 becomes 1000250. The result is in
    // local time, so end.time() is the user's wall clock.
    const QDateTime end =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(pausedUntil->unixTime() * 1000)));
    return qtr(
        "Cloudflare is limiting analytics queries, so %s hasn't been read yet. It's read again after %s.",
        {name, QLocale().toString(end.time(), QLocale::ShortFormat)});
}

QLabel* captionLabel(const QString& text, const QFont& font, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

// What one section shows, read from the engine.
struct SectionState {
    std::vector<UsageItem> items;
    bool isLoading = false;
    // May be set while there are items; the rows then stay and the error isn't shown.
    std::optional<CloudflareError> error;
    bool collapsed = false;
    std::optional<Date> pausedUntil;
};

}  // namespace

// One service's section. It is kept while its service is shown and updated in
// place, so that a refresh neither closes an open explanation nor moves what
// the user looks at.
class UsageSection final : public QWidget {
public:
    // Builds the header alone; rows and the failure line come with the first update. The header
    // keeps index 0 of the layout, which updateRows counts on. The refresh function is stored
    // because links made later need it.
    UsageSection(UsageService service, const PanelStyle& style, std::function<void()> toggle,
                 std::function<void()> refresh, QWidget* parent)
        : QWidget(parent), service_(service), style_(style), refresh_(std::move(refresh)) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(style.length(8));

        header_ = new QToolButton(this);
        header_->setAutoRaise(true);
        header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        header_->setAccessibleName(toQString(service.name()));
        auto* headerLine = new QHBoxLayout(header_);
        headerLine->setContentsMargins(0, 0, 0, 0);
        headerLine->setSpacing(style.length(6));
        auto* label = new ServiceLabel(service, style.scale(), QFont::DemiBold, header_);
        label->setNameFont(style.font(TextStyle::subheadline, QFont::DemiBold));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        headerLine->addWidget(label);
        spinner_ = new ActivitySpinner(style.length(10), header_);
        headerLine->addWidget(spinner_);
        headerLine->addStretch();
        ring_ = new UsageRing(UsageItem{}, style.scale(), header_);
        headerLine->addWidget(ring_);
        chevron_ = new QLabel(header_);
        headerLine->addWidget(chevron_);
        // QToolButton works out its size from its own text and icon, of which it has none, and not
        // from the layout inside it. Without this minimum the header would be too low for the
        // label.
        header_->setMinimumHeight(label->sizeHint().height() + style.length(4));
        connect(header_, &QToolButton::clicked, this, std::move(toggle));
        layout_->addWidget(header_);
    }

    // Applies a state; despite the name it isn't a repaint, and it hides QWidget::update for this
    // class. Rows go before the failure line because that line is appended at the end of the
    // layout.
    void update(const SectionState& state, Date now) {
        spinner_->setVisible(state.isLoading);
        updateRing(state);
        // Empty before the first update, so the chevron is drawn then and afterwards just when the
        // fold changes.
        if (collapsedShown_ != state.collapsed) {
            collapsedShown_ = state.collapsed;
            QTransform turn;
            if (!state.collapsed) turn.rotate(90);
            const int side = style_.length(10);
            chevron_->setPixmap(
                symbolIcon("chevron.right").pixmap(side, side).transformed(turn, Qt::SmoothTransformation));
        }
        updateRows(state, now);
        updateFailure(state);
    }

private:
    // The ring stands for the rows a collapsed section hides. Items without a fraction are passed
    // over, and on a tie the earlier one stays: of 0.4, none, 0.9 and 0.9 the third is taken.
    void updateRing(const SectionState& state) {
        const UsageItem* fullest = nullptr;
        if (state.collapsed) {
            for (const auto& item : state.items) {
                const auto fraction = item.fraction();
                if (fraction && (!fullest || *fraction > *fullest->fraction())) fullest = &item;
            }
        }
        ring_->setVisible(fullest != nullptr);
        if (!fullest) return;
        ring_->setItem(*fullest);
        ring_->setToolTip(
            qtr("%s %s", {toQString(fullest->metricName()), percentText(*fullest->fraction(), QLocale())}));
    }

    // Works in three passes: update or create, take down the unmatched, then put the rest in
    // order. A collapsed section goes through them too, so unfolding has current rows to show.
    void updateRows(const SectionState& state, Date now) {
        std::vector<UsageRow*> next;
        next.reserve(state.items.size());
        for (const auto& item : state.items) {
            // An unknown id inserts a null entry, which tells a new item from a known one. The
            // reference is to the map's own slot, so the assignment below stores the new row.
            UsageRow*& row = rows_[item.id()];
            if (row) {
                row->setItem(item, now);
            } else {
                row = new UsageRow(item, style_.scale(), this, now);
            }
            next.push_back(row);
        }
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (std::find(next.begin(), next.end(), it->second) != next.end()) {
                ++it;
                continue;
            }
            // deleteLater waits for the event loop, so the row leaves the layout and is hidden
            // first; else it would stay visible over its neighbours until then.
            layout_->removeWidget(it->second);
            it->second->hide();
            it->second->deleteLater();
            it = rows_.erase(it);
        }
        // Rows follow the header in the stored order; only those out of place move.
        for (std::size_t i = 0; i < next.size(); ++i) {
            // Plus one for the header. With header, A, C in the layout and A, B, C wanted, B is
            // inserted at 2, which pushes C to 3, where it belongs; A and C aren't touched.
            const int at = static_cast<int>(i) + 1;
            QLayoutItem* slot = layout_->itemAt(at);
            if (slot && slot->widget() == next[i]) continue;
            // Slots below this index are settled, so the row comes from further down or from
            // outside the layout, and taking it out shifts none of them.
            layout_->removeWidget(next[i]);
            layout_->insertWidget(at, next[i]);
        }
        for (UsageRow* row : next) row->setVisible(!state.collapsed);
    }

    // The line stands in for rows, so it shows in an open section that has none and isn't loading.
    // Once a retry sets loading, the line goes, and it's built anew if there is still nothing
    // afterwards.
    void updateFailure(const SectionState& state) {
        const bool shows = !state.collapsed && state.items.empty() && !state.isLoading;
        QString explanation;
        if (shows) {
            explanation = state.error ? errorExplanation(service_, *state.error)
                                      : unreadExplanation(service_, state.pausedUntil);
        }
        // What the line says, and which links it offers.
        const QString key = !shows        ? QString()
                            : state.error ? QStringLiteral("error:") + explanation
                                          : QStringLiteral("unread:") +
                                                (state.pausedUntil ? QStringLiteral("paused:") : QString()) +
                                                explanation;
        if (key == failureKey_) return;
        failureKey_ = key;
        if (failure_) {
            layout_->removeWidget(failure_);
            failure_->hide();
            failure_->deleteLater();
            failure_ = nullptr;
        }
        if (!shows) return;
        failure_ = new QWidget(this);
        auto* line = new QHBoxLayout(failure_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(style_.length(4));
        const QFont caption2 = style_.font(TextStyle::caption2);
        const StatusPalette colours(palette());
        auto addLink = [&](const QString& text) {
            auto* link = new QPushButton(text, failure_);
            link->setFlat(true);
            link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
            link->setFont(caption2);
            link->setCursor(Qt::PointingHandCursor);
            QPalette linkPalette = link->palette();
            linkPalette.setColor(QPalette::ButtonText,
                                 legibleOn(PanelColors::accent(linkPalette),
                                           linkPalette.color(QPalette::Window), StatusPalette::textContrast));
            link->setPalette(linkPalette);
            connect(link, &QPushButton::clicked, this, [this] { refresh_(); });
            line->addWidget(link);
        };
        if (state.error) {
            line->addWidget(captionLabel(qtr("Couldn't load"), caption2, colours.secondaryText(), failure_));
            line->addWidget(
                new UsageReasonButton(explanation, qtr("Why it couldn't load"), style_.scale(), failure_));
            line->addWidget(captionLabel(QStringLiteral("·"), caption2, colours.tertiaryText(), failure_));
            addLink(qtr("Retry"));
        } else {
            line->addWidget(captionLabel(qtr("Unavailable"), caption2, colours.tertiaryText(), failure_));
            line->addWidget(
                new UsageReasonButton(explanation, qtr("Why it's unavailable"), style_.scale(), failure_));
            // During a pause no link is offered; the explanation already says when the next read
            // comes.
            if (!state.pausedUntil) {
                line->addWidget(
                    captionLabel(QStringLiteral("·"), caption2, colours.tertiaryText(), failure_));
                addLink(qtr("Refresh"));
            }
        }
        line->addStretch();
        layout_->addWidget(failure_);
        // A child added to a visible parent stays hidden until shown, and render measures the
        // height in the same call.
        failure_->show();
    }

    UsageService service_;
    PanelStyle style_;
    std::function<void()> refresh_;
    QVBoxLayout* layout_ = nullptr;
    QToolButton* header_ = nullptr;
    ActivitySpinner* spinner_ = nullptr;
    UsageRing* ring_ = nullptr;
    QLabel* chevron_ = nullptr;
    std::optional<bool> collapsedShown_;
    // The layout holds the display order, not this map. An entry is erased in the step that
    // schedules its row's deletion, so none dangles.
    std::map<std::string, UsageRow*> rows_;
    QWidget* failure_ = nullptr;
    QString failureKey_;
};

// The constructor of UsageView listens for this prefix, so the two must change together.
QString usageSectionCollapsedKey(UsageService service) {
    return QStringLiteral("usageSectionCollapsed.") + toQString(service.rawValue());
}

UsageView::UsageView(const ViewContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setAlignment(Qt::AlignTop);
    pauseEnd_ = new QTimer(this);
    pauseEnd_->setSingleShot(true);
    // The pause's end changes what a never-read section says; nothing else tells.
    connect(pauseEnd_, &QTimer::timeout, this, &UsageView::render);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::currentAccountID:
            case EngineProperty::usageByAccount:
            case EngineProperty::usageLoadingByAccount:
            case EngineProperty::usageErrorsByAccount:
            case EngineProperty::hiddenServices:
            case EngineProperty::hiddenUsages:
                render();
                break;
            default:
                break;
        }
    });
    // Folding is followed here and not in toggleCollapsed, so a change made in another view of the
    // same preferences redraws this one too.
    connect(&context_.preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == orderKey || key.startsWith(QStringLiteral("usageSectionCollapsed."))) render();
    });
    render();
}

// Flips the stored value alone; the redraw follows from the preference's change signal. A missing
// value counts as expanded, so the first call stores true.
void UsageView::toggleCollapsed(UsageService service) {
    const QString key = usageSectionCollapsedKey(service);
    context_.preferences.setValue(key, !context_.preferences.value(key, false).toBool());
}

QWidget* UsageView::section(UsageService service) const {
    const auto found = sections_.find(service);
    return found == sections_.end() ? nullptr : found->second;
}

void UsageView::showWaiting() {
    if (!waiting_) {
        waiting_ = new QWidget(this);
        waiting_->setMinimumHeight(200);
        auto* center = new QVBoxLayout(waiting_);
        center->addWidget(new ActivitySpinner(PanelStyle(context_).length(16), waiting_), 0, Qt::AlignCenter);
        layout_->addWidget(waiting_);
    }
    waiting_->show();
    if (scroll_) scroll_->hide();
}

// Runs once, at the first render with usage. The stack ends in the empty-list notice and a
// stretch; render inserts sections from index 0, which keeps them above both.
void UsageView::makeList() {
    const PanelStyle style(context_);
    auto* inner = new QWidget;
    stack_ = new QVBoxLayout(inner);
    stack_->setContentsMargins(style.margins(12));
    stack_->setSpacing(style.length(14));

    empty_ = new QWidget(inner);
    auto* column = new QVBoxLayout(empty_);
    column->setContentsMargins(0, style.length(24), 0, style.length(24));
    column->setSpacing(style.length(8));
    column->addWidget(captionLabel(qtr("Every usage is hidden."), style.font(TextStyle::body),
                                   PanelColors::secondaryText(palette()), empty_),
                      0, Qt::AlignHCenter);
    auto* settings = new QPushButton(qtr("Display Settings…"), empty_);
    connect(settings, &QPushButton::clicked, this, [this] {
        if (context_.router) context_.router->presentSettings(SettingsTab::display);
    });
    column->addWidget(settings, 0, Qt::AlignHCenter);
    stack_->addWidget(empty_);
    stack_->addStretch();
    scroll_ = new FittedScrollView(420, style.scale(), inner, this);
    layout_->addWidget(scroll_);
}

// Can be called repeatedly, as it reads everything afresh. Null usage ends in the waiting display;
// usage with all services hidden goes on and ends in the notice.
void UsageView::render() {
    auto& engine = context_.engine;
    const auto usage = engine.currentUsage();
    if (!usage) {
        shown_.clear();
        showWaiting();
        return;
    }
    if (!scroll_) makeList();
    if (waiting_) waiting_->hide();
    scroll_->show();

    const Date now = context_.clock.now();
    const auto pausedUntil = engine.currentUsagePausedUntil();
    pauseEnd_->stop();
    if (pausedUntil) {
        // The engine's time, not the system's: the pause ends by its clock.
        const double wait = *pausedUntil - now;
        // Half a second is added so that the timer fires after the pause and not just before it:
        // 90 s left gives 90500 ms. The cap of 2.0e9 ms, about 23 days, keeps the value within
        // int; a longer pause renders then and starts the timer again for the rest.
        if (wait > 0) pauseEnd_->start(static_cast<int>(std::min(wait * 1000 + 500, 2.0e9)));
    }
    const auto loading = engine.currentUsageLoading();
    const auto errors = engine.currentUsageErrors();

    const PanelStyle style(context_);
    shown_.clear();
    std::vector<UsageSection*> next;
    for (UsageService service :
         parseServiceOrder(context_.preferences.value(orderKey, QString()).toString().toStdString())) {
        if (engine.isHidden(service, usage->plan)) continue;
        shown_.push_back(service);
        SectionState state;
        for (const auto& item : usage->itemsFor(service))
            if (!engine.isHidden(item)) state.items.push_back(item);
        state.isLoading = loading.contains(service);
        if (const auto error = errors.find(service); error != errors.end()) state.error = error->second;
        state.collapsed = context_.preferences.value(usageSectionCollapsedKey(service), false).toBool();
        state.pausedUntil = pausedUntil;

        auto*& section = sections_[service];
        if (!section) {
            // The service is captured by value, as clicks come after this loop has ended. Refresh
            // asks for the account's usage, not for this one service.
            section = new UsageSection(
                service, style, [this, service] { toggleCollapsed(service); },
                [this] { context_.engine.requestCurrentUsageRefresh(); }, stack_->parentWidget());
            // Now, not at the next turn of the event loop: the scroll view
            // measures what is shown.
            section->show();
        }
        section->update(state, now);
        next.push_back(section);
    }
    for (auto it = sections_.begin(); it != sections_.end();) {
        if (std::find(next.begin(), next.end(), it->second) != next.end()) {
            ++it;
            continue;
        }
        stack_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = sections_.erase(it);
    }
    // Counted from 0, unlike rows, because the stack has no header.
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int at = static_cast<int>(i);
        QLayoutItem* slot = stack_->itemAt(at);
        if (slot && slot->widget() == next[i]) continue;
        stack_->removeWidget(next[i]);
        stack_->insertWidget(at, next[i]);
    }
    empty_->setVisible(next.empty());
    // The tab takes its new height at once, as a freshly built one would,
    // and the window around it is told at once too.
    stack_->activate();
    scroll_->measureNow();
    layout_->update();
}

}  // namespace tolvik
