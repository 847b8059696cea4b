#include "Tolvik/Common/SignInOptions.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/SignInState.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

// A push button filled with exactly its palette's Button colour. Styles such
// as Fusion lighten and pale a button's colour into a gradient, which took the
// accent of the sign-in button back below the contrast its white title was
// given. Disabled, it is the style's plain button.
class FilledButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!isEnabled()) {
            QPushButton::paintEvent(event);
            return;
        }
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        QColor fill = palette().color(QPalette::Button);
        // Pressed a shade deeper: the title only gains contrast.
        if (isDown()) fill = fill.darker(115);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const qreal radius = 4;
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        // The symbol in the title's colour: grey artwork would fade on the fill.
        if (!option.icon.isNull()) {
            QPixmap symbol = option.icon.pixmap(option.iconSize, devicePixelRatioF());
            QPainter tint(&symbol);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(symbol.rect(), palette().color(QPalette::ButtonText));
            tint.end();
            option.icon = QIcon(symbol);
        }
        painter.drawControl(QStyle::CE_PushButtonLabel, option);
        if (hasFocus() && (option.state & QStyle::State_KeyboardFocusChange)) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
            focus.backgroundColor = fill;
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

}  // namespace

SignInOptions::SignInOptions(const ViewContext& context, std::function<void()> onSuccess, QWidget* parent)
    : QWidget(parent), context_(context), onSuccess_(std::move(onSuccess)) {
    const PanelStyle style(context_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style.length(10));

    button_ = new FilledButton(symbolIcon("person.badge.key"), qtr("Sign in with Cloudflare"), this);
    button_->setDefault(true);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button_->setMinimumHeight(style.length(30));
    button_->setIconSize({style.length(16), style.length(16)});
    button_->setFont(style.font(TextStyle::body, QFont::Medium));
    // The one prominent action of its view: filled with the accent colour.
    // A disabled button (a build that cannot sign in) keeps the plain
    // disabled look, so it does not invite a click.
    QPalette prominent = button_->palette();
    const QColor text = prominent.color(QPalette::HighlightedText);
    // The accent deepened until its white title reads well on it.
    const QColor fill = legibleOn(PanelColors::accent(prominent), text, StatusPalette::textContrast);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        prominent.setColor(group, QPalette::Button, fill);
        prominent.setColor(group, QPalette::ButtonText, text);
    }
    button_->setPalette(prominent);
    connect(button_, &QPushButton::clicked, this, &SignInOptions::signIn);
    layout->addWidget(button_);

    // A build without a client id of its own says so instead of opening a
    // page Cloudflare would refuse.
    unavailable_ = new QLabel(this);
    unavailable_->setTextFormat(Qt::PlainText);
    unavailable_->setWordWrap(true);
    unavailable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unavailable_->setFont(style.font(TextStyle::caption));
    QPalette secondary = unavailable_->palette();
    secondary.setColor(QPalette::WindowText, PanelColors::secondaryText(secondary));
    unavailable_->setPalette(secondary);
    const QString reason = context_.signIn ? context_.signIn->unavailableReason() : QString();
    unavailable_->setText(reason);
    unavailable_->setVisible(!reason.isEmpty());
    button_->setEnabled(reason.isEmpty());
    layout->addWidget(unavailable_);

    error_ = makeSignInErrorLabel(context_, this);
    layout->addWidget(error_);

    if (context_.signIn) {
        connect(context_.signIn, &SignInState::messageChanged, this, &SignInOptions::showError);
        connect(context_.signIn, &SignInState::oauthSignInsCompletedChanged, this, [this] {
            if (onSuccess_) onSuccess_();
        });
    }
    showError();
}

void SignInOptions::showError() {
    error_->setVisible(showSignInMessage(error_, context_.signIn));
}

void SignInOptions::signIn() {
    if (context_.signIn) context_.signIn->startSignIn(context_, open_);
}

namespace {

// Clears the sign-in error once the view that shows it closes: an error
// belongs to the attempt the user was waiting on there, and is stale when
// the view opens again.
class ErrorLabelClosing final : public QObject {
public:
    ErrorLabelClosing(QLabel* label, SignInState* signIn) : QObject(label), signIn_(signIn) {
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Hidden with its window or view, not hidden itself (no error left).
        // Later: the view may be going away, and others follow the error.
        if (event->type() == QEvent::Hide && !static_cast<QWidget*>(watched)->isHidden())
            QMetaObject::invokeMethod(signIn_, &SignInState::signInViewClosed, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    SignInState* signIn_;
};

}  // namespace

namespace {

// The two colours of the caption, taken from the surface it was made on.
const char* const errorColourProperty = "tolvikSignInErrorColour";
const char* const noticeColourProperty = "tolvikSignInNoticeColour";

}  // namespace

QLabel* makeSignInErrorLabel(const ViewContext& context, QWidget* parent) {
    auto* label = new QLabel(parent);
    if (context.signIn) new ErrorLabelClosing(label, context.signIn);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(PanelStyle(context).font(TextStyle::caption));
    const QPalette palette = label->palette();
    label->setProperty(errorColourProperty, StatusPalette(palette).text(StatusColour::red));
    label->setProperty(noticeColourProperty, palette.color(QPalette::WindowText));
    label->hide();
    return label;
}

bool showSignInMessage(QLabel* label, const SignInState* signIn) {
    const QString error = signIn ? signIn->oauthError() : QString();
    const QString notice = signIn ? signIn->longWaitNotice() : QString();
    const QString text = error.isEmpty() ? notice : error;
    label->setText(text);
    QPalette palette = label->palette();
    // A failure in red; the notice only informs, in the text's own colour.
    palette.setColor(
        QPalette::WindowText,
        label->property(error.isEmpty() ? noticeColourProperty : errorColourProperty).value<QColor>());
    label->setPalette(palette);
    return !text.isEmpty();
}

}  // namespace tolvik
