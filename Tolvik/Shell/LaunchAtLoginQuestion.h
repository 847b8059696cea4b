#pragma once

#include <functional>

#include "Tolvik/Platform/LaunchAtLogin.h"

class QMessageBox;

namespace tolvik {

class Preferences;

// The one-time question after the first launch: unless "didAskLaunchAtLogin"
// is set, sets it, then shows "Open Tolvik at login?" with the checkbox
// "Open Tolvik at login" (unchecked) and "Continue", and passes the checkbox's
// state to `apply` when the box closes. The box is shown without a nested event
// loop: the engine's tasks keep running while it is open. Returns the box (it
// deletes itself on close), or nullptr when the question was asked before or
// the settings cannot keep that it was (a file that cannot be read, or
// written).
QMessageBox* askToOpenAtLoginOnce(Preferences& preferences,
                                  std::function<void(bool)> apply = setLaunchAtLogin);

}  // namespace tolvik
