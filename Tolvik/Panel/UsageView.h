#pragma once

#include <QPointer>
#include <QWidget>

#include "Tolvik/Shell/ViewContext.h"
#include "TolvikCore/Usage/UsageService.h"

class QTimer;
class QVBoxLayout;

namespace tolvik {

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

private:
    void render();

    ViewContext context_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    QTimer* pauseEnd_ = nullptr;
    std::vector<UsageService> shown_;
};

}  // namespace tolvik
