#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>
#include <string_view>

namespace tolvik {

// Why a file could not be written. `readOnly` when the folder or the file
// refuses writing at all (a read-only mount, no permission); otherwise the
// disk is full, over quota, or failing.
struct FileWriteError {
    QString description;
    bool readOnly = false;
};

// Makes `bytes` the whole new content of the file at `path` (of the file a
// symbolic link there points to), or leaves its old content: the bytes go to
// a temporary file beside it, every write checked, then fsync and close
// checked too, because a full disk or a quota can refuse data at any of them
// and Qt's QSaveFile ignores some (in Qt 6.4 a buffered flush that failed and
// every fsync). Only then does the temporary file replace the old one in one
// rename, so a reader sees the old file or the new one, whole. A file that
// holds `bytes` already is left alone. Missing folders above it are made. A
// replaced file keeps its permissions; a new one gets 0666 less the umask.
// On failure the temporary file is gone.
std::optional<FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes);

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

signals:
    // The first failure of `path` since it was last written.
    void failing(const QString& path, bool readOnly);

private:
    QStringList failingPaths_;
};

// Writes like writeWholeFile and reports through FileWriteFailures: a full disk
// is retried at every change, and neither the log nor the user should hear
// the same thing meanwhile.
bool writeWholeFileLogged(const QString& path, const QByteArray& bytes, std::string_view category,
                          std::string_view what);

}  // namespace tolvik
