#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>

namespace tolvik::testing {

// A file system of 64 KiB of its own (tmpfs) that a test fills up or makes
// read-only, the way a full disk or a read-only home behaves: the writes fail
// in the kernel, not in a fake. Mounting needs root (CI runs as root);
// isMounted() is false elsewhere and the test skips.
class TinyFileSystem {
public:
    TinyFileSystem() {
        mounted_ = folder_.isValid() &&
                   ::mount("tmpfs", path().toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~TinyFileSystem() {
        if (mounted_) ::umount2(path().toLocal8Bit().constData(), MNT_DETACH);
    }
    TinyFileSystem(const TinyFileSystem&) = delete;
    TinyFileSystem& operator=(const TinyFileSystem&) = delete;

    bool isMounted() const { return mounted_; }
    QString path() const { return folder_.path(); }
    QString filePath(const QString& name) const { return folder_.filePath(name); }

    static constexpr qint64 pageSize = 4096;

    // Takes every free byte but `leftPages` pages of 4 KiB.
    void fill(int leftPages = 0) {
        QFile filler(filePath(".filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
        const QByteArray chunk(1024, 'x');
        while (filler.write(chunk) == chunk.size()) {
        }
        // The last partial kilobyte too.
        while (filler.write(chunk.left(1)) == 1) {
        }
        // Full, the filler ends on a page boundary: giving back whole pages
        // frees exactly that many.
        if (leftPages > 0) filler.resize(std::max<qint64>(0, filler.size() - leftPages * pageSize));
    }
    // Free pages of 4 KiB, as the file system counts them.
    qint64 freePages() const {
        struct statvfs stats {};
        if (::statvfs(path().toLocal8Bit().constData(), &stats) != 0) return -1;
        return qint64(stats.f_bavail) * qint64(stats.f_frsize) / pageSize;
    }
    void makeRoom() { QFile::remove(filePath(".filler")); }

    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", path().toLocal8Bit().constData(), "tmpfs", flags, "size=64k,mode=0700") == 0;
    }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
};

}  // namespace tolvik::testing
