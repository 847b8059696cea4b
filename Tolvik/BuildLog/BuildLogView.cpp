/*
 * Shows one build's log in a window: a header with the build's facts and, below it, either a
 * placeholder page or the log with its status bar. The follower owns the data; its notifications
 * lead to renderHeader or renderLog, which read its current values again. renderLog asks
 * BuildLogPresentation what to show, redraws the surroundings when that differs, and hands the
 * lines to the text view. Reading starts when the view is first shown, and the buttons act through
 * the follower, the clipboard or a request number for scrolling.
 */
#include "Tolvik/BuildLog/BuildLogView.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "Tolvik/Common/ActivityIcon.h"
#include "Tolvik/Common/ActivitySpinner.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/Workers/Activity.h"

namespace tolvik {

namespace {

// Sets both text roles, so it works for widgets that draw with either one. The colour is worked
// out once, from the palette at the time of the call.
void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    const QColor secondary = PanelColors::secondaryText(palette);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
}

// Takes the widget's pixel ratio into account to stay sharp on dense screens: size 48 at a ratio
// of 2 asks for 96 device pixels.
QPixmap symbolPixmap(std::string_view symbol, int size, const QWidget* widget) {
    return symbolIcon(symbol).pixmap(QSize(size, size), widget->devicePixelRatioF());
}

}  // namespace

BuildLogView::BuildLogView(std::unique_ptr<BuildLogFollower> follower, Executor& executor,
                           const EngineClock& clock, QWidget* parent)
    : QWidget(parent), follower_(std::move(follower)), clock_(clock), scope_(executor) {
    setMinimumSize(480, 280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The header has to be made before the placeholder page, which copies the palette of the
    // header's link button.
    layout->addWidget(makeHeader());
    layout->addWidget(windowDivider(this));
    area_ = new QStackedWidget(this);
    // The order sets the page numbers renderPresentation uses: 0 is the placeholder, 1 the log.
    area_->addWidget(makePlaceholderPage());
    area_->addWidget(makeLogPage());
    layout->addWidget(area_, 1);

    // Lines and state share one handler, because what is shown depends on both together.
    subscriptions_.push_back(follower_->observe(BuildLogFollower::Property::lines, [this] { renderLog(); }));
    subscriptions_.push_back(follower_->observe(BuildLogFollower::Property::state, [this] { renderLog(); }));
    subscriptions_.push_back(follower_->observe(BuildLogFollower::Property::build, [this] {
        renderHeader();
        emit buildChanged();
    }));

    // The facts are made from the current time as well as the build, so they are renewed each
    // second even when the follower reports nothing.
    factsTimer_.setInterval(1000);
    connect(&factsTimer_, &QTimer::timeout, this, &BuildLogView::refreshFacts);
    factsTimer_.start();
    // Fills the widgets from the follower's present values, as the handlers above run on later
    // changes. All widgets must exist by now.
    render();
}

BuildLogView::~BuildLogView() = default;

QWidget* BuildLogView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    icon_ = new ActivityIcon(Activity(follower_->build()), 18, 1.0, header);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const PanelStyle style;
    title_ = new ElidedLabel({}, header);
    title_->setFont(style.font(TextStyle::body, QFont::Medium));
    facts_ = new ElidedLabel({}, header);
    facts_->setFont(style.font(TextStyle::caption));
    setSecondary(facts_);
    texts->addWidget(title_);
    texts->addWidget(facts_);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    copyAll_ = new QPushButton(symbolIcon("doc.on.doc"), qtr("Copy All"), header);
    connect(copyAll_, &QPushButton::clicked, this, &BuildLogView::copyAll);
    row->addWidget(copyAll_, 0, Qt::AlignVCenter);
    dashboardLink_ =
        new QPushButton(symbolIcon("arrow.up.forward.square"), qtr("Open in Cloudflare"), header);
    dashboardLink_->setFlat(true);
    dashboardLink_->setCursor(Qt::PointingHandCursor);
    QPalette linkPalette = dashboardLink_->palette();
    // A button draws its label in the ButtonText role, so the link colour is copied there to make
    // it look like a link.
    linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
    dashboardLink_->setPalette(linkPalette);
    connect(dashboardLink_, &QPushButton::clicked, this, &BuildLogView::openDashboard);
    row->addWidget(dashboardLink_, 0, Qt::AlignVCenter);
    return header;
}

