#pragma once

#include <QWidget>

#include "Tolvik/Common/ViewContext.h"

class QAbstractButton;

namespace tolvik {

// The tinted band above the popover's footer while the updater holds an update
// the user has not looked at yet. It follows the updater's flag alone: closing
// it clears the flag, and "Update Available…" leaves it to the updater to clear.
class UpdateBanner final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(const ViewContext& context, QWidget* parent = nullptr);

    QAbstractButton* updateButton() const { return update_; }
    QAbstractButton* closeButton() const { return close_; }

private:
    QAbstractButton* update_;
    QAbstractButton* close_;
};

}  // namespace tolvik
