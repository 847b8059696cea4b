/*
 * Works out shared folder paths from the environment at each call, without touching the disk: with
 * HOME=/home/u, no XDG_DATA_HOME and group "g", the result is /home/u/.local/share/g.
 */
#include "Tolvik/Display/AppGroupContainer.h"

#include <QDir>

namespace tolvik {

std::optional<QString> appGroupBaseFolder() {
    // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)) return QDir::cleanPath(dataHome);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) return std::nullopt;
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

std::optional<QString> appGroupContainer(const QString& groupIdentifier) {
    // The identifier becomes one path component: a slash or ".." would lead outside the group's
    // own folder, and "." would name the base itself.
    if (groupIdentifier.isEmpty() || groupIdentifier == QStringLiteral(".") ||
        groupIdentifier == QStringLiteral("..") || groupIdentifier.contains(QLatin1Char('/')) ||
        groupIdentifier.contains(QChar(0)))
        return std::nullopt;
    auto base = appGroupBaseFolder();
    if (!base) return std::nullopt;
    return *base + QLatin1Char('/') + groupIdentifier;
}

}  // namespace tolvik
