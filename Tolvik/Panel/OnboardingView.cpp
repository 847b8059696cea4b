/*
 * Builds the signed-out page once, in the constructor, as a single column of welcome row,
 * description and sign-in control. Fonts and distances are taken from the context's style at that
 * moment, so another text scale needs a new widget.
 */
#include "Tolvik/Panel/OnboardingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Display/QtText.h"

namespace tolvik {

OnboardingView::OnboardingView(const ViewContext& context, QWidget* parent) : QWidget(parent) {
    const PanelStyle style(context);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(style.margins(16));
    column->setSpacing(style.length(12));

    auto* welcome = new QHBoxLayout;
    welcome->setSpacing(style.length(6));
    const QFont headline = style.font(TextStyle::headline);
    auto* icon = new QLabel(this);
    // The flame is a square as high as the headline font, so it grows with the text scale.
    const int side = QFontMetrics(headline).height();
    icon->setPixmap(bundledIcon("flame").pixmap(side, side));
    welcome->addWidget(icon);
    auto* title = new QLabel(qtr("Welcome to Tolvik"), this);
    title->setFont(headline);
    welcome->addWidget(title, 1);
    column->addLayout(welcome);

    auto* description =
        new QLabel(qtr("Sign in to Cloudflare to monitor Usage, Builds and Deployments."), this);
    description->setWordWrap(true);
    description->setFont(style.font(TextStyle::callout));
    QPalette secondary = description->palette();
    secondary.setColor(QPalette::WindowText, PanelColors::secondaryText(secondary));
    description->setPalette(secondary);
    column->addWidget(description);

    // The callback is empty because this view has nothing to do itself: PopoverView rebuilds when
    // the engine's user list stops being empty.
    signIn_ = new SignInOptions(
        context, [] {}, this);
    column->addWidget(signIn_);
}

}  // namespace tolvik
