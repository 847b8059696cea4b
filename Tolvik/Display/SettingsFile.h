#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "Tolvik/Display/WholeFile.h"

namespace tolvik {

// A QSettings file (INI, as Qt reads and writes it) read and written whole,
// for the files that Tolvik and the widget program keep their settings in.

// Every key of the file at `path` with its value as QSettings reads it; empty
// when there is no file or it cannot be read.
QVariantMap readSettingsFile(const QString& path, QSettings::Format format = QSettings::IniFormat);

// Replaces the file at `path` with `values`, whole, or leaves it as it was.
// Qt's own writer makes the text, so the file reads as it always has; but in
// Qt 6.4 QSettings::sync() reports success when the last part of that text
// failed to reach the disk, so the text is made in a scratch folder (the
// temporary folder, else one beside `path`), checked, and only then written
// with writeWholeFile.
std::optional<FileWriteError> writeSettingsFile(const QString& path, const QVariantMap& values,
                                                QSettings::Format format = QSettings::IniFormat);

}  // namespace tolvik
