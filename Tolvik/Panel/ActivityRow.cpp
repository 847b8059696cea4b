/*
 * Shows one history entry of a Worker and carries out its actions. The constructor builds the
 * child widgets once, and showTexts refills them on later updates. Button clicks, menu entries and
 * accessible actions end in trigger, which checks the current activity before it acts. Setters and
 * events change the hover, highlight and focus flags; paintEvent draws the highlight and the focus
 * ring from them. The current time is passed in by the caller, since the row has no timer of its
 * own.
 */
#include "Tolvik/Panel/ActivityRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/Common/ActivityIcon.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Common/RelativeTime.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// The tint behind a highlighted entry, as one opaque colour over the panel.
QColor highlightFill(const QPalette& palette) {
    // Opaque, because the colour serves twice: paintEvent fills the entry with it, and the
    // constructor takes it as the background on which the secondary text must be legible.
    return opaqueOver(withAlpha(PanelColors::accent(palette), 0.15), palette.color(QPalette::Window));
}

// The button has no text, so the tool tip doubles as its accessible name. It takes no focus: Tab
// stops once per row, and the keyboard reaches the same actions through the context menu.
QToolButton* iconButton(std::string_view symbol, const QString& toolTip, int side, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol));
    button->setIconSize(QSize(side, side));
    button->setFixedSize(side, side);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Gives assistive technologies the entry's menu actions as its own actions,
// since the buttons show only under the pointer.
class AccessibleActivityRow final : public QAccessibleWidget {
public:
    explicit AccessibleActivityRow(ActivityRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QString text(QAccessible::Text type) const override {
        auto* row = static_cast<ActivityRow*>(widget());
        if (type == QAccessible::Name) return row->titleText();
        if (type == QAccessible::Description)
            return joinedPieces(QStringList{row->detailText(), row->timeText()});
        return QAccessibleWidget::text(type);
    }
    QStringList actionNames() const override {
        QStringList names;
        for (const auto& action : static_cast<ActivityRow*>(widget())->actions()) names << action.title;
        return names;
    }
    // Looks the name up in a fresh action list, so a name that the entry no longer offers, such as
    // the commit hash after a change of activity, matches nothing and does nothing.
    void doAction(const QString& name) override {
        auto* row = static_cast<ActivityRow*>(widget());
        for (const auto& action : row->actions())
            if (action.title == name) row->trigger(action.kind);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Qt asks installed factories by class name, which for a Q_OBJECT class includes the namespace.
// The exact match is what makes the cast to ActivityRow valid; null leaves other objects to other
// factories.
QAccessibleInterface* accessibleActivityRow(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvik::ActivityRow") && object && object->isWidgetType())
        return new AccessibleActivityRow(static_cast<ActivityRow*>(object));
    return nullptr;
}

}  // namespace

std::vector<ActivityAction> activityActions(const Activity& activity) {
    std::vector<ActivityAction> actions;
    const Build* build = activity.build();
    if (build)
        actions.push_back(
            {ActivityAction::Kind::viewBuildLog, qtr("View Build Log"), "doc.text.magnifyingglass"});
    actions.push_back(
        {ActivityAction::Kind::openInCloudflare, qtr("Open in Cloudflare"), "arrow.up.forward.square"});
    // An empty hash counts as none; trigger makes the same test before it copies.
    if (build && build->commitHash && !build->commitHash->empty())
        actions.push_back({ActivityAction::Kind::copyCommitHash, qtr("Copy Commit Hash"), "number"});
    return actions;
}

// Keeps no reference to the Worker, just its id and the address built from it. The router is not
// owned, so one passed here must outlive the row.
ActivityRow::ActivityRow(const Worker& worker, const Activity& activity, PopoverRouter* router,
                         std::shared_ptr<OpenURL> openURL, double scale, Date now, QWidget* parent)
    : QWidget(parent),
      workerID_(worker.id()),
      dashboardURL_(activity.dashboardURL(worker)),
      activity_(activity),
      router_(router),
      openURL_(std::move(openURL)),
      scale_(PanelStyle(scale).scale()) {
    // A function-local static runs its initialiser once per process, so the first row installs the
    // factory and later rows skip it.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(accessibleActivityRow);
        return true;
    }();
    (void)accessibilityInstalled;

    const PanelStyle style(scale_);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Legible on the highlight's tint too, and so on the plain panel, which
    // lies further from the text than the tint does.
    const QColor secondary =
        legibleOn(PanelColors::secondaryText(palette()), highlightFill(palette()), StatusPalette::textContrast);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, style.length(4), style.length(12), style.length(4));
    line->setSpacing(style.length(8));

