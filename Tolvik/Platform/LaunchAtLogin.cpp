/*
 * Keeps the launch-at-login setting entirely in whether one desktop file exists, so nothing is
 * cached and each query looks at the disk. Switching on quotes the running program's path, then
 * writes the whole file again even if it is already there; switching off deletes it.
 */
#include "Tolvik/Platform/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "Tolvik/Display/WholeFile.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

void logFailure(const QString& description) {
    logError(LogCategory::engine, "Tolvik: couldn't change launch at login: " + description.toStdString());
}

}  // namespace

QString launchAtLoginEntryPath() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + QString::fromUtf8(buildinfo::appID) +
                                 QStringLiteral(".desktop"));
}

bool isLaunchAtLoginEnabled() {
    return QFile::exists(launchAtLoginEntryPath());
}

QString desktopEntryExecValue(const QString& program) {
    QString quoted;
    for (QChar c : program) {
        // An empty result can only mean refusal, since even an empty path yields two quotes;
        // setLaunchAtLogin relies on this.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
        // Inside a quoted argument these four are escaped with a backslash…
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    QString value = QStringLiteral("\"");
    // This must be a second pass, so that the backslashes added above are doubled too: a$b becomes
    // a\$b, then a\\$b, and a single backslash ends up as four.
    for (QChar c : quoted) {
        // …and the string rules then double every backslash, and "%" starts a
        // field code unless doubled.
        if (c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    value += '"';
    return value;
}

void setLaunchAtLogin(bool enabled) {
    const QString path = launchAtLoginEntryPath();
    if (!enabled) {
        QFile entry(path);
        // An entry that is already gone counts as switched off and logs nothing.
        if (entry.exists() && !entry.remove()) logFailure(entry.errorString());
        return;
    }
    const QString exec = desktopEntryExecValue(QCoreApplication::applicationFilePath());
    if (exec.isEmpty()) {
        logFailure(QStringLiteral("the program's path cannot be written into a desktop entry"));
        return;
    }
    // Both values go into one arg call because chained calls would also replace a %1 or %2 that
    // came from the path.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tolvik\n"
                             "Exec=%1\n"
                             "Icon=%2\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec, QString::fromUtf8(buildinfo::appID));
    writeWholeFileLogged(path, text.toUtf8(), LogCategory::engine, "Tolvik: couldn't change launch at login");
}

}  // namespace tolvik
