/*
 * Passes reads and writes to one QSettings store and emits changed with the key after a write or
 * removal that alters it.
 */
#include "Tolvik/Shell/Preferences.h"

namespace tolvik {

Preferences::Preferences(QObject* parent) : QObject(parent), settings_(std::make_unique<QSettings>()) {}

Preferences::Preferences(const QString& iniFile, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

QVariant Preferences::value(const QString& key, const QVariant& fallback) const {
    return settings_->value(key, fallback);
}

bool Preferences::contains(const QString& key) const {
    return settings_->contains(key);
}

void Preferences::setValue(const QString& key, const QVariant& value) {
    // Without the contains check, an invalid QVariant set on a missing key would equal what value
    // returns and never be stored.
    if (settings_->contains(key) && settings_->value(key) == value) return;
    settings_->setValue(key, value);
    emit changed(key);
}

void Preferences::remove(const QString& key) {
    if (!settings_->contains(key)) return;
    settings_->remove(key);
    emit changed(key);
}

void Preferences::sync() {
    settings_->sync();
}

}  // namespace tolvik
