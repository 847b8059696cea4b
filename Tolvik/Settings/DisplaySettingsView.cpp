/*
 * Shows the text size, the order of the services and what is visible, and lets the user change
 * each of them. Controls write only to the preferences or the engine; the change signals of the
 * preferences and the bridge then call the render methods, which read the stored state again. A
 * drag runs from a row's header through the pane: beginDrag dims the row, entering another row
 * stores a new order at once, and endDrag clears the dimming. The pane's dragging_ is the one
 * record of which service is moving, shared by the rows and the redraws.
 */
#include "Tolvik/Settings/DisplaySettingsView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelTextSize.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/ServiceLabel.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ServiceOrder.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Settings/FlowLayout.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

// Used for reading, for writing and for recognising the change signal, so all three must keep the
// same key.
const QString orderKey = QStringLiteral("usageServiceOrder");

std::vector<UsageService> storedOrder(const Preferences& preferences) {
    return parseServiceOrder(preferences.value(orderKey, QString()).toString().toStdString());
}

// The header line of a row: its whole rectangle starts the row's drag.
class DragHeader final : public QWidget {
public:
    DragHeader(DisplaySettingsView& pane, UsageService service, QWidget* parent)
        : QWidget(parent), pane_(pane), service_(service) {
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // pressedAt_ is set only by a left press on this header and is cleared once a drag starts,
        // so one press starts at most one drag.
        if (!(event->buttons() & Qt::LeftButton) || !pressedAt_) return;
        if ((event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        // Cleared before exec(), which runs its own event loop and may swallow the mouse release.
        pressedAt_.reset();
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        // The text only makes the drag acceptable to the rows and the pane, which check hasText().
        // Nobody reads it back; the moving service is taken from the pane's dragging_.
        data->setText(toQString(service_.rawValue()));
        drag->setMimeData(data);
        // Grabbed before beginDrag() dims the row, so the picture under the pointer has full
        // strength.
        drag->setPixmap(grab());
        pane_.beginDrag(service_);
        // Blocks until the drag is over. Rows are entered and drops are handled while this call is
        // still on the stack, so neither this header nor its row may be deleted meanwhile.
        drag->exec(Qt::MoveAction);
        // A drag released outside the list would otherwise leave its row dimmed.
        pane_.endDrag();
    }

private:
    DisplaySettingsView& pane_;
    UsageService service_;
    std::optional<QPoint> pressedAt_;
};

}  // namespace

UsageVisibilityRow::UsageVisibilityRow(DisplaySettingsView& pane, ViewContext& context, UsageService service,
                                       QWidget* parent)
    : QWidget(parent), pane_(pane), context_(context), service_(service) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(4);

    auto* header = new DragHeader(pane, service, this);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 4, 0, 4);
    auto* handle = new QLabel(header);
    handle->setPixmap(symbolIcon("line.3.horizontal").pixmap(14, 14));
    handle->setAccessibleName(qtr("Drag to reorder"));
    line->addWidget(handle);
    line->addWidget(new ServiceLabel(service, 1.0, QFont::DemiBold, header));
    line->addStretch();
    switch_ = new QCheckBox(header);
    // The product name labels the switch for assistive technology only.
    switch_->setAccessibleName(toQString(service.name()));
    line->addWidget(switch_);
    layout->addWidget(header);

    metrics_ = new QWidget(this);
    auto* flow = new FlowLayout(14, 6, metrics_);
    flow->setContentsMargins(44, 0, 0, 0);
    for (const UsageMetric& metric : service.usages()) {
        auto* box = new QCheckBox(qtr(metricTitle(metric.metric, service).key.c_str()), metrics_);
        // Captured by value in the handler below, since the loop variable is gone by the time the
        // box is toggled.
        const std::string usageID = service.usageID(metric.metric);
        connect(box, &QCheckBox::toggled, this,
                [this, usageID](bool on) { context_.engine.setHidden(!on, usageID); });
        flow->addWidget(box);
        metricBoxes_[metric.metric] = box;
    }
    layout->addWidget(metrics_);

    // A ticked switch means shown while the engine stores hidden, hence the negation here, in the
    // metric boxes and in render().
    connect(switch_, &QCheckBox::toggled, this,
            [this](bool on) { context_.engine.setHidden(!on, service_); });
}

// Returns null for a metric this service does not have.
QCheckBox* UsageVisibilityRow::metricBox(const std::string& metric) const {
    auto it = metricBoxes_.find(metric);
    return it == metricBoxes_.end() ? nullptr : it->second;
}

// Copies the engine's state into the boxes. Signals are blocked around each setChecked(), because
// toggled would otherwise write the value just read back to the engine.
void UsageVisibilityRow::render(bool dimmed) {
    const auto& engine = context_.engine;
    const bool serviceShown = !engine.hiddenServices().contains(service_);
    {
        QSignalBlocker block(switch_);
        switch_->setChecked(serviceShown);
    }
    // Disabled boxes keep their marks, so a metric hidden before its service
    // was switched off is still hidden when the service comes back.
    metrics_->setEnabled(serviceShown);
    for (const auto& [metric, box] : metricBoxes_) {
        QSignalBlocker block(box);
        box->setChecked(!engine.hiddenUsages().contains(service_.usageID(metric)));
    }
    if (dimmed) {
        // The widget owns its effect and deletes the previous one when another is set, so repeated
        // dimmed renders do not pile up effects.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.4);
        setGraphicsEffect(effect);
    } else if (graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
}

// Entering a row is what reorders the list; the drop adds nothing to it. A text drag from
// elsewhere is accepted too, but moves no row because the pane then has no dragging_.
void UsageVisibilityRow::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText()) return;
    event->acceptProposedAction();
    pane_.dragEntered(service_);
}

