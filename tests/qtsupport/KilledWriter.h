#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <functional>
#include <optional>

namespace tolvik::testing {

// Where a save is cut short: on entering the system call that sets the new
// file's mode, that flushes it to the disk, or that renames it over the old
// one. (What strace's fault injection does from outside.)
enum class KillAt { fchmod, fsync, rename };

// Runs `write` in a child process that this one traces, and kills the child
// with SIGKILL the moment it enters `at` on a file whose name starts with
// `namePrefix` (a path in canonical form: for fchmod and fsync the file the
// descriptor is open on, for rename the file being renamed). Returns whether
// the child was killed there; false when it ended first or cannot be traced.
// The child runs only `write`, then ends without running anything of the
// parent's.
inline bool killWriterAt(KillAt at, const QString& namePrefix, const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        write();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

    // The text at `address` in the child.
    const auto childText = [child](unsigned long long address) {
        QFile memory(QStringLiteral("/proc/%1/mem").arg(child));
        if (!memory.open(QIODevice::ReadOnly) || !memory.seek(qint64(address))) return QString();
        const QByteArray bytes = memory.read(4096);
        return QFile::decodeName(bytes.left(bytes.indexOf('\0')));
    };
    // A path in canonical form, its file perhaps not there yet.
    const auto canonical = [](const QString& path) {
        const QFileInfo info(path);
        return QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
    };
    const auto concerned = [&](const __ptrace_syscall_info& call) -> bool {
        const auto number = static_cast<long>(call.entry.nr);
        QString name;
        switch (at) {
            case KillAt::fchmod:
            case KillAt::fsync:
                if (number != (at == KillAt::fchmod ? SYS_fchmod : SYS_fsync)) return false;
                name =
                    QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(child).arg(call.entry.args[0]));
                break;
            case KillAt::rename:
#ifdef SYS_rename
                if (number == SYS_rename) {
                    name = childText(call.entry.args[0]);
                    break;
                }
#endif
                if (number != SYS_renameat && number != SYS_renameat2) return false;
                name = childText(call.entry.args[1]);
                break;
        }
        return !name.isEmpty() && canonical(name).startsWith(namePrefix);
    };

    int deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0) break;
        deliver = 0;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) return false;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);  // a signal of the child's own: passed on
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) <= 0) continue;
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || !concerned(call)) continue;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

}  // namespace tolvik::testing
