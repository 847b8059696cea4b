#include "Tolvik/Platform/URLSchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <memory>

#include "Tolvik/Display/WholeFile.h"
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
    process->start(program, arguments);
}

}  // namespace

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
    if (!desktopID.isEmpty() &&
        !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopID).isEmpty()) {
        finish(false);
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QByteArray entry = desktopEntry(setup_.program);
    if (entry.isEmpty() || !writeWholeFileLogged(QDir(folder).filePath(setup_.desktopID), entry,
                                                 LogCategory::auth, "Couldn't write Tolvik's desktop entry")) {
        finish(false);
        return;
    }
    run(this, setup_.xdgMime,
        {QStringLiteral("default"), setup_.desktopID, QStringLiteral("x-scheme-handler/") + setup_.scheme},
        [this](int code, const QString&) {
            if (code != 0)
                logError(LogCategory::auth, "xdg-mime could not make Tolvik the handler of its links");
            else
                logNotice(LogCategory::auth, "Tolvik now opens " + setup_.scheme.toStdString() +
                                                 ":// links (the desktop knew no program for them)");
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
