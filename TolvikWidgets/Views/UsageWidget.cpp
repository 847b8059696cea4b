/*
 * Shows one account usage entry as a small desktop panel. An entry given to the view becomes ready
 * content, the layout derives rectangles from the view's current size and the font heights, and
 * painting hands those rectangles to the shared drawing functions. The enclosing window paints the
 * background and takes the mouse, telling a click from a drag. Its position lives in a settings
 * file that the sizes share, read at construction and read again before a write. The view's locale
 * also drives the window's title and menu.
 */
#include "TolvikWidgets/Views/UsageWidget.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "Tolvik/Display/SettingsFile.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikWidgets/Views/WidgetComponents.h"

namespace tolvik {

namespace {

// The platform's widget sizes and the margin around a widget's content.
constexpr QSize smallSize{170, 170};
constexpr QSize mediumSize{364, 170};
constexpr QSize largeSize{364, 382};
// Taken off on both sides, so a 170 by 170 window leaves a content area of 138 by 138.
constexpr int contentMargin = 16;
constexpr double cornerRadius = 20;

// Used by the layout and by the height computed for the large window; the two must agree or the
// last row would not fit.
constexpr double minimumGapBelowHeader = 8;
constexpr double ringLabelSpacing = 6;
constexpr double largeRowSpacing = 14;
// A press that moves less than this is a click, not a drag.
constexpr int dragThreshold = 4;

// The diameter is the outer one, stroke included: the ring's path is drawn half a line width
// further in.
struct RingSize {
    double diameter;
    double lineWidth;
    int percentagePixelSize;
};

// Large shows bars and leaves the layout and the painting before a ring size is asked for, so the
// second value is in effect medium's.
RingSize ringSize(WidgetFamily family) {
    return family == WidgetFamily::small ? RingSize{62, 6, 17} : RingSize{58, 6, 15};
}

// The rings' percentage font: semibold, in the family's size.
const QFont& percentageFont(WidgetFamily family) {
    auto make = [](int pixelSize) {
        QFont font = widgetTitleFont();
        font.setPixelSize(pixelSize);
        font.setWeight(QFont::DemiBold);
        return font;
    };
    // Built on first use and kept for the process, so the returned references stay valid, but the
    // application must have its font before the first call.
    static const QFont small = make(ringSize(WidgetFamily::small).percentagePixelSize);
    static const QFont medium = make(ringSize(WidgetFamily::medium).percentagePixelSize);
    return family == WidgetFamily::small ? small : medium;
}

double emptyTextHeight() {
    return std::ceil(QFontMetricsF(widgetCaptionFont()).height());
}

// Gives for example "position/medium". A different key would leave the positions already stored
// unfound.
QString positionKey(WidgetFamily family) {
    return QStringLiteral("position/") + widgetFamilyName(family);
}

// The windows' places, one file for every family (and every widget process).
QString placesFile() {
    // The default settings object derives its file from the application's organisation and name,
    // so these must be set before a window is made.
    return QSettings().fileName();
}

// A guarded pointer: it turns null by itself when the message box is deleted, so a closed message
// is never handed out.
QPointer<QMessageBox>& shownUnreadablePlacesMessage() {
    static QPointer<QMessageBox> message;
    return message;
}

// Read whole; a file that is there but cannot be read is said once a process,
// in the widget's language, and logged.
SettingsFileContent readPlaces() {
    SettingsFileContent places = readSettingsFile(placesFile(), QSettings::NativeFormat);
    static bool told = false;
    // An unreadable result is returned on every call, even after the message was shown, so callers
    // that write must check it themselves.
    if (!places.unreadable || told) return places;
    told = true;
    logError(LogCategory::widget, "The widget's places in " + placesFile().toStdString() +
                                      " can't be read (" + places.unreadable->description.toStdString() +
                                      "); they are kept in memory only");
    QMessageBox* message = unreadablePlacesMessage(placesFile(), *places.unreadable, widgetLocale());
    // The box has no parent, so closing it is what frees it.
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->show();
    shownUnreadablePlacesMessage() = message;
    return places;
}

}  // namespace

// The caller owns the returned box, which has no parent. It is not modal, so the widget stays
// usable while it is open.
QMessageBox* unreadablePlacesMessage(const QString& path, const FileReadError& error, const QLocale& locale) {
    const QString text = unreadableFileText(
        path, error, [&locale](const char* text) { return localizedText({text}, locale); });
    auto* message = new QMessageBox(QMessageBox::Warning, localizedText({"Tolvik Widget"}, locale), text);
    message->addButton(localizedText({"Close"}, locale), QMessageBox::AcceptRole);
    message->setModal(false);
    return message;
}

// The match is exact and case-sensitive: "small" is found, "Small" gives none.
std::optional<WidgetFamily> widgetFamilyFromName(const QString& name) {
    if (name == QStringLiteral("small")) return WidgetFamily::small;
    if (name == QStringLiteral("medium")) return WidgetFamily::medium;
    if (name == QStringLiteral("large")) return WidgetFamily::large;
    return std::nullopt;
}

// These names are also part of the keys in the places file and must stay in step with
// widgetFamilyFromName.
QString widgetFamilyName(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small:
            return QStringLiteral("small");
        case WidgetFamily::medium:
            return QStringLiteral("medium");
        case WidgetFamily::large:
            return QStringLiteral("large");
    }
    return {};
}

