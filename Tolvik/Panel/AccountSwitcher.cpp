/*
 * Shows the current account on a tool button and lets the user choose another from its menu.
 * Engine property changes lead to reload, which takes a new content snapshot for the label; the
 * menu takes its own just before it opens. A choice goes to the engine first and the button then
 * reads the engine back, so the engine decides what is current. minimumSizeHint and paintEvent
 * work as a pair: one lets the row squeeze the button, the other shortens the label to fit.
 */
#include "Tolvik/Panel/AccountSwitcher.h"

#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

AccountSwitcher::AccountSwitcher(const ViewContext& context, QWidget* parent)
    : QToolButton(parent), context_(context), menu_(new QMenu(this)) {
    const PanelStyle style(context_);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPopupMode(QToolButton::InstantPopup);
    setIcon(symbolIcon("building.2"));
    const int side = style.length(14);
    setIconSize({side, side});
    setFont(style.font(TextStyle::body));
    setMenu(menu_);
    // Narrowed before its neighbours in the header row, and then shortened.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // aboutToShow comes before the menu appears, so a closed menu may go stale without harm.
    connect(menu_, &QMenu::aboutToShow, this, &AccountSwitcher::rebuildMenu);
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        switch (property) {
            case EngineProperty::users:
            case EngineProperty::accounts:
            case EngineProperty::currentAccountID:
            case EngineProperty::usageByAccount:
            case EngineProperty::chosenPlans:
                reload();
                break;
            default:
                break;
        }
    });
    reload();
}

void AccountSwitcher::reload() {
    content_ = AccountSwitcherContent::make(context_.engine);
    setText(controlText(content_.label));
    setToolTip(toolTipText(content_.help));
    setAccessibleName(content_.label);
    updateGeometry();
    update();
    // An open menu gets no further aboutToShow, so it has to be refreshed here; a closed one waits
    // until it opens.
    if (menu_->isVisible()) rebuildMenu();
}

void AccountSwitcher::rebuildMenu() {
    content_ = AccountSwitcherContent::make(context_.engine);
    // Clearing also deletes the actions the menu owns, and their connections with them, so
    // rebuilding does not pile up handlers.
    menu_->clear();
    // The headers are disabled items.
    setMenuDisabledLook(*menu_, true);
    // Menus keep the desktop's menu font: the panel scale stops at the button.
    auto addHeader = [this](const QString& text) {
        QAction* header = menu_->addAction(controlText(text));
        header->setEnabled(false);
        QFont bold = menu_->font();
        bold.setBold(true);
        header->setFont(bold);
    };
    for (const auto& section : content_.sections) {
        addHeader(section.header);
        for (const auto& item : section.items) {
            QAction* action = menu_->addAction(controlText(item.title));
            // Only the current account carries a mark; the others show no
            // empty box beside them.
            action->setCheckable(item.isCurrent);
            action->setChecked(item.isCurrent);
            // Copied for the lambda to hold by value: content_ is replaced at each reload, so a
            // reference into its items would not last as long as the action.
            const std::string accountID = item.accountID;
            connect(action, &QAction::triggered, this, [this, accountID] {
                context_.engine.selectAccount(accountID);
                // The engine ignores the current account; the checkmark must stay.
                reload();
            });
        }
    }
    if (content_.showsWorkersPlan) {
        menu_->addSeparator();
        addHeader(qtr("Workers plan"));
        QAction* plan = menu_->addAction(symbolIcon("creditcard"), content_.workersPlanTitle);
        connect(plan, &QAction::triggered, this, [this] {
            // The context may come without a router, and then the entry does nothing.
            if (context_.router) context_.router->presentSettings(SettingsTab::users);
        });
    }
}

QSize AccountSwitcher::minimumSizeHint() const {
    // The base hint includes the full text, so only the text's share is swapped and the icon and
    // padding stay. With a hint of 180, a text of 120 and "W…" at 20, the minimum is 80.
    QSize hint = QToolButton::sizeHint();
    const QFontMetrics metrics(font());
    hint.setWidth(hint.width() - metrics.horizontalAdvance(text()) +
                  metrics.horizontalAdvance(QStringLiteral("W…")));
    return hint;
}

void AccountSwitcher::paintEvent(QPaintEvent*) {
    // The style draws the whole text; a long account name is shortened to the
    // width the row gives the button.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // What the full label needs beyond the actual width is taken from the text alone: a hint of
    // 180 in a button 150 wide leaves a text of 120 with 90. The floor of 0 covers a button too
    // narrow for its icon and padding.
    const int excess = QToolButton::sizeHint().width() - width();
    if (excess > 0) {
        const int available = option.fontMetrics.horizontalAdvance(option.text) - excess;
        option.text = option.fontMetrics.elidedText(option.text, Qt::ElideRight, std::max(available, 0));
    }
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

}  // namespace tolvik
