#pragma once

#include <map>
#include <memory>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik::testing {

// Counts the change notifications of every observable engine property from its
// construction on.
class PropertyChangeCounter {
public:
    explicit PropertyChangeCounter(MonitorEngine& engine) : counts_(std::make_shared<Counts>()) {
        for (const EngineProperty property : allEngineProperties) {
            subscriptions_.push_back(
                engine.observe(property, [counts = counts_, property] { ++(*counts)[property]; }));
        }
    }

    int count(EngineProperty property) const {
        auto it = counts_->find(property);
        return it == counts_->end() ? 0 : it->second;
    }
    // Every property that was told at least once, with its count.
    std::map<EngineProperty, int> all() const { return *counts_; }
    void reset() { counts_->clear(); }

private:
    using Counts = std::map<EngineProperty, int>;
    std::shared_ptr<Counts> counts_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace tolvik::testing
