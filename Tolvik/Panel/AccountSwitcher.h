#pragma once

#include <QToolButton>

#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Panel/AccountSwitcherContent.h"

class QMenu;

namespace tolvik {

// The account menu at the leading end of the popover's header: its label names
// the current account; its menu lists every signed-in user with the accounts
// it owns (choosing one makes it current) and, while an account is current, a
// shortcut to its Workers plan in the Users settings. Keeps no state: it reads
// the engine again whenever a property it shows changes.
class AccountSwitcher final : public QToolButton {
    Q_OBJECT
public:
    explicit AccountSwitcher(const ViewContext& context, QWidget* parent = nullptr);

    const AccountSwitcherContent& content() const { return content_; }
    // The menu as it is now (rebuilt from the engine each time it opens).
    QMenu* accountMenu() const { return menu_; }
    void rebuildMenu();

    // Narrow enough for a shortened name; the full name is its ideal width.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    ViewContext context_;
    AccountSwitcherContent content_;
    QMenu* menu_;
};

}  // namespace tolvik
