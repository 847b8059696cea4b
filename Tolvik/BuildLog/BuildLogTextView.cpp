/*
 * Joins the gutter text view and the find bar, and keeps the search in step with a growing log.
 * Lines come in through updateLines, which adds the new ones and counts their matches. Edits of
 * the field rebuild search_ in searchTextEdited, and the buttons and keys step through matches in
 * find. search_, matchCount_ and lastFindFailed_ belong together, and updateFindStatus turns them
 * into the label and the buttons' state. Searches are limited to the lines the text view has
 * rendered, so a match can be revealed.
 */
#include "Tolvik/BuildLog/BuildLogTextView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/BuildLog/GutterTextView.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"

namespace tolvik {

BuildLogTextView::BuildLogTextView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    findBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(findBar_);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(6);
    findField_ = new QLineEdit(findBar_);
    findField_->setPlaceholderText(qtr("Find"));
    findField_->setClearButtonEnabled(true);
    findField_->setAccessibleName(qtr("Find"));
    // Lets eventFilter see Enter, Escape and the find shortcuts before the field handles them.
    findField_->installEventFilter(this);
    previousButton_ = new QToolButton(findBar_);
    previousButton_->setIcon(symbolIcon("chevron.left"));
    previousButton_->setToolTip(qtr("Previous"));
    previousButton_->setAccessibleName(qtr("Previous"));
    nextButton_ = new QToolButton(findBar_);
    nextButton_->setIcon(symbolIcon("chevron.right"));
    nextButton_->setToolTip(qtr("Next"));
    nextButton_->setAccessibleName(qtr("Next"));
    findStatus_ = new QLabel(findBar_);
    doneButton_ = new QPushButton(qtr("Done"), findBar_);
    bar->addWidget(findField_, 1);
    bar->addWidget(previousButton_);
    bar->addWidget(nextButton_);
    bar->addWidget(findStatus_);
    bar->addWidget(doneButton_);
    layout->addWidget(findBar_);
    auto* divider = windowDivider(this);
    // showFindBar and hideFindBar look the divider up by this name and use the result without a
    // check, so the name must be the same in all three places.
    divider->setObjectName(QStringLiteral("findDivider"));
    layout->addWidget(divider);
    findBar_->hide();
    divider->hide();

    text_ = new GutterTextView(this);
    layout->addWidget(text_, 1);

    connect(text_, &GutterTextView::atEndChanged, this, &BuildLogTextView::setAtBottom);
    connect(text_, &GutterTextView::showFindRequested, this, &BuildLogTextView::showFindBar);
    connect(text_, &GutterTextView::findNextRequested, this, &BuildLogTextView::findNext);
    connect(text_, &GutterTextView::findPreviousRequested, this, &BuildLogTextView::findPrevious);
    connect(text_, &GutterTextView::useSelectionForFindRequested, this,
            &BuildLogTextView::useSelectionForFind);
    connect(findField_, &QLineEdit::textChanged, this, &BuildLogTextView::searchTextEdited);
    connect(previousButton_, &QToolButton::clicked, this, &BuildLogTextView::findPrevious);
    connect(nextButton_, &QToolButton::clicked, this, &BuildLogTextView::findNext);
    connect(doneButton_, &QPushButton::clicked, this, &BuildLogTextView::hideFindBar);
    // There is no search yet, so this starts the bar with both arrow buttons disabled.
    updateFindStatus();
}

BuildLogTextView::~BuildLogTextView() = default;

void BuildLogTextView::updateLines(const BuildLogLines& lines, int scrollToBottomRequest) {
    lines_ = &lines;
    std::size_t rendered = text_->renderedCount();
    if (lines.size() < rendered) {
        text_->resetLines();
        rendered = 0;
        if (search_) matchCount_ = 0;
    }
    if (lines.size() > rendered) {
        // Must be read before appending, as new lines move the end of the log out of view.
        const bool wasAtEnd = text_->isAtEnd();
        text_->appendLines(lines);
        if (search_ && isFindBarVisible()) {
            matchCount_ += search_->count(lines, rendered, lines.size());
            updateFindStatus();
        }
        if (wasAtEnd) text_->scrollToEnd();
    }
    // The number is compared with the last one, not read as a flag, so passing the same number
    // with each later update doesn't pull the user back to the end.
    if (scrollToBottomRequest != scrollToBottomRequest_) {
        scrollToBottomRequest_ = scrollToBottomRequest;
        text_->scrollToEnd();
    }
}

void BuildLogTextView::setAtBottom(bool atBottom) {
    // The signal goes out on a real change alone, so listeners needn't filter repeats.
    if (atBottom == isAtBottom_) return;
    isAtBottom_ = atBottom;
    emit isAtBottomChanged(atBottom);
}

