#pragma once

#include <QColor>
#include <QWidget>
#include <optional>
#include <string_view>

#include "TolvikCore/Workers/Activity.h"

class QPainter;
class QPalette;

namespace tolvik {

// The coloured status symbol of an activity (or of none, for a Worker without
// history): in Worker headers and history entries of the Deployments tab and
// in the Build Log window's header. The symbol fills 0.8 of a square of
// `size` × scale points.
class ActivityIcon final : public QWidget {
    Q_OBJECT
public:
    enum class Tint { secondary, green, blue, red };

    // `size` is the side before scaling: 18 in headers, 14 in history entries.
    ActivityIcon(std::optional<Activity> activity, double size, double scale = 1.0,
                 QWidget* parent = nullptr);

    void setActivity(std::optional<Activity> activity);
    const std::optional<Activity>& activity() const { return activity_; }

    // "circle.dashed" for none, "checkmark.circle.fill" for a Deployment and a
    // succeeded Build, "clock.fill" queued, "hammer.circle.fill" building,
    // "xmark.octagon.fill" failed, "slash.circle.fill" cancelled and skipped.
    static std::string_view symbolName(const std::optional<Activity>& activity);
    static Tint tint(const std::optional<Activity>& activity);
    // The tint as an opaque colour of this palette.
    static QColor color(Tint tint, const QPalette& palette);

    // side = size × scale; the symbol is 0.8 × side.
    static double side(double size, double scale);
    static double symbolSize(double size, double scale) { return 0.8 * side(size, scale); }

    // Draws the symbol of `activity` centred in `frame` (a side × side square).
    static void paint(QPainter& painter, const QRectF& frame, const std::optional<Activity>& activity,
                      const QPalette& palette);
    // Draws one of our symbols in `color` (its transparency included),
    // `symbolSide` points wide, centred in `frame`.
    static void paintSymbol(QPainter& painter, const QRectF& frame, std::string_view symbol,
                            const QColor& color, double symbolSide);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Activity> activity_;
    double size_;
    double scale_;
};

}  // namespace tolvik
