#include "Tolvik/Display/AppGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

const QString& appGroupIdentifier() {
    static const QString identifier = [] {
        const QString configured = QString::fromUtf8(buildinfo::appGroup);
        // A name that would leave the data home, or name it, is no group.
        if (configured.isEmpty() || configured == "." || configured == ".." || configured.contains('/') ||
            configured.contains(QChar(0)))
            return QString();
        return configured;
    }();
    return identifier;
}

const QString& urlScheme() {
    static const QString scheme = [] {
        const QString configured = QString::fromUtf8(buildinfo::urlScheme);
        return configured.isEmpty() ? QStringLiteral("tolvik") : configured;
    }();
    return scheme;
}

std::optional<QString> appGroupContainer() {
    if (appGroupIdentifier().isEmpty()) return std::nullopt;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) return std::nullopt;
    const QString path = QDir(dataHome).filePath(appGroupIdentifier());
    if (QFileInfo(path).isDir()) return path;
    if (!QDir().mkpath(path)) return std::nullopt;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

std::optional<QString> widgetDataFilePath() {
    auto container = appGroupContainer();
    if (!container) return std::nullopt;
    return QDir(*container).filePath(QString::fromLatin1(widgetDataFileName));
}

std::optional<QString> readSharedLanguage() {
    auto container = appGroupContainer();
    if (!container) return std::nullopt;
    QSettings defaults(QDir(*container).filePath(QString::fromLatin1(sharedDefaultsFileName)),
                       QSettings::IniFormat);
    const QString language = defaults.value(QString::fromLatin1(sharedLanguageKey)).toString();
    if (language.isEmpty()) return std::nullopt;
    return language;
}

}  // namespace tolvik
