#pragma once

class QMessageBox;
class QPushButton;
class QString;
class QWidget;

namespace tolvik {

// A window of Tolvik's own with a message: titled "Tolvik", deleted when it
// closes, its texts wide enough to read as paragraphs rather than a narrow
// column. Not shown yet; with a parent it opens over that window.
QMessageBox* makeMessageBox(QWidget* parent = nullptr);

// A warning that asks before something that cannot be undone: the box (not
// shown yet), its button that goes ahead (`proceed`) and the one that keeps
// things as they are (`keep`). Keeping is the default and Escape's, so Return
// pressed out of habit never goes ahead.
struct DestructiveConfirmation {
    QMessageBox* box;
    QPushButton* proceed;
    QPushButton* keep;
};
DestructiveConfirmation askBeforeDestroying(QWidget* parent, const QString& question,
                                            const QString& consequence, const QString& proceed,
                                            const QString& keep);

}  // namespace tolvik
