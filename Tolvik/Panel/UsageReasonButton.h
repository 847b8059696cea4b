#pragma once

#include <QPointer>
#include <QToolButton>

class QLabel;

namespace tolvik {

// The question-mark button that explains a state: a press opens the
// explanation in a small popup below the button, a second press (or a click
// anywhere else) closes it. The explanation can be selected and copied.
class UsageReasonButton final : public QToolButton {
    Q_OBJECT
public:
    // `reason` is already localized; `help` is the button's tooltip.
    UsageReasonButton(const QString& reason, const QString& help, double scale, QWidget* parent = nullptr);
    ~UsageReasonButton() override;

    bool isShowing() const;
    // The popup while it is shown, else null.
    QWidget* explanation() const;
    QLabel* explanationLabel() const { return label_; }

private:
    void toggle();

    QString reason_;
    double scale_;
    QPointer<QWidget> popup_;
    QLabel* label_ = nullptr;
};

}  // namespace tolvik
