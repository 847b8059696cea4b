#include "Tolvik/Common/EngineBridge.h"

#include <algorithm>

#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {
constexpr EngineProperty allProperties[] = {
    EngineProperty::users,
    EngineProperty::accounts,
    EngineProperty::currentAccountID,
    EngineProperty::workersByAccount,
    EngineProperty::usageByAccount,
    EngineProperty::usageLoadingByAccount,
    EngineProperty::usageErrorsByAccount,
    EngineProperty::mutedWorkerIDs,
    EngineProperty::mutedAccountIDs,
    EngineProperty::hiddenServices,
    EngineProperty::hiddenUsages,
    EngineProperty::serviceOrder,
    EngineProperty::chosenPlans,
    EngineProperty::paidUntil,
    EngineProperty::notificationsEnabled,
    EngineProperty::unseenFailures,
    EngineProperty::mcpEnabled,
    EngineProperty::mcpPort,
    EngineProperty::mcpToken,
    EngineProperty::raycastEnabled,
    EngineProperty::raycastToken,
    EngineProperty::lastUsed,
    EngineProperty::attention,
};
}  // namespace

EngineBridge::EngineBridge(MonitorEngine& engine, QObject* parent) : QObject(parent), engine_(engine) {
    qRegisterMetaType<tolvik::EngineProperty>();
    const auto& statusInputs = MonitorEngine::menuBarStatusInputs();
    for (EngineProperty property : allProperties) {
        const bool statusInput =
            std::find(statusInputs.begin(), statusInputs.end(), property) != statusInputs.end();
        subscriptions_.push_back(engine_.observe(property, [this, property, statusInput] {
            emit propertyChanged(property);
            if (statusInput) emit menuBarStatusChanged();
        }));
    }
}

EngineBridge::~EngineBridge() = default;

}  // namespace tolvik
