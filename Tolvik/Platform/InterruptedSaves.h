#pragma once

#include <QString>
#include <QStringList>

namespace tolvik {

// Every file Tolvik writes whole (Display/WholeFile.h): its settings at
// `settingsFile`, the autostart entry, the desktop entry that receives its
// links, and the widget data, reload request and shared defaults in the folder
// shared with the widget program.
QStringList filesTolvikWrites(const QString& settingsFile);

// Removes the temporary files that saves of those files left when they were
// cut short (removeInterruptedWrites); Tolvik's launch does it first.
void removeInterruptedSaves(const QString& settingsFile);

}  // namespace tolvik
