#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QProcess;

namespace tolvik {

// Makes the running program the handler of the application's URL scheme for
// this user when the desktop knows none, or when the handler is the
// application's own desktop entry and starts some other program: the
// browser's return from a sign-in and the widget's links arrive as tolvik://
// URLs, and without a handler they go nowhere. A program run from its build
// folder (`make run`) is in that state until it is installed, and its entry
// goes stale once that folder is moved or deleted. Registering writes the
// application's desktop entry, with this program in its Exec line, into the
// user's XDG data folder (applications/<app id>.desktop) and makes it the
// scheme's default with `xdg-mime default`. A handler of another program,
// which the user chose, is left alone.
//
// Runs xdg-mime as child processes; never blocks. Main thread only.
class URLSchemeHandler final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString scheme;     // "tolvik"
        QString desktopID;  // "app.tolvik.Tolvik.desktop"
        QString program;    // the absolute path of the running program
        QString xdgMime = QStringLiteral("xdg-mime");
    };

    explicit URLSchemeHandler(Setup setup, QObject* parent = nullptr);

    // Asks the desktop for the scheme's handler and registers this program
    // when there is none, one whose desktop entry no longer exists, or our
    // own entry starting a program that is missing or is not this one.
    void registerIfMissing();

    // The application's desktop entry with `program` in its Exec line, quoted
    // as desktop entries require.
    static QByteArray desktopEntry(const QString& program);
    // The program that the Exec line of desktop entry `entry` starts, as
    // written there (unquoted); empty when it has none.
    static QString entryProgram(const QByteArray& entry);
    // Where registering writes the desktop entry of `desktopID`.
    static QString desktopEntryPath(const QString& desktopID);

signals:
    // The check ended: `registered` tells whether this program became the handler.
    void finished(bool registered);

private:
    void handlerKnown(const QString& desktopID);
    void finish(bool registered);

    Setup setup_;
};

// Asks the desktop's MIME database whether some program opens links of
// `scheme`, and hands the answer to `answer` once: false when none does or
// the question cannot be asked (no xdg-mime). Runs xdg-mime as a child process
// of `owner`; never blocks. Main thread only.
void querySchemeHandler(const QString& scheme, QObject* owner, std::function<void(bool)> answer,
                        const QString& xdgMime = QStringLiteral("xdg-mime"));

}  // namespace tolvik
