#include "Tolvik/Display/SettingsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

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
        for (auto value = values.begin(); value != values.end(); ++value)
            out.setValue(value.key(), value.value());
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

FileReadError readError(int error) {
    return {error, QString::fromLocal8Bit(std::strerror(error))};
}

}  // namespace

QString unreadableFileText(const QString& path, const FileReadError& error,
                           const std::function<QString(const char*)>& translate) {
    QString why;
    switch (error.error) {
        case EACCES:
        case EPERM:
            why = translate("permission denied");
            break;
        case EIO:
            why = translate("input/output error");
            break;
        case EISDIR:
            why = translate("it is a folder");
            break;
        default:
            why = error.description;
    }
    return translate("%1 can't be read: %2; changes will not be saved.")
        .arg(QDir::toNativeSeparators(path), why);
}

SettingsFileContent readSettingsFile(const QString& path, QSettings::Format format) {
    SettingsFileContent content;
    // QSettings reads a file it cannot open as an empty one, and says so only
    // in a status that does not tell why. Read through once first.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No file (or no folder for it) holds nothing to lose.
        if (errno != ENOENT && errno != ENOTDIR) content.unreadable = readError(errno);
        return content;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) content.unreadable = readError(errno);
        break;
    }
    ::close(fd);
    if (content.unreadable) return content;
    const QSettings settings(path, format);
    for (const QString& key : settings.allKeys()) content.values.insert(key, settings.value(key));
    return content;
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
