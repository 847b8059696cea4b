#pragma once

#include <QString>

namespace tolvik {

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

}  // namespace tolvik
