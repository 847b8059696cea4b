/*
 * Lays out a service's logo beside its name in a row without margins. The constructor takes all
 * sizes from the given scale and keeps the name label, which the font and text accessors then work
 * on directly.
 */
#include "Tolvik/Common/ServiceLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"

namespace tolvik {

const char* ServiceLabel::logoName(UsageService service) {
    switch (service.value()) {
        case UsageService::workers:
            return "ServiceWorkers";
        case UsageService::r2:
            return "ServiceR2";
        case UsageService::d1:
            return "ServiceD1";
        case UsageService::kv:
            return "ServiceKV";
        case UsageService::durableObjects:
            return "ServiceDurableObjects";
        case UsageService::browserRun:
            return "ServiceBrowserRun";
        case UsageService::stream:
            return "ServiceStream";
    }
    // A value that matches no case gives an empty name, not a null pointer, so callers can use the
    // result as a string.
    return "";
}

ServiceLabel::ServiceLabel(UsageService service, double scale, std::optional<QFont::Weight> weight,
                           QWidget* parent)
    : QWidget(parent), service_(service) {
    const PanelStyle style(scale);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style.length(6));
    auto* logo = new QLabel(this);
    const int side = style.length(16);
    logo->setPixmap(bundledIcon(logoName(service)).pixmap(side, side));
    logo->setFixedSize(side, side);
    layout->addWidget(logo);
    name_ = new QLabel(toQString(service.name()), this);
    // Shows the name literally; by default a QLabel would guess whether its text is markup.
    name_->setTextFormat(Qt::PlainText);
    QFont font = name_->font();
    // At a scale of 1.0 the label keeps the font size it was created with.
    if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
    if (weight) font.setWeight(*weight);
    name_->setFont(font);
    layout->addWidget(name_);
    setAccessibleName(name_->text());
}

void ServiceLabel::setNameFont(const QFont& font) {
    // Replaces the whole font, including the scale and weight the constructor applied.
    name_->setFont(font);
}

QFont ServiceLabel::nameFont() const {
    return name_->font();
}

QString ServiceLabel::text() const {
    return name_->text();
}

}  // namespace tolvik
