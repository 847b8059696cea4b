#pragma once

#include <QWidget>
#include <functional>

#include "Tolvik/Common/ViewContext.h"

class QAbstractButton;

namespace tolvik {

// The popover's bottom bar: Settings and Quit, each with its key cap; the
// shortcuts work anywhere in the popover's window.
class PopoverFooter final : public QWidget {
    Q_OBJECT
public:
    // `quit` ends the application (QCoreApplication::quit when empty).
    explicit PopoverFooter(const ViewContext& context, std::function<void()> quit = {},
                           QWidget* parent = nullptr);

    QAbstractButton* settingsButton() const { return settings_; }
    QAbstractButton* quitButton() const { return quit_; }

private:
    QAbstractButton* settings_;
    QAbstractButton* quit_;
};

}  // namespace tolvik
