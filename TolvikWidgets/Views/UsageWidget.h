#pragma once

#include <QLocale>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "TolvikCore/Usage/WidgetContent.h"
#include "TolvikWidgets/Views/WidgetDataProvider.h"

class QMessageBox;

namespace tolvik {

struct FileReadError;

enum class WidgetFamily { small, medium, large };

// "small", "medium", "large"; none for anything else.
std::optional<WidgetFamily> widgetFamilyFromName(const QString& name);
QString widgetFamilyName(WidgetFamily family);

// Rings asked of the content: one, three, or one per service.
int ringCount(WidgetFamily family);

// The content an entry shows in a family: judged by the entry's date (not the
// clock) and linked with the application's scheme. An entry without data shows
// like data without an account.
WidgetAccountUsage entryContent(const WidgetDataEntry& entry, WidgetFamily family);

// The window size of a family. The large one grows when its seven rows would not
// fit in the standard size with the fonts in use.
QSize widgetFamilySize(WidgetFamily family);

// The message that tells, in `locale`, that the places file at `path` is
// there but cannot be read; not shown yet.
QMessageBox* unreadablePlacesMessage(const QString& path, const FileReadError& error, const QLocale& locale);

// Draws one timeline entry in one family: the account line, then the ring(s) or
// bar rows, or "No Usage to show yet". Texts follow `locale`, which is read from
// the shared language when the view is given an entry.
class UsageEntryView : public QWidget {
    Q_OBJECT

public:
    explicit UsageEntryView(WidgetFamily family, QWidget* parent = nullptr);

    // Shows `entry` in `locale` (widgetLocale() when none is given).
    void setEntry(const WidgetDataEntry& entry, std::optional<QLocale> locale = std::nullopt);

    WidgetFamily family() const { return family_; }
    const WidgetAccountUsage& content() const { return content_; }
    const QLocale& locale() const { return locale_; }
    // Where a click leads; none without an account.
    std::optional<Url> link() const { return content_.link; }

    // The rectangles the layout gives the parts, for checks of the layout.
    struct Layout {
        QRectF header;
        QRectF middle;                    // the ring block, the list, or the empty text
        std::vector<QRectF> ringColumns;  // small and medium
        std::vector<QRectF> rows;         // large
    };
    Layout layout() const;

signals:
    // The texts' language changed with an entry.
    void localeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WidgetFamily family_;
    WidgetDataEntry entry_;
    WidgetAccountUsage content_;
    QLocale locale_;
};

// A frameless window on the desktop holding one family's view. A click opens
// the account's usage in Tolvik; dragging moves the window (its place is kept per
// family); the context menu closes it.
class UsageWidgetWindow : public QWidget {
    Q_OBJECT

public:
    using LinkOpener = std::function<void(const Url&)>;

    explicit UsageWidgetWindow(WidgetFamily family, QWidget* parent = nullptr);

    UsageEntryView& view() { return *view_; }
    // Whether the user has placed this family's widget before (kept across runs).
    bool hasSavedPosition() const { return hasSavedPosition_; }
    // Replaces how links are opened (the desktop's URL handler by default).
    void setLinkOpener(LinkOpener opener) { opener_ = std::move(opener); }
    // The window's title, "Usage" in the view's language.
    void retitle();
    // Writes the window's place when the last write of it did not happen (a
    // full disk); the host does it at quit.
    void savePlace();

    // The message saying that the places file is there but cannot be read
    // (then nothing is written to it); none unless it is open.
    static QMessageBox* unreadablePlacesNotice();

signals:
    // The window was closed (its menu's "Close Widget", the window manager).
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    UsageEntryView* view_;
    LinkOpener opener_;
    std::optional<QPoint> pressedAt_;  // global position of a left press
    QPoint windowAtPress_;
    bool dragged_ = false;
    bool hasSavedPosition_ = false;
    bool placeUnsaved_ = false;
};

}  // namespace tolvik
