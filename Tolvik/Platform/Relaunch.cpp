/*
 * Starts a second copy of the running program with this process's id in an argument, then queues
 * this process's quit. The new process reads the id back with replacedInstance(). Both steps are
 * passed in as functions, so a caller can substitute its own.
 */
#include "Tolvik/Platform/Relaunch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {
const QString replacePrefix = QStringLiteral("--replace-instance=");
}  // namespace

QString replaceInstanceArgument(qint64 processID) {
    return replacePrefix + QString::number(processID);
}

std::optional<qint64> replacedInstance(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (!argument.startsWith(replacePrefix)) continue;
        bool ok = false;
        const qint64 id = argument.mid(replacePrefix.size()).toLongLong(&ok);
        // A value that isn't a positive number is skipped and the search goes on:
        // "--replace-instance=x" followed by "--replace-instance=42" gives 42.
        if (ok && id > 0) return id;
    }
    return std::nullopt;
}

RelaunchActions systemRelaunchActions() {
    return {
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        },
        [] { QCoreApplication::quit(); },
    };
}

bool relaunchApplication(const RelaunchActions& actions) {
    const QString program = QCoreApplication::applicationFilePath();
    if (!actions.start(program, {replaceInstanceArgument(QCoreApplication::applicationPid())})) {
        logNotice(LogCategory::engine, "Couldn't start a new Tolvik; this one keeps running.");
        return false;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), actions.quit, Qt::QueuedConnection);
    return true;
}

}  // namespace tolvik
