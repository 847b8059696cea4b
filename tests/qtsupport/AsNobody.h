#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QString>

namespace tolvik::testing {

// The test runs as user nobody from here until the end of the scope, the way
// an ordinary user's Tolvik meets a file it may not read: the kernel checks
// file permissions against nobody. Only the effective user changes, so root
// comes back at the end. Changing users needs root (CI runs as root);
// isActive() is false elsewhere and the test skips.
class AsNobody {
public:
    static constexpr uid_t uid = 65534;

    AsNobody() : active_(::geteuid() == 0 && ::setresuid(uid_t(-1), uid, uid_t(-1)) == 0) {}
    ~AsNobody() {
        if (active_) (void)::setresuid(uid_t(-1), 0, uid_t(-1));
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    bool isActive() const { return active_; }

    // Gives `folder` and everything in it to nobody, so that its Tolvik can
    // make and replace files there. Root only.
    static bool handOver(const QString& folder) {
        bool ok = ::chown(QFile::encodeName(folder).constData(), uid, uid_t(-1)) == 0;
        QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext())
            ok &= ::lchown(QFile::encodeName(entries.next()).constData(), uid, uid_t(-1)) == 0;
        return ok;
    }

private:
    bool active_;
};

}  // namespace tolvik::testing
