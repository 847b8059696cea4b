#pragma once

#include <QString>
#include <functional>

class QMessageBox;

namespace tolvik {

class Preferences;

// Opening Tolvik at login is an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop, whose Exec line starts
// this very program (its path quoted for the desktop entry).

// The entry's path.
QString launchAtLoginEntryPath();
// Whether the entry exists (the General settings show it).
bool isLaunchAtLoginEnabled();
// Writes (true) or removes (false) the entry. A failure is logged as
// "Tolvik: couldn't change launch at login: …" and not shown or retried.
void setLaunchAtLogin(bool enabled);

// The Exec value that runs `program` with no arguments: the path as one quoted
// argument, escaped by the desktop entry rules (quoting, then string escapes,
// "%" doubled). Empty for a path with control characters, which no Exec line
// can carry.
QString desktopEntryExecValue(const QString& program);

// The one-time question after the first launch: unless "didAskLaunchAtLogin"
// is set, sets it, then shows "Open Tolvik at login?" with the checkbox
// "Open Tolvik at login" (checked) and "Continue", and passes the checkbox's
// state to `apply` when the box closes. The box is shown without a nested event
// loop: the engine's tasks keep running while it is open. Returns the box (it
// deletes itself on close), or nullptr when the question was asked before.
QMessageBox* askToOpenAtLoginOnce(Preferences& preferences,
                                  std::function<void(bool)> apply = setLaunchAtLogin);

}  // namespace tolvik
