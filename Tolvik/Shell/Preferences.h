#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

namespace tolvik {

// The application's user defaults: one QSettings store behind an object that
// tells views which key changed. Main thread only.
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
    // Stores and tells `changed` only when the stored value differs.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes to disk now.
    void sync();

    QSettings& settings() { return *settings_; }

signals:
    void changed(const QString& key);

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace tolvik
