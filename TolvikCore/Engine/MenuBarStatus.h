#pragma once

#include <cstddef>
#include <functional>

namespace tolvik {

// The facts behind the coloured dot of the tray icon. The core only states them;
// the application decides the colour.
struct MenuBarStatus {
    // Some Build of some Worker is queued or building (muted ones too).
    bool isBuilding = false;
    // A failed Build has not been looked at in the Deployments tab.
    bool hasUnseenFailure = false;
    // A shown usage of an account that is not muted is at 80 % of its quota or more.
    bool hasUsageWarning = false;
    // Some signed-in user must sign in again.
    bool hasCredentialWarning = false;
    // A Build finished since the Deployments tab was last shown.
    bool hasUnseenCompletion = false;

    bool operator==(const MenuBarStatus&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::MenuBarStatus> {
    std::size_t operator()(const tolvik::MenuBarStatus& status) const noexcept;
};
