#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "Tolvik/Display/WholeFile.h"

namespace tolvik {

// A QSettings file (INI, as Qt reads and writes it) read and written whole,
// for the files that Tolvik and the widget program keep their settings in.

// What a settings file holds.
struct SettingsFileContent {
    // Every key with its value as QSettings reads it; empty when there is no
    // file or it cannot be read.
    QVariantMap values;
    // Set when the file is there but cannot be read (no permission, an I/O
    // error, a folder in its place). Its owner then runs on the values it has
    // in memory and never writes the file: writing would put those over
    // whatever the file holds.
    std::optional<FileReadError> unreadable;
};

// What the user is told of a file that is there but cannot be read: "<path>
// can't be read: permission denied; changes will not be saved.", its texts
// through `translate`.
QString unreadableFileText(const QString& path, const FileReadError& error,
                           const std::function<QString(const char*)>& translate);

SettingsFileContent readSettingsFile(const QString& path, QSettings::Format format = QSettings::IniFormat);

// Replaces the file at `path` with `values`, whole, or leaves it as it was
// (also a file that is read-only, see writeWholeFile).
// Qt's own writer makes the text, so the file reads as it always has; but in
// Qt 6.4 QSettings::sync() reports success when the last part of that text
// failed to reach the disk, so the text is made in a scratch folder (the
// temporary folder, else one beside `path`), checked, and only then written
// with writeWholeFile.
std::optional<FileWriteError> writeSettingsFile(const QString& path, const QVariantMap& values,
                                                QSettings::Format format = QSettings::IniFormat);

}  // namespace tolvik
