/*
 * Supplies the build's group name and URL scheme, each converted once and then returned by
 * reference, and creates the group's shared folder.
 */
#include "Tolvik/Display/AppGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

const QString& appGroupIdentifier() {
    static const QString identifier = QString::fromUtf8(buildinfo::appGroup);
    return identifier;
}

const QString& urlScheme() {
    static const QString scheme = [] {
        const QString configured = QString::fromUtf8(buildinfo::urlScheme);
        return configured.isEmpty() ? QStringLiteral("tolvik") : configured;
    }();
    return scheme;
}

std::optional<QString> makeAppGroupContainer() {
    auto path = appGroupContainer(appGroupIdentifier());
    if (!path) return std::nullopt;
    // An existing folder is returned as it is, its permissions untouched.
    if (QFileInfo(*path).isDir()) return path;
    if (!QDir().mkpath(*path)) return std::nullopt;
    // mkpath leaves the mode to the umask, so the new folder is narrowed to its owner.
    QFile::setPermissions(*path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace tolvik