// Holds the spinner and the labelled content together; renderPresentation shows one and hides the
// other. The stretches above and below keep whichever is visible in the middle.
QWidget* BuildLogView::makePlaceholderPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    progress_ = new ActivitySpinner(20, page);
    column->addWidget(progress_, 0, Qt::AlignHCenter);

    labelled_ = new QWidget(page);
    auto* content = new QVBoxLayout(labelled_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(8);
    placeholderSymbol_ = new QLabel(labelled_);
    placeholderSymbol_->setAlignment(Qt::AlignCenter);
    setSecondary(placeholderSymbol_);
    // Cloudflare's messages land in these labels: plain text, never markup.
    placeholderTitle_ = new QLabel(labelled_);
    placeholderTitle_->setTextFormat(Qt::PlainText);
    placeholderTitle_->setAlignment(Qt::AlignCenter);
    placeholderTitle_->setFont(PanelStyle().font(TextStyle::title2, QFont::Bold));
    placeholderDescription_ = new QLabel(labelled_);
    placeholderDescription_->setTextFormat(Qt::PlainText);
    placeholderDescription_->setAlignment(Qt::AlignCenter);
    placeholderDescription_->setWordWrap(true);
    // Lets the user select the message, for instance to copy an error.
    placeholderDescription_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSecondary(placeholderDescription_);
    content->addWidget(placeholderSymbol_);
    content->addWidget(placeholderTitle_);
    content->addWidget(placeholderDescription_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addStretch(1);
    placeholderTryAgain_ = new QPushButton(qtr("Try Again"), labelled_);
    connect(placeholderTryAgain_, &QPushButton::clicked, this, &BuildLogView::tryAgain);
    placeholderLink_ =
        new QPushButton(symbolIcon("arrow.up.forward.square"), qtr("Open in Cloudflare"), labelled_);
    placeholderLink_->setFlat(true);
    placeholderLink_->setCursor(Qt::PointingHandCursor);
    // Reads dashboardLink_, so makeHeader must have run.
    placeholderLink_->setPalette(dashboardLink_->palette());
    connect(placeholderLink_, &QPushButton::clicked, this, &BuildLogView::openDashboard);
    actions->addWidget(placeholderTryAgain_);
    actions->addWidget(placeholderLink_);
    actions->addStretch(1);
    content->addSpacing(4);
    content->addLayout(actions);
    column->addWidget(labelled_);
    column->addStretch(1);
    return page;
}

QWidget* BuildLogView::makeLogPage() {
    logPage_ = new QWidget(this);
    auto* column = new QVBoxLayout(logPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    text_ = new BuildLogTextView(logPage_);
    // The text view reports whether its end is in view, and that decides whether the jump button
    // is shown.
    connect(text_, &BuildLogTextView::isAtBottomChanged, this, &BuildLogView::setAtBottom);
    column->addWidget(text_, 1);
    column->addWidget(windowDivider(logPage_));

    auto* bar = new QWidget(logPage_);
    // At least the bar's standard height; taller when its texts or buttons
    // need it at a larger font.
    bar->setMinimumHeight(22 + 2 * 6);
    // A fixed height leaves the spare space of the page to the text.
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(6);
    const QFont caption = PanelStyle().font(TextStyle::caption);
    statusSpinner_ = new ActivitySpinner(12, bar);
    statusSymbol_ = new QLabel(bar);
    statusText_ = new ElidedLabel({}, bar);
    statusText_->setFont(caption);
    setSecondary(statusText_);
    statusTryAgain_ = new QPushButton(qtr("Try Again"), bar);
    statusTryAgain_->setFont(caption);
    connect(statusTryAgain_, &QPushButton::clicked, this, &BuildLogView::tryAgain);
    jump_ = new QPushButton(symbolIcon("arrow.down"), qtr("Jump to Latest"), bar);
    jump_->setFont(caption);
    connect(jump_, &QPushButton::clicked, this, &BuildLogView::jumpToLatest);
    row->addWidget(statusSpinner_);
    row->addWidget(statusSymbol_);
    row->addWidget(statusText_, 1);
    row->addWidget(statusTryAgain_);
    row->addStretch(0);
    row->addWidget(jump_);
    column->addWidget(bar);
    return logPage_;
}

// Show events come again when a window is hidden and shown, so started_ keeps a second one from
// starting the reading anew.
void BuildLogView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) startFollowing();
}

// Cancels what the scope still runs before spawning, so that an earlier reading and a new one
// don't drive the follower side by side. The first attempt uses run, later ones retry.
void BuildLogView::startFollowing() {
    started_ = true;
    scope_.cancelAll();
    scope_.spawn(attempt_ == 0 ? follower_->run() : follower_->retry(), "build log");
}

void BuildLogView::tryAgain() {
    // Raised before starting, since startFollowing chooses retry by a number other than 0. Both
    // Try Again buttons end up here.
    ++attempt_;
    startFollowing();
}

// Changes the request number and renders; the text view sees a number it doesn't know and scrolls
// once. Later renders pass the same number and leave the position alone.
void BuildLogView::jumpToLatest() {
    ++scrollToBottomRequest_;
    renderLog();
}

// Takes the lines from the follower, not from the text widget, so gutter and selection play no
// part. Line feeds stand between lines only: three lines give two, with none at the end.
void BuildLogView::copyAll() {
    QString text;
    const auto& lines = follower_->lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += toQString(lines[i].text);
    }
    QApplication::clipboard()->setText(text);
}

// Builds the address on each click from the follower's build at that moment, so a changed build
// needs no update of the two link buttons.
void BuildLogView::openDashboard() {
    open_(toQUrl(Activity(follower_->build()).dashboardURL(follower_->worker())));
}

void BuildLogView::render() {
    renderHeader();
    renderLog();
}

// Gives the whole title, even where the label shortens it on screen.
QString BuildLogView::titleText() const {
    return title_->fullText();
}

