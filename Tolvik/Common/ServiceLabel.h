#pragma once

#include <QFont>
#include <QWidget>
#include <optional>

#include "TolvikCore/Usage/UsageService.h"

class QLabel;

namespace tolvik {

// A service's logo and product name (never translated). Lengths follow the
// panel scale it is given (1.0 outside the popover).
class ServiceLabel final : public QWidget {
    Q_OBJECT
public:
    ServiceLabel(UsageService service, double scale, std::optional<QFont::Weight> weight = std::nullopt,
                 QWidget* parent = nullptr);

    UsageService service() const { return service_; }
    QString text() const;
    // The name's font, for a place with its own text style.
    void setNameFont(const QFont& font);
    QFont nameFont() const;

    // The logo's resource name, "ServiceWorkers" … "ServiceStream".
    static const char* logoName(UsageService service);

private:
    UsageService service_;
    QLabel* name_ = nullptr;
};

}  // namespace tolvik
