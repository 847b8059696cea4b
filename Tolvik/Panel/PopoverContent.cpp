#include "Tolvik/Panel/PopoverContent.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Panel/FittedScrollView.h"
#include "Tolvik/Panel/PanelStyle.h"
#include "Tolvik/Panel/UsageView.h"

namespace tolvik {

namespace {

// Stands in for a tab view that is not built yet: the tab's name in a fitted
// scroll view, as the real views will sit.
QWidget* placeholder(const QString& title, const ViewContext& context, QWidget* parent) {
    const PanelStyle style(context);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(style.margins(12, 24));
    auto* label = new QLabel(title, content);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(style.font(TextStyle::callout));
    QPalette secondary = label->palette();
    secondary.setColor(QPalette::WindowText, PanelColors::secondaryText(secondary));
    label->setPalette(secondary);
    layout->addWidget(label);
    return new FittedScrollView(420, style.scale(), content, parent);
}

}  // namespace

PopoverContent PopoverContent::standard() {
    return PopoverContent{
        [](const ViewContext& context, QWidget* parent) -> QWidget* {
            return new UsageView(context, parent);
        },
        [](const ViewContext& context, QWidget* parent) {
            return placeholder(qtr("Deployments"), context, parent);
        },
    };
}

}  // namespace tolvik
