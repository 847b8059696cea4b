#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <string_view>

namespace tolvik {

// Why a file that is there could not be read.
struct FileReadError {
    int error = 0;        // errno: EACCES, EIO, EISDIR…
    QString description;  // the system's words for it
};

// Why a file could not be written. `readOnly` when the folder or the file
// refuses writing at all (a read-only mount, no permission), and
// `readOnlyFile` too when it is the file itself; otherwise the disk is full,
// over quota, or failing.
struct FileWriteError {
    QString description;
    bool readOnly = false;
    bool readOnlyFile = false;
};

// Makes `bytes` the whole new content of the file at `path` (of the file a
// symbolic link there points to), or leaves its old content: the bytes go to
// a temporary file beside it, every write checked, then fsync and close
// checked too, because a full disk or a quota can refuse data at any of them
// and Qt's QSaveFile ignores some (in Qt 6.4 a buffered flush that failed and
// every fsync). Only then does the temporary file replace the old one in one
// rename, so a reader sees the old file or the new one, whole. A file that
// holds `bytes` already is left alone, and so is a file that is read-only
// (no write permission for anyone, or none for this process). Missing folders
// above it are made. A replaced file keeps its permissions; a new one gets
// 0666 less the umask.
// On failure the temporary file is gone.
std::optional<FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes);

// Removes what writeWholeFile left of each of `paths` when it was stopped
// between making its temporary file and the rename (a kill, a crash, a power
// cut): the regular files beside the target (the file a link points to)
// whose names are the target's own temporary names, ".<name>.<random>".
// Nothing else there is touched. For a program's start, before it writes.
void removeInterruptedWrites(const QStringList& paths);

// Hears of every file that the writers below could not write: Tolvik tells
// the user once. Main thread only.
class FileWriteFailures final : public QObject {
    Q_OBJECT
public:
    static FileWriteFailures& instance();

    // Remembers whether writing `path` worked. The first failure since the
    // path was last written is logged at error level in `category` as
    // "<what>: <error>" and told through `failing`; a success after failures
    // is logged at info level. Returns whether it worked.
    bool report(const QString& path, const std::optional<FileWriteError>& error, std::string_view category,
                std::string_view what);
    // A file that is there but could not be read, so it is not written
    // either: logged at error level in `category` as "<what>: <path> can't
    // be read: <error>" and told through `unreadable`, once per path.
    void reportUnreadable(const QString& path, const FileReadError& error, std::string_view category,
                          std::string_view what);
    // The failure that began the spell of `path`; none while it is written.
    std::optional<FileWriteError> error(const QString& path) const;
    // The paths whose last write failed, in order of their names.
    QStringList failingPaths() const;

signals:
    // The first failure of `path` since it was last written.
    void failing(const QString& path, bool readOnly);
    // `path` was written after a failure: its spell is over.
    void written(const QString& path);
    void unreadable(const QString& path, const tolvik::FileReadError& error);

private:
    std::map<QString, FileWriteError> failing_;
    QStringList unreadable_;
};

// Writes like writeWholeFile and reports through FileWriteFailures: a full disk
// is retried at every change, and neither the log nor the user should hear
// the same thing meanwhile.
bool writeWholeFileLogged(const QString& path, const QByteArray& bytes, std::string_view category,
                          std::string_view what);

}  // namespace tolvik