int ringCount(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small:
            return 1;
        case WidgetFamily::medium:
            return 3;
        case WidgetFamily::large:
            break;
    }
    return int(UsageService::allCases().size());
}

WidgetAccountUsage entryContent(const WidgetDataEntry& entry, WidgetFamily family) {
    return WidgetContent(entry.data, ringCount(family), urlScheme().toStdString(), entry.date).usage;
}

QSize widgetFamilySize(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::small:
            return smallSize;
        case WidgetFamily::medium:
            return mediumSize;
        case WidgetFamily::large:
            break;
    }
    // With seven rows the fixed parts come to 14 + 8 + 6 * 14 + 32 = 138, which leaves 244 of the
    // standard 382. Rows of 44 need 308, so the window becomes 446 high.
    const int rows = ringCount(WidgetFamily::large);
    const double needed = headerHeight() + minimumGapBelowHeader + rows * barRowHeight() +
                          (rows - 1) * largeRowSpacing + 2 * contentMargin;
    return {largeSize.width(), std::max(largeSize.height(), int(std::ceil(needed)))};
}

UsageEntryView::UsageEntryView(WidgetFamily family, QWidget* parent)
    : QWidget(parent), family_(family), locale_(QLocale::system()) {
    // Mouse events pass through to the window underneath, which handles clicks and dragging.
    // Without this the view would be the one to receive them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void UsageEntryView::setEntry(const WidgetDataEntry& entry, std::optional<QLocale> locale) {
    // The check disappears in builds without assertions, so the caller has to keep to the widget's
    // thread.
    Q_ASSERT_X(QThread::currentThread() == thread(), "UsageEntryView::setEntry",
               "called off the main thread");
    entry_ = entry;
    content_ = entryContent(entry, family_);
    const QLocale previous = locale_;
    locale_ = locale ? *locale : widgetLocale();
    update();
    // Sent last, when entry, content and locale are all in place, because the window's title is
    // read back from locale() in the connected slot.
    if (locale_ != previous) emit localeChanged();
}

// Computed afresh from the current size and content, in the view's own coordinates. At most one of
// the two lists is filled, and both stay empty when there are no rings.
UsageEntryView::Layout UsageEntryView::layout() const {
    Layout result;
    const double width = this->width();
    const double height = this->height();
    result.header = QRectF(0, 0, width, headerHeight());
    const double below = height - headerHeight();

    if (content_.rings.empty() || family_ == WidgetFamily::large) {
        if (content_.rings.empty()) {
            const double middle = emptyTextHeight();
            const double gap = std::max(minimumGapBelowHeader, (below - middle) / 2);
            result.middle = QRectF(0, headerHeight() + gap, width, middle);
            return result;
        }
        // The list takes all the height; its rows start at the top.
        result.middle =
            QRectF(0, headerHeight() + minimumGapBelowHeader, width, below - minimumGapBelowHeader);
        // Rows are placed one after another without a check against the height; widgetFamilySize
        // makes the large window tall enough for one row per service.
        double y = result.middle.top();
        for (std::size_t i = 0; i < content_.rings.size(); ++i) {
            result.rows.emplace_back(0, y, width, barRowHeight());
            y += barRowHeight() + largeRowSpacing;
        }
        return result;
    }

    const RingSize size = ringSize(family_);
    // In a small view 138 high, 124 remain below the header. With a label 31 high the block is 62
    // + 6 + 31 = 99, so the gap is 12.5 and the block starts at 26.5.
    const double middle = size.diameter + ringLabelSpacing + ringLabelHeight();
    const double gap = std::max(minimumGapBelowHeader, (below - middle) / 2);
    result.middle = QRectF(0, headerHeight() + gap, width, middle);
    // Equal columns: one ring fills the row alone, two share it in halves.
    const std::size_t columns = family_ == WidgetFamily::small ? 1 : content_.rings.size();
    // There is at least one ring here, since the empty case has returned, so the division is
    // sound. A medium view 332 wide gives two rings 166 each.
    const double columnWidth = width / double(columns);
    for (std::size_t i = 0; i < columns; ++i)
        result.ringColumns.emplace_back(i * columnWidth, result.middle.top(), columnWidth, middle);
    return result;
}

void UsageEntryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WidgetStyle style = WidgetStyle::from(palette());
    PaintContext context{painter, style, content_.freshness, locale_, entry_.isPlaceholder};
    const Layout parts = layout();

    paintUsageHeader(context, parts.header, content_);
    if (content_.rings.empty()) {
        context.freshness = WidgetFreshness::current;
        const QString text = localizedText({"No Usage to show yet"}, locale_);
        painter.setFont(widgetCaptionFont());
        painter.setPen(style.secondary);
        painter.drawText(
            parts.middle, Qt::AlignCenter | Qt::TextSingleLine,
            QFontMetricsF(widgetCaptionFont()).elidedText(text, Qt::ElideRight, parts.middle.width()));
        return;
    }
    if (family_ == WidgetFamily::large) {
        // The layout made one row per ring, so the same index serves both lists.
        for (std::size_t i = 0; i < parts.rows.size(); ++i)
            paintUsageBarRow(context, parts.rows[i], content_.rings[i]);
        return;
    }
    const RingSize size = ringSize(family_);
    for (std::size_t i = 0; i < parts.ringColumns.size(); ++i) {
        const QRectF& column = parts.ringColumns[i];
        // The ring is centred in its column: a column 138 wide puts a 62 wide ring at 38 from its
        // left edge.
        const QRectF square(column.center().x() - size.diameter / 2, column.top(), size.diameter,
                            size.diameter);
        paintUsageRing(context, square, content_.rings[i], size.lineWidth, percentageFont(family_));
        paintRingLabel(
            context,
            QRectF(column.left(), square.bottom() + ringLabelSpacing, column.width(), ringLabelHeight()),
            content_.rings[i]);
    }
}

UsageWidgetWindow::UsageWidgetWindow(WidgetFamily family, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnBottomHint),
      view_(new UsageEntryView(family, this)),
      opener_([](const Url& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url.string()))); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(widgetFamilySize(family));
    // Relies on the fixed size set just before, since rect() is read here once and the view is not
    // laid out again.
    view_->setGeometry(rect().adjusted(contentMargin, contentMargin, -contentMargin, -contentMargin));
    const QVariant saved = readPlaces().values.value(positionKey(family));
    // A missing key gives an invalid value that does not convert. The window is then not moved and
    // hasSavedPosition() stays false, so a host can choose the place.
    if (saved.canConvert<QPoint>()) {
        move(saved.toPoint());
        hasSavedPosition_ = true;
    }
    retitle();
    // The language can change while the widget runs: its title follows.
    connect(view_, &UsageEntryView::localeChanged, this, &UsageWidgetWindow::retitle);
}

void UsageWidgetWindow::retitle() {
    const QString title = localizedText({"Usage"}, view_->locale());
    setWindowTitle(title);
    setAccessibleName(title);
}

void UsageWidgetWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WidgetStyle style = WidgetStyle::from(palette());
    painter.setPen(QPen(style.quaternary, 1));
    painter.setBrush(style.background);
    // A pen is centred on its path, so the half pixel inset keeps the one pixel outline inside the
    // window.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void UsageWidgetWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates are needed because the window moves under the pointer, which would shift
    // local ones during the drag.
    pressedAt_ = event->globalPosition().toPoint();
    windowAtPress_ = pos();
    dragged_ = false;
}

void UsageWidgetWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const QPoint moved = event->globalPosition().toPoint() - *pressedAt_;
    // A move of 2 across and 1 down sums to 3 and is still a click; 2 and 2 make 4 and start a
    // drag. Once started it stays a drag, even if the pointer returns to where it began.
    if (!dragged_ && moved.manhattanLength() < dragThreshold) return;
    dragged_ = true;
    move(windowAtPress_ + moved);
}

void UsageWidgetWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedAt_) return QWidget::mouseReleaseEvent(event);
    // Ends the gesture, so later moves are ignored until the next left press.
    pressedAt_.reset();
    if (dragged_) {
        // Must be set before the call, as savePlace() returns at once when nothing is pending.
        placeUnsaved_ = true;
        savePlace();
        return;
    }
    // A tap anywhere opens the account's usage; without an account it does nothing.
    if (auto link = view_->link()) opener_(*link);
}

void UsageWidgetWindow::savePlace() {
    if (!placeUnsaved_) return;
    // Read again and written whole: the windows of each size keep their
    // places in one file, and a full disk must not empty it. A file that
    // cannot be read is not written over: its places stay for a later run.
    SettingsFileContent places = readPlaces();
    // The place stays marked as unsaved, so a later call tries again.
    if (places.unreadable) return;
    places.values.insert(positionKey(view_->family()), pos());
    const QString file = placesFile();
    // A failed write leaves the flag set for another attempt; after a successful one further calls
    // do nothing until the next drag.
    placeUnsaved_ = !FileWriteFailures::instance().report(
        file, writeSettingsFile(file, places.values, QSettings::NativeFormat), LogCategory::widget,
        "Couldn't keep the widget's place");
}

QMessageBox* UsageWidgetWindow::unreadablePlacesNotice() {
    return shownUnreadablePlacesMessage().data();
}

void UsageWidgetWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A refused close leaves the window open, so nothing is announced then.
    if (event->isAccepted()) emit closed();
}

void UsageWidgetWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(localizedText({"Close Widget"}, view_->locale()), this, &QWidget::close);
    // Blocks in its own event loop until the menu is dismissed, which is why the menu can live on
    // the stack.
    menu.exec(event->globalPos());
}

}  // namespace tolvik
