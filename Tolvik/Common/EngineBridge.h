#pragma once

#include <QObject>
#include <vector>

#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Engine/EngineProperty.h"

Q_DECLARE_METATYPE(tolvik::EngineProperty)

namespace tolvik {

class MonitorEngine;

// Turns the engine's per-property change callbacks into Qt signals, so views
// re-render on signals and never poll the engine. Main thread only; lives no
// longer than the engine it observes.
class EngineBridge final : public QObject {
    Q_OBJECT
public:
    explicit EngineBridge(MonitorEngine& engine, QObject* parent = nullptr);
    ~EngineBridge() override;

    MonitorEngine& engine() const { return engine_; }

signals:
    // One observable property of the engine changed.
    void propertyChanged(tolvik::EngineProperty property);
    // An input of the computed menu-bar status changed (read it anew with
    // MonitorEngine::menuBarStatus).
    void menuBarStatusChanged();

private:
    MonitorEngine& engine_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace tolvik
