#include "Tolvik/BuildLog/BuildLogWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "Tolvik/BuildLog/BuildLogView.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/Workers/BuildLogFollower.h"

namespace tolvik {

namespace {

// How far a cascaded window sits right of and below the one it follows.
constexpr int cascadeOffset = 22;
// How much of a cascaded window stays on the screen at least.
constexpr int minimumOnScreen = 120;

BuildLogView* viewOf(QWidget* window) {
    return window ? window->findChild<BuildLogView*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

BuildLogWindows::BuildLogWindows(EngineFace& engine, Executor& executor, const EngineClock& clock,
                                 QObject* parent)
    : QObject(parent), engine_(engine), executor_(executor), clock_(clock) {}

BuildLogWindows::~BuildLogWindows() {
    for (auto& [id, window] : windows_) {
        window->removeEventFilter(this);
        delete window;
    }
}

QWidget* BuildLogWindows::window(const std::string& buildID) const {
    auto it = windows_.find(buildID);
    return it == windows_.end() ? nullptr : it->second;
}

QString BuildLogWindows::title(const BuildLogFollower& follower) {
    QStringList parts;
    parts << shownText(toQString(follower.worker().name));
    if (follower.build().branch) parts << shownText(toQString(*follower.build().branch));
    parts << tolvik::title(follower.build().status);
    return joinedPieces(parts);
}

void BuildLogWindows::show(const std::string& buildID, const std::string& workerID) {
    if (QWidget* open = window(buildID)) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto found = engine_.build(buildID, workerID);
    if (!found) return;

    auto follower = std::make_unique<BuildLogFollower>(found->build, found->worker, engine_);
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new BuildLogView(std::move(follower), executor_, clock_, window);
    view->setOpenURL([this](const QUrl& url) { open_(url); });
    layout->addWidget(view);
    window->resize(windowWidth, windowHeight);
    window->installEventFilter(this);

    QWidget* from = nullptr;
    for (const auto& [id, other] : windows_) {
        if (other->isVisible() && !other->isMinimized()) {
            from = other;
            break;
        }
    }
    QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, windowWidth, windowHeight);
    if (from) {
        QPoint topLeft = from->frameGeometry().topLeft() + QPoint(cascadeOffset, cascadeOffset);
        // Back to the screen's corner once the title bar would leave the
        // screen (the window itself may run over the edge, as cascades do).
        if (!available.adjusted(0, 0, -minimumOnScreen, -minimumOnScreen).contains(topLeft))
            topLeft = available.topLeft();
        window->move(topLeft);
    } else {
        window->move(available.center() - QPoint(windowWidth / 2, windowHeight / 2));
    }

    windows_[buildID] = window;
    trackTitle(window, view);
    window->show();
    window->raise();
    window->activateWindow();
}

void BuildLogWindows::trackTitle(QWidget* window, BuildLogView* view) {
    window->setWindowTitle(title(view->follower()));
    // The view goes with the window's content; a hidden window stops following.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(view, &BuildLogView::buildChanged, window, [window, view, connection] {
        if (!window->isVisible()) {
            QObject::disconnect(*connection);
            return;
        }
        window->setWindowTitle(title(view->follower()));
    });
}

bool BuildLogWindows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto* closing = static_cast<QWidget*>(watched);
        // Only a close that goes through: another filter may have refused it.
        if (event->isAccepted()) windowWillClose(closing);
    }
    return QObject::eventFilter(watched, event);
}

void BuildLogWindows::windowWillClose(QWidget* closing) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->second != closing) continue;
        // The view takes the follow task and the follower with it now; the
        // window itself goes once its close has been handled.
        delete viewOf(closing);
        closing->removeEventFilter(this);
        closing->deleteLater();
        windows_.erase(it);
        return;
    }
}

}  // namespace tolvik
