/*
 * Replaces a file's content whole through QSaveFile, where returning before commit() discards the
 * temporary file, and adds a variant that logs only when a path starts failing or works again.
 */
#include "Tolvik/Platform/WholeFile.h"

#include <QSaveFile>
#include <QSet>
#include <string>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        error = file.errorString();
        return false;  // uncommitted: the temporary file goes, the old file stays
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool writeWholeFileLogged(const QString& path, const QByteArray& bytes, std::string_view category,
                          std::string_view what) {
    // Paths whose latest write failed, shared by all callers for the life of the process.
    static QSet<QString> failing;
    QString error;
    if (writeWholeFile(path, bytes, error)) {
        // remove() is true only if the path was in the set, so an ordinary success logs nothing.
        if (failing.remove(path))
            logInfo(category, std::string(what) + ": written again after an earlier failure");
        return true;
    }
    if (!failing.contains(path)) {
        failing.insert(path);
        logError(category, std::string(what) + ": " + error.toStdString());
    }
    return false;
}

}  // namespace tolvik
