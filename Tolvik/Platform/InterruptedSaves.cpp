/*
 * Collects the paths of the files that are saved whole and passes them to the cleanup of leftover
 * temporary files, so only the files listed here are covered.
 */
#include "Tolvik/Platform/InterruptedSaves.h"

#include <QDir>

#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/LaunchAtLogin.h"
#include "Tolvik/Platform/URLSchemeHandler.h"
#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

QStringList filesTolvikWrites(const QString& settingsFile) {
    QStringList files{
        settingsFile, launchAtLoginEntryPath(),
        URLSchemeHandler::desktopEntryPath(QString::fromUtf8(buildinfo::appID) + QStringLiteral(".desktop"))};
    // Without a container for the app group, the list ends with the three paths above and the
    // shared files are skipped without an error.
    if (auto container = appGroupContainer(appGroupIdentifier())) {
        const QDir shared(*container);
        for (const char* name : {app_group::widgetDataFileName, app_group::widgetReloadFileName,
                                 app_group::sharedDefaultsFileName})
            files << shared.filePath(QString::fromLatin1(name));
    }
    return files;
}

void removeInterruptedSaves(const QString& settingsFile) {
    removeInterruptedWrites(filesTolvikWrites(settingsFile));
}

}  // namespace tolvik
