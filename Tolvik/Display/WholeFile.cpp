#include "Tolvik/Display/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

FileWriteError errorFrom(int error, const QString& doing) {
    return {doing + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)),
            error == EROFS || error == EACCES || error == EPERM};
}

// Where the bytes go: a symbolic link is followed to its target, as far as it
// goes, so a settings file linked from elsewhere stays a link.
QString finalPath(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == 64) return QFileInfo(path).absoluteFilePath();  // a loop
        info.setFile(info.symLinkTarget());
    }
    return info.absoluteFilePath();
}

bool holdsAlready(const QString& path, const struct stat& existing, const QByteArray& bytes) {
    if (!S_ISREG(existing.st_mode) || existing.st_size != bytes.size()) return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

// The temporary files of `target` are named ".<name>.<random>", the random
// part a 32-bit number in base 36: at most seven digits and small letters.
constexpr int temporarySuffixDigits = 7;

QString temporaryPrefix(const QFileInfo& target) {
    return QStringLiteral(".") + target.fileName() + QLatin1Char('.');
}

bool isTemporarySuffix(QStringView suffix) {
    if (suffix.isEmpty() || suffix.size() > temporarySuffixDigits) return false;
    return std::all_of(suffix.begin(), suffix.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'); });
}

// Creates a new file beside `target` that nobody else has opened.
int openTemporary(const QString& target, QByteArray& temporary) {
    const QFileInfo info(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + temporaryPrefix(info) +
                                      QString::number(QRandomGenerator::global()->generate(), 36));
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// 0, or the error that stopped the bytes.
int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return ENOSPC;
        data += written;
        left -= written;
    }
    // The disk may only now find it has no room for them (delayed allocation,
    // a network file system's quota).
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot sync has nothing more to report.
        if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS) break;
        return errno;
    }
    return 0;
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename lasting through a crash is a bonus, not a condition
    ::close(fd);
}

}  // namespace

std::optional<FileWriteError> writeWholeFile(const QString& path, const QByteArray& bytes) {
    const QString target = finalPath(path);
    const QString folder = QFileInfo(target).absolutePath();
    errno = 0;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return errorFrom(errno ? errno : EIO, QStringLiteral("cannot make the folder ") + folder);

    const QByteArray targetName = QFile::encodeName(target);
    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    if (exists && holdsAlready(target, existing, bytes)) return std::nullopt;
    // The rename needs only the folder to be writable; a file its owner made
    // read-only (or one of another user's) keeps what it holds, as writing
    // into it would.
    if (exists && S_ISREG(existing.st_mode) &&
        ((existing.st_mode & 0222) == 0 || ::access(targetName.constData(), W_OK) != 0)) {
        FileWriteError error =
            errorFrom(EACCES, QStringLiteral("cannot replace the read-only file ") + target);
        error.readOnlyFile = true;
        return error;
    }

    QByteArray temporary;
    const int fd = openTemporary(target, temporary);
    if (fd < 0) return errorFrom(errno, QStringLiteral("cannot create a file in ") + folder);
    if (exists) ::fchmod(fd, existing.st_mode & 07777);
    int error = writeAll(fd, bytes);
    // Some file systems report a failed write-back only here.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.constData(), targetName.constData()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return errorFrom(error, QStringLiteral("cannot write ") + target);
    }
    syncFolder(folder);
    return std::nullopt;
}

void removeInterruptedWrites(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo target(finalPath(path));
        const QString prefix = temporaryPrefix(target);
        const QDir folder(target.absolutePath());
        // Hidden entries whose names begin like the target's temporary files;
        // symbolic links and folders are not files this writer made.
        const QFileInfoList found =
            folder.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : found) {
            if (entry.isSymLink() || !isTemporarySuffix(QStringView(entry.fileName()).mid(prefix.size())))
                continue;
            if (QFile::remove(entry.absoluteFilePath()))
                logNotice(LogCategory::engine,
                          "Removed " + entry.absoluteFilePath().toStdString() + ", left by a save cut short");
        }
    }
}

FileWriteFailures& FileWriteFailures::instance() {
    static FileWriteFailures failures;
    return failures;
}

bool FileWriteFailures::report(const QString& path, const std::optional<FileWriteError>& error,
                               std::string_view category, std::string_view what) {
    if (!error) {
        if (failing_.erase(path) == 0) return true;
        logInfo(category, std::string(what) + ": written again after an earlier failure");
        emit written(path);
        return true;
    }
    if (failing_.contains(path)) return false;
    failing_.insert_or_assign(path, *error);
    logError(category, std::string(what) + ": " + error->description.toStdString());
    emit failing(path, error->readOnly);
    return false;
}

void FileWriteFailures::reportUnreadable(const QString& path, const FileReadError& error,
                                         std::string_view category, std::string_view what) {
    if (unreadable_.contains(path)) return;
    unreadable_.append(path);
    logError(category, std::string(what) + ": " + path.toStdString() +
                           " can't be read: " + error.description.toStdString());
    emit unreadable(path, error);
}

std::optional<FileWriteError> FileWriteFailures::error(const QString& path) const {
    auto found = failing_.find(path);
    if (found == failing_.end()) return std::nullopt;
    return found->second;
}

QStringList FileWriteFailures::failingPaths() const {
    QStringList paths;
    for (const auto& [path, error] : failing_) paths << path;
    return paths;
}

bool writeWholeFileLogged(const QString& path, const QByteArray& bytes, std::string_view category,
                          std::string_view what) {
    return FileWriteFailures::instance().report(path, writeWholeFile(path, bytes), category, what);
}

}  // namespace tolvik