bool BuildLogTextView::isFindBarVisible() const {
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // window isn't on screen.
    return !findBar_->isHidden();
}

void BuildLogTextView::showFindBar() {
    findBar_->show();
    findChild<QFrame*>(QStringLiteral("findDivider"))->show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
    // Called directly because an unchanged field sends no textChanged. The bar has to be shown
    // before this, as highlights and the jump to a match depend on isFindBarVisible.
    searchTextEdited(findField_->text());
}

// search_ is kept, so find next and find previous still work with the bar closed; the highlights
// go.
void BuildLogTextView::hideFindBar() {
    findBar_->hide();
    findChild<QFrame*>(QStringLiteral("findDivider"))->hide();
    text_->setHighlightedSearch(std::nullopt);
    text_->setFocus(Qt::OtherFocusReason);
}

// Rebuilds the whole search state for the new text. Starting at the selection's start matters:
// with "e" selected at offset 10, typing "r" can match "er" at 10 again, where starting at the end
// would skip it. An empty text leaves no search and a cleared status.
void BuildLogTextView::searchTextEdited(const QString& text) {
    search_.reset();
    matchCount_ = 0;
    lastFindFailed_ = false;
    if (!text.isEmpty()) {
        search_.emplace(text);
        if (lines_) matchCount_ = search_->count(*lines_, 0, text_->renderedCount());
    }
    if (isFindBarVisible()) text_->setHighlightedSearch(search_);
    // Searching as the user types: from where the current match starts, so
    // each further letter keeps or narrows it.
    if (search_ && lines_ && isFindBarVisible()) {
        if (auto match = search_->find(*lines_, text_->renderedCount(), text_->selectionStart(), true))
            text_->revealMatch(*match);
        else
            lastFindFailed_ = true;
    }
    updateFindStatus();
}

// Without a search text it opens the find bar instead. Forward starts at the selection's end and
// backward at its start, so the current match is stepped over; when it is the sole match, the
// search goes round and finds it again.
void BuildLogTextView::find(bool forward) {
    if (!search_ || !lines_) {
        showFindBar();
        return;
    }
    const LogPosition from = forward ? text_->selectionEnd() : text_->selectionStart();
    auto match = search_->find(*lines_, text_->renderedCount(), from, forward);
    lastFindFailed_ = !match;
    if (match) text_->revealMatch(*match);
    updateFindStatus();
}

void BuildLogTextView::findNext() {
    find(true);
}

void BuildLogTextView::findPrevious() {
    find(false);
}

void BuildLogTextView::useSelectionForFind() {
    QString selected = text_->selectedText();
    // The search works line by line and could never match across a line feed, so only the
    // selection's first line is taken. If that is empty, the former search stays.
    const qsizetype lineEnd = selected.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0) selected.truncate(lineEnd);
    if (selected.isEmpty()) return;
    // Set without searching: the selection is the match already.
    const QSignalBlocker blocker(findField_);
    findField_->setText(selected);
    // With the field's signals blocked, searchTextEdited doesn't run, so the state it would set is
    // set here. A change to that state has to be made in both places.
    search_.emplace(selected);
    matchCount_ = lines_ ? search_->count(*lines_, 0, text_->renderedCount()) : 0;
    lastFindFailed_ = false;
    if (isFindBarVisible()) text_->setHighlightedSearch(search_);
    updateFindStatus();
}

QString BuildLogTextView::findStatusText() const {
    return findStatus_->text();
}

// Reads the search, its count and the last result, so callers set those first. A failed find shows
// "Not found" even if the count isn't zero.
void BuildLogTextView::updateFindStatus() {
    const bool any = search_.has_value();
    previousButton_->setEnabled(any && matchCount_ > 0);
    nextButton_->setEnabled(any && matchCount_ > 0);
    if (!any) {
        findStatus_->clear();
    } else if (matchCount_ == 0 || lastFindFailed_) {
        findStatus_->setText(qtr("Not found"));
    } else if (matchCount_ == 1) {
        findStatus_->setText(qtr("1 match"));
    } else {
        findStatus_->setText(qtrCount("%s match", "%s matches", static_cast<long long>(matchCount_)));
    }
}

bool BuildLogTextView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == findField_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift turns the direction round; other modifiers don't matter for Enter.
            find(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hideFindBar();
            return true;
        }
        // Drops flags such as the keypad's, which would otherwise make the exact comparisons below
        // fail.
        const auto modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_G) {
            findNext();
            return true;
        }
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_G) {
            findPrevious();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tolvik
