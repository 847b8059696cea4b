#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace tolvik {

// A small indeterminate progress indicator: a turning arc, animated only while
// it is visible.
class ActivitySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QBasicTimer timer_;
};

}  // namespace tolvik