    icon_ = new ActivityIcon(activity_, 14, scale_, this);
    line->addWidget(icon_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(style.length(1));
    title_ = new ElidedLabel(QString(), this);
    title_->setFont(style.font(TextStyle::caption));
    texts->addWidget(title_);
    detail_ = new ElidedLabel(QString(), this);
    detail_->setFont(style.font(TextStyle::caption2));
    setTextColor(detail_, secondary);
    texts->addWidget(detail_);
    line->addLayout(texts, 1);
    // The layout's own spacing already applies between the texts and the trailing place, so the
    // spacer holds just the difference. With lengths of 6 and 8 it is -2, and the gap becomes 8 -
    // 2 = 6.
    line->addSpacing(style.length(6) - line->spacing());

    // The time and the buttons share one place at the trailing end; only one
    // of them shows at a time, and both keep their size while hidden so the
    // swap moves nothing.
    auto* trailing = new QGridLayout;
    trailing->setContentsMargins(0, 0, 0, 0);
    time_ = new QLabel(this);
    time_->setFont(style.font(TextStyle::caption2));
    setTextColor(time_, secondary);
    trailing->addWidget(time_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);

    buttons_ = new QWidget(this);
    auto* buttonLine = new QHBoxLayout(buttons_);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->setSpacing(style.length(6));
    const int side = style.length(16);
    buildLogButton_ = iconButton("doc.text.magnifyingglass", qtr("View Build Log"), side, buttons_);
    connect(buildLogButton_, &QToolButton::clicked, this,
            [this] { trigger(ActivityAction::Kind::viewBuildLog); });
    buttonLine->addWidget(buildLogButton_);
    // A Deployment has no log: an empty square keeps the link where a Build's is.
    buildLogPlaceholder_ = new QWidget(buttons_);
    buildLogPlaceholder_->setFixedSize(side, side);
    buttonLine->addWidget(buildLogPlaceholder_);
    dashboardButton_ = iconButton("arrow.up.forward.square", qtr("Open in Cloudflare"), side, buttons_);
    connect(dashboardButton_, &QToolButton::clicked, this,
            [this] { trigger(ActivityAction::Kind::openInCloudflare); });
    buttonLine->addWidget(dashboardButton_);
    trailing->addWidget(buttons_, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    line->addLayout(trailing);

    for (QWidget* swapped : {static_cast<QWidget*>(time_), buttons_}) {
        QSizePolicy policy = swapped->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        swapped->setSizePolicy(policy);
    }
    // Matches the initial hovering_ of false; setHovering returns early on an unchanged value and
    // so would not hide them.
    buttons_->hide();
    showTexts(now);
}

// The address is taken anew even for an equal activity, as it depends on the Worker too. The texts
// are also refreshed each time, because they can change with `now` alone; the icon is given just a
// changed activity.
void ActivityRow::setActivity(const Worker& worker, const Activity& activity, Date now) {
    workerID_ = worker.id();
    dashboardURL_ = activity.dashboardURL(worker);
    if (!(activity == activity_)) {
        activity_ = activity;
        icon_->setActivity(activity_);
    }
    showTexts(now);
}

// Without a Build the activity is taken to hold a Deployment. One of the log button and its
// placeholder is visible at a time, both squares of the same side, so the dashboard button keeps
// its place.
void ActivityRow::showTexts(Date now) {
    const Build* build = activity_.build();
    buildLogButton_->setVisible(build != nullptr);
    buildLogPlaceholder_->setVisible(build == nullptr);
    title_->setFullText(build ? title(*build) : title(*activity_.deployment()));
    // Qualified, since the member detailText() would hide the free function.
    showDetail(tolvik::detailText(activity_, now));
    const QString time = relativeTimeText(activity_.date(), now);
    if (time_->text() != time) time_->setText(time);
}

// Updates the detail alone, and only for a live activity. The relative time at the trailing end
// stays as it was until setActivity is called.
void ActivityRow::tick(Date now) {
    if (!isLive(activity_)) return;
    showDetail(tolvik::detailText(activity_, now));
}

void ActivityRow::showDetail(const QString& detail) {
    if (detail != detail_->fullText()) detail_->setFullText(detail);
    // Without a detail (a Deployment made in the dashboard) the row is one
    // line, its title level with the time instead of above an empty line.
    detail_->setVisible(!detail.isEmpty());
}

void ActivityRow::setHovering(bool hovering) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    time_->setVisible(!hovering_);
    buttons_->setVisible(hovering_);
}

void ActivityRow::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

// The conditions are tested here again although activityActions has applied them, because an open
// menu can outlast the activity it was made for: after setActivity puts a Deployment in place of a
// Build, "View Build Log" from that menu does nothing.
void ActivityRow::trigger(ActivityAction::Kind kind) {
    const Build* build = activity_.build();
    switch (kind) {
        case ActivityAction::Kind::viewBuildLog:
            if (build && router_) router_->presentBuildLog(build->id, workerID_);
            break;
        case ActivityAction::Kind::openInCloudflare:
            if (openURL_) openDashboardPage(*openURL_, dashboardURL_);
            break;
        case ActivityAction::Kind::copyCommitHash:
            if (build && build->commitHash && !build->commitHash->empty()) {
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(toQString(*build->commitHash));
            }
            break;
    }
}

// The menu has no parent, so the caller owns it. Its entries are fixed when it is made, while the
// kind each one carries is resolved against the activity current at the time of the click.
std::unique_ptr<QMenu> ActivityRow::makeMenu() {
    auto menu = std::make_unique<QMenu>();
    for (const auto& action : actions()) {
        const auto kind = action.kind;
        // The row may be gone by the time the menu's action runs (a refresh
        // folded or replaced it); a guarded receiver drops the call then.
        menu->addAction(symbolIcon(action.symbol), action.title, this, [this, kind] { trigger(kind); });
    }
    return menu;
}

// The label's full text rather than the elided one on screen, so assistive technologies get it
// whole; detailText does the same.
QString ActivityRow::titleText() const {
    return title_->fullText();
}

QString ActivityRow::detailText() const {
    return detail_->fullText();
}

QString ActivityRow::timeText() const {
    return time_->text();
}

void ActivityRow::paintEvent(QPaintEvent*) {
    if (!highlighted_ && !keyboardFocus_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The corner stays 4 points at every text size.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (highlighted_) {
        QPainterPath shape;
        shape.addRoundedRect(area, 4, 4);
        painter.fillPath(shape, highlightFill(palette()));
    }
    if (keyboardFocus_) {
        // A pen is centred on its line. The rectangle lies 0.5 + 0.5 = 1 inside the widget's edge
        // and the pen reaches 0.75 to each side, so the ring covers 0.25 to 1.75 and is not
        // clipped.
        painter.setPen(QPen(PanelColors::accent(palette()), 1.5));
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

void ActivityRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void ActivityRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ActivityRow::contextMenuEvent(QContextMenuEvent* event) {
    // Not a nested event loop: a refresh may replace the entry while the menu is open.
    QMenu* menu = makeMenu().release();
    // After release() no smart pointer holds the menu, so this attribute makes Qt delete it when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Unless the mouse asked for it, the menu opens at the row's lower left corner, since the
    // pointer may be somewhere else.
    menu->popup(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                            : mapToGlobal(QPoint(0, height())));
}

void ActivityRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The ring depends on how the focus arrived, so a row can have the focus without drawing one.
    keyboardFocus_ = isKeyboardFocusReason(event->reason());
    update();
}

void ActivityRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    keyboardFocus_ = false;
    update();
}

}  // namespace tolvik
