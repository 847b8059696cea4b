#pragma once

#include <QObject>
#include <vector>

#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Engine/EngineProperty.h"

Q_DECLARE_METATYPE(tolvik::EngineProperty)

namespace tolvik {

class EngineFace;

// Turns the engine's per-property change callbacks into Qt signals, so views
// re-render on signals and never poll the engine. Main thread only; lives no
// longer than the engine it observes.
class EngineBridge final : public QObject {
    Q_OBJECT
public:
    explicit EngineBridge(EngineFace& engine, QObject* parent = nullptr);
    ~EngineBridge() override;

    EngineFace& engine() const { return engine_; }

signals:
    // One observable property of the engine changed.
    void propertyChanged(tolvik::EngineProperty property);
    // An input of the computed menu-bar status changed (read it anew with
    // EngineFace::menuBarStatus).
    void menuBarStatusChanged();

private:
    EngineFace& engine_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace tolvik
