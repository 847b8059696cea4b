/*
 * Builds the settings window and keeps three things in step: the sidebar row, the selected tab and
 * the pane on display. The tab in selection_ is the centre: a sidebar click or present() sets it,
 * and its tabChanged signal makes showPane() highlight the row and swap the pane. The footer
 * follows the updater, which may be absent, and is refreshed when the pane changes, when the
 * window is shown and when the updater reports a change.
 */
#include "Tolvik/Settings/SettingsWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Settings/SettingsPanes.h"
#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

SettingsWindow::SettingsWindow(ViewContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(context) {
    setFixedSize(contentWidth, contentHeight);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebarColumn = new QWidget(this);
    sidebarColumn->setFixedWidth(sidebarWidth);
    sidebarColumn->setAutoFillBackground(true);
    QPalette sidebarPalette = sidebarColumn->palette();
    // Divides the brightness by 1.04, to about 96 percent, so the column stands out slightly from
    // the window.
    sidebarPalette.setColor(QPalette::Window, sidebarPalette.color(QPalette::Window).darker(104));
    sidebarColumn->setPalette(sidebarPalette);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(8, 12, 8, 0);
    sidebar_ = new QListWidget(sidebarColumn);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setAccessibleName(qtr("Settings"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the column's shade show through behind the rows.
    sidebar_->viewport()->setAutoFillBackground(false);
    sidebar_->setSpacing(1);
    // Rows must stand in the numeric order of SettingsTab: selecting a tab later uses its number
    // as the row index, and item() gives null for a row that does not exist.
    for (SettingsTab tab : allSettingsTabs) {
        auto* item = new QListWidgetItem(withSelectedVariant(symbolIcon(settingsTabSymbol(tab))),
                                         settingsTabTitle(tab), sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(tab));
        item->setSizeHint(QSize(0, 30));
    }
    sidebarLayout->addWidget(sidebar_, 1);

    // Version footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 4, 14);
    footer->setSpacing(4);
    auto* version = new QLabel(qtr("Version %s", {QString::fromUtf8(buildinfo::version)}), sidebarColumn);
    QFont caption = version->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    version->setFont(caption);
    setSecondaryTextColor(version);
    footer->addWidget(version);
    footer->addStretch();
    checkForUpdates_ = new QToolButton(sidebarColumn);
    checkForUpdates_->setText(qtr("Check for Updates…"));
    checkForUpdates_->setFont(caption);
    checkForUpdates_->setAutoRaise(true);
    footer->addWidget(checkForUpdates_);
    sidebarLayout->addLayout(footer);
    layout->addWidget(sidebarColumn);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setForegroundRole(QPalette::Mid);
    layout->addWidget(separator);

    auto* content = new QWidget(this);
    paneHost_ = new QVBoxLayout(content);
    paneHost_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 1);

    // The sidebar always keeps one pane selected: a click on empty space or a
    // keyboard deselection puts the current tab back.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = sidebar_->selectedItems();
        if (selected.isEmpty()) {
            // Selecting the row emits this signal again; the nested run finds a selected item and
            // passes on the tab already set.
            sidebar_->item(static_cast<int>(selection_.tab()))->setSelected(true);
            return;
        }
        if (auto tab = settingsTabFromRaw(selected.front()->data(Qt::UserRole).toInt()))
            selection_.setTab(*tab);
    });
    connect(&selection_, &SettingsSelection::tabChanged, this, [this](SettingsTab tab) {
        showPane(tab);
        // The title follows one event-loop turn after the selection.
        QTimer::singleShot(0, this, [this] { setWindowTitle(settingsTabTitle(selection_.tab())); });
    });
    connect(checkForUpdates_, &QToolButton::clicked, this, [this] {
        if (context_.updater) context_.updater->checkForUpdates();
    });
    if (context_.updater)
        connect(context_.updater, &Updater::canCheckForUpdatesChanged, this, &SettingsWindow::updateFooter);

    // The initial tab was set before the handlers were connected, so the first pane and title are
    // set directly.
    showPane(selection_.tab());
    setWindowTitle(settingsTabTitle(selection_.tab()));
    updateFooter();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // With 1920 by 1040 free at the origin, the centre (959, 519) minus the window's own (359,
        // 269) puts its corner at (600, 250).
        move(available.center() - rect().center());
    }
}

void SettingsWindow::showPane(SettingsTab tab) {
    {
        // The change may come from present() rather than a click, so the row is set here too.
        // Unblocked, that would run the selection handler and call setTab() again.
        QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(tab));
        sidebar_->item(static_cast<int>(tab))->setSelected(true);
    }
    // Null on the first call. The old pane leaves the layout at once but is deleted later, which
    // lets a handler of its own that led here finish.
    if (pane_) {
        paneHost_->removeWidget(pane_);
        pane_->deleteLater();
    }
    pane_ = makeSettingsPane(tab, context_, this);
    paneHost_->addWidget(pane_);
    updateFooter();
}

void SettingsWindow::updateFooter() {
    // Without an updater the button is disabled and has no tooltip.
    checkForUpdates_->setEnabled(context_.updater && context_.updater->canCheckForUpdates());
    // A disabled button says why.
    checkForUpdates_->setToolTip(context_.updater ? context_.updater->unavailableReason() : QString());
}

void SettingsWindow::showEvent(QShowEvent* event) {
    updateFooter();
    QWidget::showEvent(event);
}

void SettingsWindow::present(std::optional<SettingsTab> tab) {
    // Set before the window is shown, so the requested pane is already in place when it appears.
    if (tab) selection_.setTab(*tab);
    show();
    // show() leaves a minimized window minimized, so it has to be restored explicitly.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

}  // namespace tolvik
