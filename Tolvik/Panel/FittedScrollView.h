#pragma once

#include <QScrollArea>

namespace tolvik {

// A vertical scroll view as tall as its content, up to `maxHeight` × scale:
// short content takes exactly its own height without scrolling, long content
// is cut there and scrolls. It measures the content whenever the content's
// layout or its own width changes; before the first measurement it is 0 tall.
class FittedScrollView final : public QScrollArea {
    Q_OBJECT
public:
    FittedScrollView(double maxHeight, double scale, QWidget* content, QWidget* parent = nullptr);

    // min(maxHeight × scale, contentHeight).
    static double fittedHeight(double maxHeight, double scale, double contentHeight);

    double contentHeight() const { return contentHeight_; }
    // Measures the content now, for a caller that has just changed it in
    // place and wants its new height in this turn of the event loop.
    void measureNow() { measure(); }
    double maxHeight() const { return maxHeight_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measure();
    void followResizeWhileShowing();

    double maxHeight_;
    double scale_;
    double contentHeight_ = 0;
};

}  // namespace tolvik
