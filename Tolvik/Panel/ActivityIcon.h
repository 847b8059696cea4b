#pragma once

#include <QWidget>
#include <optional>
#include <string_view>

#include "TolvikCore/Workers/Activity.h"

namespace tolvik {

// The coloured status symbol of an activity (or of a Worker without one):
// a `size` × scale square with the symbol drawn at 0.8 of it. Main thread.
class ActivityIcon final : public QWidget {
    Q_OBJECT
public:
    ActivityIcon(std::optional<Activity> activity, double size, double scale = 1.0,
                 QWidget* parent = nullptr);

    void setActivity(std::optional<Activity> activity);
    const std::optional<Activity>& activity() const { return activity_; }

    // "circle.dashed" without an activity; a Deployment "checkmark.circle.fill";
    // a Build by status: "clock.fill", "hammer.circle.fill",
    // "checkmark.circle.fill", "xmark.octagon.fill", "slash.circle.fill".
    static std::string_view symbolName(const std::optional<Activity>& activity);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Activity> activity_;
    double side_;
};

}  // namespace tolvik
