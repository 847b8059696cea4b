#pragma once

#include <QWidget>
#include <cstddef>
#include <optional>
#include <vector>

#include "Tolvik/BuildLog/BuildLogSearch.h"
#include "TolvikCore/Workers/BuildLogLines.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace tolvik {

class GutterTextView;

// The log area of a Build Log window: the gutter text view with its find bar
// above it. Each update passes the follower's lines as they are now; only the
// lines not shown yet are added, and the view follows the end of the log
// while the user is at the end. Main thread only.
class BuildLogTextView final : public QWidget {
    Q_OBJECT
public:
    explicit BuildLogTextView(QWidget* parent = nullptr);
    ~BuildLogTextView() override;

    // The incremental update. Fewer lines than shown start the text afresh;
    // more add the new ones (and scroll to them when the end was in view); a
    // request number other than the last one scrolls to the end once.
    // The view keeps reading `lines` (the follower's) until the next update.
    void updateLines(const BuildLogLines& lines, int scrollToBottomRequest);
    void updateLines(const std::vector<BuildLogLine>&, int) = delete;  // would keep a temporary

    // Whether the end of the log is in view (within 4 points).
    bool isAtBottom() const { return isAtBottom_; }

    GutterTextView& textView() { return *text_; }

    // The find bar: shown by Ctrl+F, searching as the user types; Ctrl+G and
    // Ctrl+Shift+G (or Enter and Shift+Enter in its field) move between
    // matches; Ctrl+E takes the selection as the search text.
    void showFindBar();
    void hideFindBar();
    bool isFindBarVisible() const;
    void findNext();
    void findPrevious();
    void useSelectionForFind();
    QLineEdit& findField() { return *findField_; }
    QString findStatusText() const;
    // Matches of the current search text among the lines shown.
    std::size_t matchCount() const { return matchCount_; }

signals:
    // The end of the log came into view or left it.
    void isAtBottomChanged(bool isAtBottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void searchTextEdited(const QString& text);
    void find(bool forward);
    void updateFindStatus();
    void setAtBottom(bool atBottom);

    GutterTextView* text_;
    QWidget* findBar_;
    QLineEdit* findField_;
    QLabel* findStatus_;
    QToolButton* previousButton_;
    QToolButton* nextButton_;
    QPushButton* doneButton_;
    const BuildLogLines* lines_ = nullptr;
    std::optional<BuildLogSearch> search_;
    std::size_t matchCount_ = 0;
    bool lastFindFailed_ = false;
    int scrollToBottomRequest_ = 0;
    bool isAtBottom_ = true;
};

}  // namespace tolvik
