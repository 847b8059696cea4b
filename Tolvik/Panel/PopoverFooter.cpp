/*
 * Builds the bar with Settings at the left and Quit at the right, and gives each action two
 * triggers, its button and a window-wide shortcut. One key sequence per action feeds the shortcut,
 * the tooltip and the key cap, so these can't disagree. Both triggers run the same lambda:
 * Settings goes to the router, Quit to the caller's function or to Qt.
 */
#include "Tolvik/Panel/PopoverFooter.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// A borderless button laid out as icon, title and key cap.
class FooterButton final : public QToolButton {
public:
    // The title is shown by a child label and never set as the button's own text, so the
    // accessible name has to be given explicitly. The tooltip joins title and keys, for example
    // "Settings (Ctrl+,)" where the platform writes the keys that way.
    FooterButton(std::string_view symbol, const QString& title, const QKeySequence& keys,
                 const PanelStyle& style, QWidget* parent)
        : QToolButton(parent) {
        setAutoRaise(true);
        setAccessibleName(title);
        setToolTip(title + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                   QStringLiteral(")"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        row->setSpacing(6);
        const QFont callout = style.font(TextStyle::callout);
        const QColor secondary = PanelColors::secondaryText(palette());

        auto* icon = new QLabel(this);
        const int side = QFontMetrics(callout).height();
        icon->setPixmap(symbolIcon(symbol).pixmap(side, side));
        row->addWidget(icon);
        auto* text = new QLabel(title, this);
        text->setFont(callout);
        row->addWidget(text);

        auto* cap = new QLabel(keys.toString(QKeySequence::NativeText), this);
        cap->setFont(style.font(TextStyle::caption2, QFont::Medium));
        cap->setContentsMargins(style.length(4), 1, style.length(4), 1);
        const QColor fill = hierarchicalFill(palette(), 5);
        cap->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); border-radius: 4px; }")
                               .arg(fill.red())
                               .arg(fill.green())
                               .arg(fill.blue())
                               .arg(fill.alpha()));
        row->addWidget(cap);

        // The labels cover most of the button; letting mouse events pass through them keeps press,
        // hover and click with the button itself.
        for (QLabel* label : {icon, text, cap}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            QPalette labelPalette = label->palette();
            labelPalette.setColor(QPalette::WindowText, secondary);
            label->setPalette(labelPalette);
        }
    }

    // QToolButton would compute its size from its own icon and text, which are not set here, so
    // both hints come from the inner layout instead.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

}  // namespace

PopoverFooter::PopoverFooter(const ViewContext& context, std::function<void()> quit, QWidget* parent)
    : QWidget(parent) {
    const PanelStyle style(context);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(style.margins(12, 8));
    const QKeySequence settingsKeys(Qt::CTRL | Qt::Key_Comma);
    const QKeySequence quitKeys(Qt::CTRL | Qt::Key_Q);
    settings_ = new FooterButton("gearshape", qtr("Settings"), settingsKeys, style, this);
    quit_ = new FooterButton("power", qtr("Quit Tolvik"), quitKeys, style, this);
    row->addWidget(settings_);
    row->addStretch(1);
    row->addWidget(quit_);

    // Only the pointer is captured, so the router must outlive the footer. With a null router the
    // Settings button and its shortcut do nothing.
    PopoverRouter* router = context.router;
    auto openSettings = [router] {
        if (router) router->presentSettings();
    };
    // The function is moved into the lambda, and each connect below stores its own copy of that
    // lambda. The parameter `quit` must not be used after this point.
    auto quitApplication = [quit = std::move(quit)] {
        if (quit) {
            quit();
        } else {
            QCoreApplication::quit();
        }
    };
    connect(settings_, &QAbstractButton::clicked, this, openSettings);
    connect(quit_, &QAbstractButton::clicked, this, quitApplication);
    // The shortcut calls the action directly and does not click the button. It belongs to the
    // footer and ends with it, so a rebuilt footer brings its own.
    auto* settingsShortcut = new QShortcut(settingsKeys, this);
    settingsShortcut->setContext(Qt::WindowShortcut);
    connect(settingsShortcut, &QShortcut::activated, this, openSettings);
    auto* quitShortcut = new QShortcut(quitKeys, this);
    quitShortcut->setContext(Qt::WindowShortcut);
    connect(quitShortcut, &QShortcut::activated, this, quitApplication);
}

}  // namespace tolvik
