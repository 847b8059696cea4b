#include "Tolvik/Display/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tolvik {

namespace {

// The text Qt's writer makes of `values`, or nothing when it could not be
// written whole in `folder`.
std::optional<QByteArray> settingsText(const QVariantMap& values, QSettings::Format format,
                                       const QString& folder) {
    if (values.isEmpty()) return QByteArray();
    const QTemporaryDir scratch(folder + QStringLiteral("/.tolvik-settings-XXXXXX"));
    if (!scratch.isValid()) return std::nullopt;
    const QString written = scratch.filePath(QStringLiteral("written"));
    const QString check = scratch.filePath(QStringLiteral("check"));
    QStringList keys;
    {
        QSettings out(written, format);
        for (auto value = values.begin(); value != values.end(); ++value) out.setValue(value.key(), value.value());
        out.sync();
        if (out.status() != QSettings::NoError) return std::nullopt;
        keys = out.allKeys();
    }
    // QSettings keeps what it meant to write in a cache of its own, by path:
    // the text is read back under another name.
    if (!QFile::rename(written, check)) return std::nullopt;
    QFile file(check);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll();
    // What failed to reach the disk is always the end of the text. Every
    // line ends with a line break and the last one holds a key, so an end
    // that is missing shows as a last line without its break, or as lines
    // gone and a key with them.
    if (!text.endsWith('\n')) return std::nullopt;
    QStringList readBack = QSettings(check, format).allKeys();
    keys.sort();
    readBack.sort();
    if (readBack != keys) return std::nullopt;
    return text;
}

}  // namespace

QVariantMap readSettingsFile(const QString& path, QSettings::Format format) {
    QVariantMap values;
    const QSettings settings(path, format);
    for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
    return values;
}

std::optional<FileWriteError> writeSettingsFile(const QString& path, const QVariantMap& values,
                                                QSettings::Format format) {
    auto text = settingsText(values, format, QDir::tempPath());
    const QString folder = QFileInfo(path).absolutePath();
    // A temporary folder that is full or missing should not keep the
    // settings from their own folder.
    if (!text && QDir().mkpath(folder)) text = settingsText(values, format, folder);
    if (!text) {
        const bool readOnly = !QFileInfo(folder).isWritable();
        return FileWriteError{QStringLiteral("cannot write ") + path +
                                  (readOnly ? QStringLiteral(": its folder is read-only")
                                            : QStringLiteral(": there was no room to prepare its text")),
                              readOnly};
    }
    return writeWholeFile(path, *text);
}

}  // namespace tolvik
