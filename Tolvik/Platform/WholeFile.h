#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

namespace tolvik {

// Makes `bytes` the whole new content of the file at `path`, or leaves its old
// content: the bytes go to a temporary file beside it, unbuffered, which then
// replaces the file in one rename, so a reader sees the old file or the new
// one, whole. Unbuffered, because Qt 6.4's QSaveFile::commit() reports success
// after a buffered flush failed (a full disk) and renames the short temporary
// file over the real one; a failed write() of its own makes commit() refuse.
// The written size is checked as well. On failure the temporary file is gone
// and `error` says why.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString& error);

// Writes like writeWholeFile and logs a failure at error level in `category`
// as "<what>: <error>", once until a write of the same path works again: a
// full disk is retried at every change, and the log should not fill up with
// the same line meanwhile. Main thread only.
bool writeWholeFileLogged(const QString& path, const QByteArray& bytes, std::string_view category,
                          std::string_view what);

}  // namespace tolvik
