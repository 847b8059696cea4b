#pragma once

#include <QLabel>

namespace tolvik {

// A one-line text that is shortened with an ellipsis when it does not fit,
// instead of widening its row; the full text stays available to accessibility.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // A piece of the full text (a name in a sentence) that is shortened, in
    // its middle, before the rest of the text is: "jo…@example.com needs
    // re-authorization" rather than "john.doe@example.com needs re-a…".
    void setShortenedFirst(const QString& piece);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateElision();
    int lineHeight() const;

    QString fullText_;
    QString shortenedFirst_;
};

}  // namespace tolvik
