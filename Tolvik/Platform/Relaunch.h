#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tolvik {

// Starting a new Tolvik in place of this one, so that a language chosen in the
// settings takes effect. The new process is told which process it replaces and
// waits for it to end before it takes over (see SingleInstance::start), so
// there is never a moment with both running or, once this one has quit, with
// neither.

// The argument that names the replaced process: "--replace-instance=<pid>".
QString replaceInstanceArgument(qint64 processID);
// The process id named by such an argument among `arguments`, if any.
std::optional<qint64> replacedInstance(const QStringList& arguments);

struct RelaunchActions {
    // Starts `program` detached; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> start;
    // Ends this process through the normal path (state saved, lock released).
    std::function<void()> quit;
};
// QProcess::startDetached and QCoreApplication::quit.
RelaunchActions systemRelaunchActions();

// Starts this program again with the replace argument and, when that worked,
// asks this process to quit from the event loop (never from inside the
// caller). When it did not work nothing else happens: this instance keeps
// running. Returns whether the new process started.
bool relaunchApplication(const RelaunchActions& actions = systemRelaunchActions());

}  // namespace tolvik
