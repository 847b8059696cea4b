#include "Tolvik/Common/Preferences.h"

#include <QFileInfo>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

bool isReadOnly(const QSettings& settings) {
    const QFileInfo file(settings.fileName());
    return !QFileInfo(file.absolutePath()).isWritable() || (file.exists() && !file.isWritable());
}

}  // namespace

Preferences::Preferences(QObject* parent) : Preferences(std::make_unique<QSettings>(), parent) {}

Preferences::Preferences(const QString& iniFile, QObject* parent)
    : Preferences(std::make_unique<QSettings>(iniFile, QSettings::IniFormat), parent) {}

Preferences::Preferences(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &Preferences::sync);
    retry_.setInterval(retryMilliseconds);
    connect(&retry_, &QTimer::timeout, this, &Preferences::sync);
}

Preferences::~Preferences() = default;

QVariant Preferences::value(const QString& key, const QVariant& fallback) const {
    return settings_->value(key, fallback);
}

bool Preferences::contains(const QString& key) const {
    return settings_->contains(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    if (settings_->contains(key) && settings_->value(key) == value) return;
    settings_->setValue(key, value);
    scheduleSync();
    emit changed(key);
}

void Preferences::remove(const QString& key) {
    if (!settings_->contains(key)) return;
    settings_->remove(key);
    scheduleSync();
    emit changed(key);
}

void Preferences::scheduleSync() {
    // QSettings would write on its own too, but without telling anyone
    // whether that worked.
    if (!soon_.isActive()) soon_.start();
}

void Preferences::sync() {
    soon_.stop();
    settings_->sync();
    bool written = settings_->status() == QSettings::NoError;
    // QSettings keeps an error status for good, even after a later write
    // works; while failing, a store of its own tells whether this one did.
    if (!written && failing_) written = syncThroughFreshStore();
    if (written) {
        if (failing_) {
            failing_ = false;
            retry_.stop();
            logInfo(LogCategory::engine, "The settings were written again");
        }
        return;
    }
    if (failing_) return;
    failing_ = true;
    retry_.start();
    const bool readOnly = isReadOnly(*settings_);
    logError(LogCategory::engine, std::string("Couldn't write the settings, trying again: ") +
                                      (readOnly ? "the settings folder or file is read-only"
                                                : "the file could not be written (the disk may be full)"));
    emit writeFailed(readOnly);
}

bool Preferences::syncThroughFreshStore() {
    auto fresh = std::make_unique<QSettings>(settings_->fileName(), settings_->format());
    const QStringList keys = settings_->allKeys();
    for (const QString& key : fresh->allKeys()) {
        if (!keys.contains(key)) fresh->remove(key);
    }
    for (const QString& key : keys) fresh->setValue(key, settings_->value(key));
    fresh->sync();
    if (fresh->status() != QSettings::NoError) return false;
    settings_ = std::move(fresh);
    return true;
}

}  // namespace tolvik
