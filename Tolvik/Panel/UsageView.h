#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "Tolvik/Common/ViewContext.h"
#include "TolvikCore/Usage/UsageService.h"

class QTimer;
class QVBoxLayout;

namespace tolvik {

class FittedScrollView;
class UsageSection;

// Whether a service's section is collapsed (shared by every account and
// popover showing; a new service starts expanded).
QString usageSectionCollapsedKey(UsageService service);

// The Usage tab: the current account's usage by service in the user's order,
// each section collapsible, with loading, failure and never-read states.
class UsageView final : public QWidget {
    Q_OBJECT
public:
    explicit UsageView(const ViewContext& context, QWidget* parent = nullptr);

    // The shown sections' services, in order (empty while loading or when all
    // are hidden).
    std::vector<UsageService> shownServices() const { return shown_; }
    void toggleCollapsed(UsageService service);
    // A shown service's section, kept from one change of the engine to the next.
    QWidget* section(UsageService service) const;
    // Runs until the engine's usage pause ends.
    const QTimer* pauseEndTimer() const { return pauseEnd_; }

private:
    void render();
    void showWaiting();
    void makeList();

    ViewContext context_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* waiting_ = nullptr;
    FittedScrollView* scroll_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    std::map<UsageService, UsageSection*> sections_;
    QTimer* pauseEnd_ = nullptr;
    std::vector<UsageService> shown_;
};

}  // namespace tolvik
