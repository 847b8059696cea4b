#pragma once

#include <QLayout>
#include <QList>
#include <optional>

namespace tolvik {

// Lays its items out left to right and wraps to a new line where the next one
// would pass the available width; each item is centred vertically in its line.
// A line's first item stays on it even when wider than the width. No cache:
// every pass measures the items again.
class FlowLayout final : public QLayout {
public:
    FlowLayout(double spacing, double lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The size needed for a proposed width (none: unlimited, all on one line).
    QSizeF sizeFor(std::optional<double> width) const;

private:
    struct Line {
        QList<QPair<QLayoutItem*, QSizeF>> items;
        double width = 0;
        double height = 0;
    };
    QList<Line> lines(double maxWidth) const;

    QList<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
};

}  // namespace tolvik
