#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <vector>

namespace tolvik::testing {

// Where a widget's paintEvent put its pixmaps and its texts, in widget
// coordinates: what a person sees where, independent of the geometry the
// widget reports for hit-testing.
struct PaintRecord {
    struct Item {
        bool pixmap = false;  // a pixmap, or else a run of text
        QString text;
        // As mapped by the painter's transform of the moment; a text's is its
        // advance box (baseline start to start + width, ascent to descent).
        QRectF rect;
    };
    std::vector<Item> items;  // in painting order

    std::vector<QRectF> pixmaps() const {
        std::vector<QRectF> rects;
        for (const Item& item : items)
            if (item.pixmap) rects.push_back(item.rect);
        return rects;
    }
    // The painted runs of text equal to `text`.
    std::vector<QRectF> textRects(const QString& text) const {
        std::vector<QRectF> rects;
        for (const Item& item : items)
            if (!item.pixmap && item.text == text) rects.push_back(item.rect);
        return rects;
    }
};

namespace detail {

class RecordingEngine final : public QPaintEngine {
public:
    explicit RecordingEngine(PaintRecord& record) : QPaintEngine(AllFeatures), record_(record) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return User; }
    void updateState(const QPaintEngineState& state) override {
        if (state.state() & DirtyTransform) transform_ = state.transform();
    }
    void drawPixmap(const QRectF& rect, const QPixmap&, const QRectF&) override {
        record_.items.push_back({true, {}, transform_.mapRect(rect)});
    }
    void drawImage(const QRectF& rect, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        record_.items.push_back({true, {}, transform_.mapRect(rect)});
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QRectF box(p.x(), p.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        record_.items.push_back({false, item.text(), transform_.mapRect(box)});
    }
    // Shapes are not recorded.
    void drawRects(const QRect*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTiledPixmap(const QRectF& rect, const QPixmap&, const QPointF&) override {
        record_.items.push_back({true, {}, transform_.mapRect(rect)});
    }

private:
    PaintRecord& record_;
    QTransform transform_;
};

class RecordingDevice final : public QPaintDevice {
public:
    RecordingDevice(QSize size, PaintRecord& record) : size_(size), engine_(record) {}
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                return size_.width() * 254 / 960;
            case PdmHeightMM:
                return size_.height() * 254 / 960;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return QPaintDevice::metric(metric);
        }
    }

private:
    QSize size_;
    mutable RecordingEngine engine_;
};

}  // namespace detail

// Paints the widget (not its children) once and records what went where.
inline PaintRecord recordPainting(QWidget& widget) {
    PaintRecord record;
    widget.ensurePolished();
    detail::RecordingDevice device(widget.size(), record);
    QPainter painter(&device);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    painter.end();
    return record;
}

}  // namespace tolvik::testing
