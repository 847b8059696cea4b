#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tolvik/Common/OpenURL.h"
#include "Tolvik/Common/ViewContext.h"

class QTimer;
class QVBoxLayout;
class QVariantAnimation;

namespace tolvik {

class FittedScrollView;
class WorkerRow;

// The Deployments tab: the current account's Workers, newest activity first,
// one foldable row each, in a list at most 420 × scale high. A small progress
// indicator shows until the account's Workers are first loaded, a placeholder
// when it has none. When the router highlights an activity, that Worker's row
// is scrolled to the top of the list, unfolded and the activity marked.
//
// An engine update changes the rows in place, keyed by Worker id: only the
// rows whose Worker changed are redrawn, and rows move only when the order
// changed. Another account replaces the whole list. Times and running Builds
// count up once a second in the rows that are in view.
class DeploymentsView final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, empty, list };

    explicit DeploymentsView(const ViewContext& context, QWidget* parent = nullptr);
    ~DeploymentsView() override;

    // Replaces how dashboard pages are opened, for every row.
    void setOpenURL(OpenURL open);

    State state() const { return state_; }
    // The rows in list order.
    std::vector<WorkerRow*> rows() const;
    WorkerRow* row(const std::string& workerID) const;
    FittedScrollView* scrollView() const { return scroll_; }

    // Reads the engine again (what the bridge's signals trigger).
    void render();
    // The one-second update of the rows in view.
    void tick();

protected:
    // The rows' times tick only while the tab is on screen: a hidden panel
    // must not wake the program every second.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showMessage(State state);
    void buildList(const std::string& accountID);
    void syncRows();
    void applyHighlight();
    void scrollToHighlight();
    std::optional<std::string> highlightFor(const std::string& workerID) const;

    ViewContext context_;
    std::shared_ptr<OpenURL> openURL_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> content_;
    State state_ = State::loading;
    std::string accountID_;
    FittedScrollView* scroll_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::unordered_map<std::string, WorkerRow*> rows_;
    std::vector<WorkerRow*> order_;
    QTimer* ticker_ = nullptr;
    QVariantAnimation* scrollAnimation_ = nullptr;
    bool scrollPending_ = false;
};

}  // namespace tolvik