QString BuildLogView::factsText() const {
    return facts_->fullText();
}

bool BuildLogView::isCopyAllEnabled() const {
    return copyAll_->isEnabled();
}

// Asks for the button's own hidden flag, so the answer doesn't depend on the window being on
// screen.
bool BuildLogView::isJumpButtonVisible() const {
    return !jump_->isHidden();
}

// Runs when the build changes; the facts go through refreshFacts so that the timer and this path
// produce the same text.
void BuildLogView::renderHeader() {
    const Build& build = follower_->build();
    icon_->setActivity(Activity(build));
    title_->setFullText(title(build));
    refreshFacts();
}

// Touches the facts label alone, which keeps the call each second cheap.
void BuildLogView::refreshFacts() {
    facts_->setFullText(joinedPieces(facts(follower_->build(), clock_.now(), true, true)));
}

// Handles new lines, new states and jump requests alike. While a log is followed, going from 100
// to 200 lines leaves countShown at 1, so the presentation is skipped and just the text is
// updated. When the log finishes, the state differs and the status bar is made again.
void BuildLogView::renderLog() {
    const auto& lines = follower_->lines();
    const BuildLogFollower::State& state = follower_->state();
    // A page of a followed log changes only the text: the rest is made again
    // only when what it is made of changes, and drawn again only when it
    // changes, or it would cost more than the page's lines.
    const std::size_t countShown = BuildLogPresentation::countShown(state, lines.size());
    if (!presentedState_ || *presentedState_ != state || countShown != presentedCount_) {
        BuildLogPresentation presentation = BuildLogPresentation::of(state, lines.size());
        const bool first = !presentedState_;
        presentedState_ = state;
        presentedCount_ = countShown;
        // A new state can still look the same: with lines, loading and following both give
        // "Following live", and nothing is redrawn. The first pass always draws, as a default-made
        // presentation_ could equal the new one while the widgets are still unset.
        if (first || presentation != presentation_) {
            presentation_ = std::move(presentation);
            renderPresentation();
        }
    }
    // Stands outside the check above because lines and jump requests also arrive without a new
    // presentation.
    if (presentation_.area == BuildLogPresentation::Area::text)
        text_->updateLines(lines, scrollToBottomRequest_);
}

void BuildLogView::renderPresentation() {
    // The text area is chosen only when there are lines, so this disables copying for an empty
    // log.
    copyAll_->setEnabled(presentation_.area == BuildLogPresentation::Area::text);
    if (presentation_.area != BuildLogPresentation::Area::text) {
        area_->setCurrentIndex(0);
        const bool labelled = presentation_.area == BuildLogPresentation::Area::placeholder;
        // Exactly one of the two is visible. When it is the spinner, the labels keep their old
        // contents unseen and are filled again before they are next shown.
        progress_->setVisible(!labelled);
        labelled_->setVisible(labelled);
        if (labelled) {
            placeholderSymbol_->setPixmap(symbolPixmap(presentation_.symbol, 48, this));
            placeholderTitle_->setText(presentation_.title);
            placeholderDescription_->setText(shownText(presentation_.description, true));
            placeholderTryAgain_->setVisible(presentation_.offersTryAgain);
            placeholderLink_->setVisible(presentation_.offersDashboardLink);
        }
        return;
    }
    area_->setCurrentIndex(1);
    using Part = BuildLogPresentation::StatusPart;
    // The spinner and the symbol exclude each other, and a line count shows neither. The symbol's
    // old picture may stay in the hidden label.
    statusSpinner_->setVisible(presentation_.statusPart == Part::followingLive);
    statusSymbol_->setVisible(presentation_.statusPart == Part::paused ||
                              presentation_.statusPart == Part::failed);
    if (presentation_.statusPart == Part::paused) {
        statusSymbol_->setPixmap(symbolPixmap("pause.circle", 14, this));
    } else if (presentation_.statusPart == Part::failed) {
        // The warning in orange, whatever the icon theme draws.
        QPixmap symbol = bundledIcon("exclamationmark.triangle").pixmap(QSize(14, 14), devicePixelRatioF());
        QPainter painter(&symbol);
        // SourceIn keeps the symbol's transparency and replaces its colour, so the fill paints the
        // shape and not a full square.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(symbol.rect(), StatusPalette(palette()).text(StatusColour::orange));
        // Painting has to end before the pixmap is handed to the label, as it shouldn't be copied
        // with a painter still active on it.
        painter.end();
        statusSymbol_->setPixmap(symbol);
    }
    statusText_->setFullText(shownText(presentation_.statusText));
    statusTryAgain_->setVisible(presentation_.offersTryAgain);
    // Set here as well as in setAtBottom, so the button is right from the first time the log page
    // is drawn.
    jump_->setVisible(!isAtBottom_);
}

// Updates the button directly, without going through renderLog, since scrolling changes neither
// the lines nor the state.
void BuildLogView::setAtBottom(bool atBottom) {
    if (atBottom == isAtBottom_) return;
    isAtBottom_ = atBottom;
    jump_->setVisible(!isAtBottom_);
}

}  // namespace tolvik
