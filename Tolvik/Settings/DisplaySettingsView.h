#pragma once

#include <QWidget>
#include <map>
#include <optional>

#include "TolvikCore/Usage/UsageService.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QVBoxLayout;

namespace tolvik {

struct ViewContext;

// One service's row of the Display pane: drag handle, logo and name, the
// service switch and a checkbox per metric.
class UsageVisibilityRow;

// The Display pane: the popover's text size, and which services and metrics
// are shown and in which order (dragging a row reorders the services live).
class DisplaySettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit DisplaySettingsView(ViewContext& context, QWidget* parent = nullptr);

    // The drag of a row, as the rows drive it: a drag starts on a header line,
    // passing over another row moves the dragged service there and stores the
    // order, and a drop anywhere on the list ends it.
    void beginDrag(UsageService service);
    void dragEntered(UsageService target);
    void endDrag();
    std::optional<UsageService> dragging() const { return dragging_; }

    // The rows in their current order.
    std::vector<UsageVisibilityRow*> rows() const;

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dropEvent(class QDropEvent* event) override;

private:
    void renderTextSize();
    void renderOrder();
    void renderVisibility();

    ViewContext& context_;
    QButtonGroup* textSizes_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::map<UsageService, UsageVisibilityRow*> rows_;
    std::vector<QFrame*> dividers_;
    std::optional<UsageService> dragging_;
};

class UsageVisibilityRow final : public QWidget {
    Q_OBJECT
public:
    UsageVisibilityRow(DisplaySettingsView& pane, ViewContext& context, UsageService service,
                       QWidget* parent);

    UsageService service() const { return service_; }
    QCheckBox* serviceSwitch() const { return switch_; }
    QCheckBox* metricBox(const std::string& metric) const;
    void render(bool dimmed);

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dragMoveEvent(class QDragMoveEvent* event) override;
    void dropEvent(class QDropEvent* event) override;

private:
    DisplaySettingsView& pane_;
    ViewContext& context_;
    UsageService service_;
    QCheckBox* switch_ = nullptr;
    QWidget* metrics_ = nullptr;
    std::map<std::string, QCheckBox*> metricBoxes_;
};

}  // namespace tolvik
