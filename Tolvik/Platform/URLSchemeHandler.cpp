#include "Tolvik/Platform/URLSchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <memory>

#include "Tolvik/Display/WholeFile.h"
#include "Tolvik/Platform/DescriptorLimit.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

constexpr int xdgMimeTimeoutMilliseconds = 10'000;

// A path as one argument of a desktop entry's Exec line: quoted when it holds
// anything but plain characters, with the characters the quoting reserves
// escaped.
QString execArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(path.begin(), path.end(), [](QChar c) { return reserved.contains(c); })) return path;
    QString quoted = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The Exec line is itself a string value, whose own escapes come first.
    return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

// Runs `program` with `arguments` and hands its exit code (-1 when it could
// not run) and standard output to `done`, once.
void run(QObject* owner, const QString& program, const QStringList& arguments,
         std::function<void(int, QString)> done) {
    auto* process = new QProcess(owner);
    auto reported = std::make_shared<bool>(false);
    auto report = [process, done, reported](int code) {
        if (*reported) return;
        *reported = true;
        done(code, QString::fromUtf8(process->readAllStandardOutput()));
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, owner, [report](int code, QProcess::ExitStatus status) {
        report(status == QProcess::NormalExit ? code : -1);
    });
    QObject::connect(process, &QProcess::errorOccurred, owner, [report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) report(-1);
    });
    // Started by cloning, which the fork handler of raiseDescriptorLimit
    // misses.
    process->setChildProcessModifier(&restoreDescriptorLimitInChild);
    process->start(program, arguments);
}

// A desktop entry's string value with its escapes (\s, \n, \t, \r, \\) undone.
QString unescapedValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == 's'   ? QChar(' ')
               : next == 'n' ? QChar('\n')
               : next == 't' ? QChar('\t')
               : next == 'r' ? QChar('\r')
                             : next;
    }
    return out;
}

// The absolute path of the program a desktop entry's Exec line names: as
// written when it holds a slash, else looked up on PATH as the desktop
// would; empty when there is no such program.
QString resolvedProgram(const QString& program) {
    if (program.isEmpty()) return {};
    const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !file.isExecutable()) return {};
    return file.canonicalFilePath();
}

}  // namespace

QString URLSchemeHandler::entryProgram(const QByteArray& entry) {
    bool inMainGroup = false;
    for (const QString& raw : QString::fromUtf8(entry).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || !line.startsWith(QStringLiteral("Exec"))) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Exec")) continue;
        const QString exec = unescapedValue(line.mid(equals + 1).trimmed());
        if (!exec.startsWith('"')) return exec.section(' ', 0, 0);
        // A quoted argument: \ escapes the four characters the quoting reserves.
        QString program;
        for (qsizetype i = 1; i < exec.size(); ++i) {
            if (exec[i] == '"') return program;
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        return {};  // never closed
    }
    return {};
}

URLSchemeHandler::URLSchemeHandler(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {}

QByteArray URLSchemeHandler::desktopEntry(const QString& program) {
    QFile file(QStringLiteral(":/app/tolvik.desktop"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("\nExec=tolvik %u\n"),
                 QStringLiteral("\nExec=") + execArgument(program) + QStringLiteral(" %u\n"));
    return text.toUtf8();
}

QString URLSchemeHandler::desktopEntryPath(const QString& desktopID) {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)).filePath(desktopID);
}

void URLSchemeHandler::registerIfMissing() {
    run(this, setup_.xdgMime,
        {QStringLiteral("query"), QStringLiteral("default"),
         QStringLiteral("x-scheme-handler/") + setup_.scheme},
        [this](int code, const QString& output) {
            if (code < 0) {
                logNotice(LogCategory::auth,
                          "xdg-mime is not available, so Tolvik could not check which program opens its "
                          "links (install xdg-utils)");
                finish(false);
                return;
            }
            handlerKnown(output.trimmed());
        });
}

void URLSchemeHandler::handlerKnown(const QString& desktopID) {
    const QString entryPath = desktopID.isEmpty()
                                  ? QString()
                                  : QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopID);
    std::string why = desktopID.isEmpty() ? "the desktop knew no program for them"
                                          : "the desktop entry of their program is gone";
    if (!entryPath.isEmpty()) {
        // A program the user chose for our links is theirs to keep.
        if (desktopID != setup_.desktopID) {
            finish(false);
            return;
        }
        // Our own entry: it must start the Tolvik that runs now, not one of
        // a build folder since moved or deleted (the links would go nowhere)
        // nor another build of it.
        QFile file(entryPath);
        const QString named = file.open(QIODevice::ReadOnly) ? entryProgram(file.readAll()) : QString();
        const QString program = resolvedProgram(named);
        if (!program.isEmpty() && program == QFileInfo(setup_.program).canonicalFilePath()) {
            finish(false);
            return;
        }
        why = named.isEmpty() ? "its entry names no program"
              : program.isEmpty()
                  ? "its entry started " + named.toStdString() + ", which is not there any more"
                  : "its entry started another Tolvik, " + program.toStdString();
    }
    const QByteArray entry = desktopEntry(setup_.program);
    if (entry.isEmpty() || !writeWholeFileLogged(desktopEntryPath(setup_.desktopID), entry, LogCategory::auth,
                                                 "Couldn't write Tolvik's desktop entry")) {
        finish(false);
        return;
    }
    run(this, setup_.xdgMime,
        {QStringLiteral("default"), setup_.desktopID, QStringLiteral("x-scheme-handler/") + setup_.scheme},
        [this, why](int code, const QString&) {
            if (code != 0)
                logError(LogCategory::auth, "xdg-mime could not make Tolvik the handler of its links");
            else
                logNotice(LogCategory::auth,
                          "Tolvik now opens " + setup_.scheme.toStdString() + ":// links (" + why + ")");
            finish(code == 0);
        });
}

void URLSchemeHandler::finish(bool registered) {
    emit finished(registered);
}

void querySchemeHandler(const QString& scheme, QObject* owner, std::function<void(bool)> answer,
                        const QString& xdgMime) {
    run(owner, xdgMime,
        {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme},
        [answer = std::move(answer)](int code, const QString& output) {
            answer(code == 0 && !output.trimmed().isEmpty());
        });
}

}  // namespace tolvik