void UsageVisibilityRow::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// The order was already stored while rows were entered, so a drop only has to end the drag.
void UsageVisibilityRow::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    pane_.endDrag();
}

DisplaySettingsView::DisplaySettingsView(ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(qtr("Text Size"), this));
    sizeRow->addStretch();
    // A button group is exclusive by default. Each button's id is its index in allPanelTextSizes,
    // which the click handler and renderTextSize() rely on.
    textSizes_ = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Runs parallel to allPanelTextSizes: the same order, and a title for each size.
    const char* titles[] = {"Small", "Medium", "Large"};
    for (std::size_t i = 0; i < allPanelTextSizes.size(); ++i) {
        auto* segment = new QPushButton(qtr(titles[i]), this);
        segment->setCheckable(true);
        textSizes_->addButton(segment, static_cast<int>(i));
        segments->addWidget(segment);
    }
    sizeRow->addLayout(segments);
    layout->addLayout(sizeRow);

    auto* usage = new QGroupBox(qtr("Usage"), this);
    auto* usageLayout = new QVBoxLayout(usage);
    usageLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(usage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listWidget = new QWidget(scroll);
    listWidget->setAcceptDrops(false);
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(10, 0, 10, 0);
    list_->setSpacing(0);
    // Rows are created once, with the list as parent but not yet in its layout; renderOrder()
    // places them.
    for (UsageService service : UsageService::allCases())
        rows_[service] = new UsageVisibilityRow(*this, context_, service, listWidget);
    scroll->setWidget(listWidget);
    usageLayout->addWidget(scroll);
    layout->addWidget(usage, 1);
    // A drop between rows lands on the pane and ends the drag too.
    setAcceptDrops(true);

    // idClicked comes from the user's clicks only, so the setChecked() calls in renderTextSize()
    // store nothing.
    connect(textSizes_, &QButtonGroup::idClicked, this, [this](int id) {
        context_.preferences.setValue(QString::fromLatin1(panelTextSizeKey),
                                      toQString(rawValue(allPanelTextSizes[static_cast<std::size_t>(id)])));
    });
    // The drag's new order and a clicked text size both come back through here, so a change made
    // elsewhere in the preferences is drawn the same way.
    connect(&context_.preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(panelTextSizeKey)) renderTextSize();
        if (key == orderKey) renderOrder();
    });
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::hiddenServices || property == EngineProperty::hiddenUsages)
            renderVisibility();
    });
    renderTextSize();
    renderOrder();
    renderVisibility();
}

// An exclusive group ignores unchecking its checked button; the old segment goes off when the
// matching one is checked, whichever of the two the loop reaches first.
void DisplaySettingsView::renderTextSize() {
    const PanelTextSize size = storedPanelTextSize(context_.preferences);
    for (std::size_t i = 0; i < allPanelTextSizes.size(); ++i)
        textSizes_->button(static_cast<int>(i))->setChecked(allPanelTextSizes[i] == size);
}

// Takes all rows out of the layout and appends them again in the stored order. removeWidget()
// leaves a row's parent and visibility alone, so the widgets live on.
void DisplaySettingsView::renderOrder() {
    // Rows are moved, never rebuilt: the dragged row's drag is still running.
    for (QFrame* divider : dividers_) divider->deleteLater();
    dividers_.clear();
    for (auto& entry : rows_) list_->removeWidget(entry.second);
    bool first = true;
    for (UsageService service : storedOrder(context_.preferences)) {
        auto it = rows_.find(service);
        // A service in the stored order that has no row is skipped before a divider is made for
        // it.
        if (it == rows_.end()) continue;
        // The divider goes in front of every row but the first, so three rows get two dividers.
        if (!first) {
            auto* divider = new QFrame(list_->parentWidget());
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setForegroundRole(QPalette::Mid);
            list_->addWidget(divider);
            dividers_.push_back(divider);
        }
        list_->addWidget(it->second);
        first = false;
    }
}

void DisplaySettingsView::renderVisibility() {
    // An empty dragging_ equals no service, so without a drag every row is rendered undimmed.
    for (auto& [service, row] : rows_) row->render(dragging_ == service);
}

// Reads the order from the layout itself; the cast drops the dividers, which share the layout with
// the rows.
std::vector<UsageVisibilityRow*> DisplaySettingsView::rows() const {
    std::vector<UsageVisibilityRow*> ordered;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* row = qobject_cast<UsageVisibilityRow*>(list_->itemAt(i)->widget())) ordered.push_back(row);
    return ordered;
}

void DisplaySettingsView::beginDrag(UsageService service) {
    dragging_ = service;
    renderVisibility();
}

// Ignores the dragged row itself and drags that did not start on a header.
void DisplaySettingsView::dragEntered(UsageService target) {
    if (!dragging_ || *dragging_ == target) return;
    const auto order = storedOrder(context_.preferences);
    const auto moved = movingService(order, *dragging_, target);
    // Storing only a real change spares the list a needless rebuild of its layout.
    if (moved == order) return;
    // The preferences' changed signal leads to renderOrder(), which moves the rows while the drag
    // goes on.
    context_.preferences.setValue(orderKey, toQString(formatServiceOrder(moved)));
}

// May be called twice for one drag, by the drop and again after exec() returns; the second call
// finds dragging_ empty and does nothing.
void DisplaySettingsView::endDrag() {
    if (!dragging_) return;
    dragging_.reset();
    renderVisibility();
}

void DisplaySettingsView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void DisplaySettingsView::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    endDrag();
}

}  // namespace tolvik
