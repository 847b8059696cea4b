#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "Tolvik/Display/SettingsFile.h"

namespace tolvik {

// The application's user defaults: the values of one QSettings file, kept in
// memory and written whole (Tolvik/Display/SettingsFile.h), behind an object
// that tells views which key changed. Main thread only.
class Preferences final : public QObject {
    Q_OBJECT
public:
    // The application's own store (organization and application names of the
    // QCoreApplication).
    explicit Preferences(QObject* parent = nullptr);
    // A store in a file of its own (tests, or a second profile).
    explicit Preferences(const QString& iniFile, QObject* parent = nullptr);
    ~Preferences() override;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool contains(const QString& key) const;
    // Stores and tells `changed` only when the stored value differs; the
    // change is written to disk as soon as the event loop runs.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes to disk now. When the file cannot be written (a
    // full disk, a read-only folder or file) it keeps its old content, the
    // changes stay in force in memory, `writeFailed` tells once, and writing
    // is tried again every retryMilliseconds until it works; then
    // `writtenAgain` tells. A file that could not be read is never written.
    void sync();
    // Whether the last write failed, and why.
    bool isWriteFailing() const { return failing_.has_value(); }
    const std::optional<FileWriteError>& writeError() const { return failing_; }
    static constexpr int retryMilliseconds = 30'000;

    // Why the file could not be read when the store was made (it is there, but
    // without permission to read it, or with an I/O error): the store then
    // starts from no values and keeps every change in memory only, so that
    // what the file holds is not written over. Logged once at error level.
    const std::optional<FileReadError>& unreadable() const { return unreadable_; }
    // Changes made that are not on the disk (a failing write, or a file that
    // could not be read).
    bool hasUnsavedChanges() const { return unsaved_; }

    QString fileName() const { return path_; }

signals:
    void changed(const QString& key);
    // Writing failed after it had worked (or for the first time); `readOnly`
    // when the folder or the file cannot be written at all, else the disk is
    // likely full.
    void writeFailed(bool readOnly);
    // A write worked after writeFailed.
    void writtenAgain();

private:
    Preferences(const QString& path, QSettings::Format format, QObject* parent);
    void scheduleSync();

    QString path_;
    QSettings::Format format_;
    QVariantMap values_;
    bool unsaved_ = false;
    QTimer soon_;
    QTimer retry_;
    std::optional<FileWriteError> failing_;
    std::optional<FileReadError> unreadable_;
};

}  // namespace tolvik
