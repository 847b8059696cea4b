/*
 * Breaks the items into lines by their size hints, then either adds the lines up to a size or
 * places the items. Measuring and placing both use lines() with the width left inside the margins,
 * so the height promised by heightForWidth() is the height setGeometry() fills.
 */
#include "Tolvik/Settings/FlowLayout.h"

#include <QWidget>
#include <cmath>
#include <limits>

namespace tolvik {

FlowLayout::FlowLayout(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items and QLayout does not delete them for its subclasses.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}
int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Starts with one empty line, so last() is valid and the count is at least one even without items.
QList<FlowLayout::Line> FlowLayout::lines(double maxWidth) const {
    QList<Line> result{Line{}};
    double x = 0;
    for (QLayoutItem* item : items_) {
        // Hidden widgets take neither width nor a gap.
        if (item->isEmpty()) continue;
        const QSizeF size = item->sizeHint();
        Line* line = &result.last();
        // With spacing 14 and a width of 110, items of 50 and 40 share a line (50 + 14 + 40 =
        // 104); a third of 60 would reach 178 and wraps.
        if (!line->items.isEmpty() && x + spacing_ + size.width() > maxWidth) {
            result.append(Line{});
            line = &result.last();
            x = 0;
        }
        if (!line->items.isEmpty()) x += spacing_;
        x += size.width();
        line->items.append({item, size});
        line->width = x;
        line->height = std::max(line->height, size.height());
    }
    return result;
}

QSizeF FlowLayout::sizeFor(std::optional<double> width) const {
    const auto all = lines(width.value_or(std::numeric_limits<double>::infinity()));
    double widest = 0;
    double height = 0;
    for (const Line& line : all) {
        widest = std::max(widest, line.width);
        height += line.height;
    }
    // Gaps lie only between lines, so there is one fewer than lines.
    height += lineSpacing_ * static_cast<double>(all.size() - 1);
    return {width.value_or(widest), height};
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // Rounded up so that a fraction of a pixel is not cut off the last line.
    return static_cast<int>(std::ceil(sizeFor(width - m.left() - m.right()).height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const QSizeF size = sizeFor(std::nullopt);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))) +
           QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
    // The widest single item: a line's first item is always placed.
    QSize minimum;
    for (QLayoutItem* item : items_) minimum = minimum.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return minimum + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    double y = area.y();
    for (const Line& line : lines(area.width())) {
        double x = area.x();
        for (const auto& [item, size] : line.items) {
            const double top = y + (line.height - size.height()) * 0.5;
            // Only the placed position is rounded; x and y keep their fractions, so rounding
            // errors do not add up along a line.
            item->setGeometry(QRect(
                QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(top))), size.toSize()));
            x += size.width() + spacing_;
        }
        y += line.height + lineSpacing_;
    }
}

}  // namespace tolvik
