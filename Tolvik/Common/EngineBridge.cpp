/*
 * Observes each listed engine property and relays its changes as a signal, followed by a second
 * signal if the property feeds the menu-bar status.
 */
#include "Tolvik/Common/EngineBridge.h"

#include <algorithm>

#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

EngineBridge::EngineBridge(EngineFace& engine, QObject* parent) : QObject(parent), engine_(engine) {
    qRegisterMetaType<tolvik::EngineProperty>();
    const auto& statusInputs = menuBarStatusInputs();
    for (EngineProperty property : allEngineProperties) {
        const bool statusInput =
            std::find(statusInputs.begin(), statusInputs.end(), property) != statusInputs.end();
        // The loop's values are captured by copy, because the callback can run after the loop has
        // ended.
        subscriptions_.push_back(engine_.observe(property, [this, property, statusInput] {
            emit propertyChanged(property);
            if (statusInput) emit menuBarStatusChanged();
        }));
    }
}

EngineBridge::~EngineBridge() = default;

}  // namespace tolvik
