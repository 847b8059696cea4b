/*
 * Keeps settings in a map in memory and writes the whole map to one file. Changes take effect in
 * memory first, then mark the store unsaved and start a zero-delay timer that leads to sync. A
 * failed write starts a repeating timer that calls sync until a write succeeds.
 */
#include "Tolvik/Common/Preferences.h"

#include "TolvikCore/Support/Log.h"

namespace tolvik {

// The temporary QSettings only supplies the path of the application's own store.
Preferences::Preferences(QObject* parent)
    : Preferences(QSettings().fileName(), QSettings::NativeFormat, parent) {}

Preferences::Preferences(const QString& iniFile, QObject* parent)
    : Preferences(iniFile, QSettings::IniFormat, parent) {}

Preferences::Preferences(const QString& path, QSettings::Format format, QObject* parent)
    : QObject(parent), path_(path), format_(format) {
    SettingsFileContent content = readSettingsFile(path, format);
    values_ = std::move(content.values);
    unreadable_ = std::move(content.unreadable);
    if (unreadable_)
        logError(LogCategory::engine, "The settings file " + path.toStdString() + " can't be read (" +
                                          unreadable_->description.toStdString() +
                                          "); Tolvik runs on its defaults and will not save changes");
    soon_.setSingleShot(true);
    // A zero interval fires once control returns to the event loop, so several changes made in one
    // go share one write.
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &Preferences::sync);
    retry_.setInterval(retryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, &Preferences::sync);
}

Preferences::~Preferences() {
    // Writes changes whose timer has not fired yet.
    sync();
}

QVariant Preferences::value(const QString& key, const QVariant& fallback) const {
    return values_.value(key, fallback);
}

bool Preferences::contains(const QString& key) const {
    return values_.contains(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    // The contains check matters for an invalid QVariant: an absent key reads as one too, and
    // would look unchanged.
    if (values_.contains(key) && values_.value(key) == value) return;
    values_.insert(key, value);
    scheduleSync();
    // Emitted after the map is updated, so slots read the new value.
    emit changed(key);
}

void Preferences::remove(const QString& key) {
    if (!values_.remove(key)) return;
    scheduleSync();
    emit changed(key);
}

void Preferences::scheduleSync() {
    unsaved_ = true;
    if (!soon_.isActive()) soon_.start();
}

void Preferences::sync() {
    // This call covers the pending write, so the timer needn't fire again.
    soon_.stop();
    // What the file holds, unread, would be lost under these values.
    if (!unsaved_ || unreadable_) return;
    const auto error = writeSettingsFile(path_, values_, format_);
    if (!error) {
        unsaved_ = false;
        if (failing_) {
            failing_.reset();
            retry_.stop();
            logInfo(LogCategory::engine, "The settings were written again");
            emit writtenAgain();
        }
        return;
    }
    // Further failures keep the first error and stay quiet; unsaved_ remains true, so the running
    // retry timer has something to write.
    if (failing_) return;
    failing_ = error;
    retry_.start();
    logError(LogCategory::engine,
             "Couldn't write the settings, trying again: " + error->description.toStdString());
    emit writeFailed(error->readOnly);
}

}  // namespace tolvik
