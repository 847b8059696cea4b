#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <array>

#include "Tolvik/Common/PopoverTab.h"

namespace tolvik {

class PopoverRouter;

// The two-button segmented control that switches the popover's tab. It shows
// and sets the router's tab.
class PopoverTabBar final : public QWidget {
    Q_OBJECT
public:
    PopoverTabBar(PopoverRouter& router, double scale, QWidget* parent = nullptr);

    QAbstractButton* button(PopoverTab tab) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(PopoverTab tab);

    PopoverRouter& router_;
    std::array<QAbstractButton*, 2> buttons_{};
};

}  // namespace tolvik
