/*
 * Gives widget tests a throwaway shared folder and ready-made usage data to put in it. Data is
 * serialised to JSON and saved under the container path, where the code under test reads it.
 * Storing data and signalling a reload are separate steps: a test writes the data first and then
 * signals, because a running host reads again on the signal, not on the data write.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Tolvik/Display/AppGroupContainer.h"
#include "TolvikCore/Usage/WidgetData.h"
#include "TolvikWidgets/Views/WidgetDataProvider.h"

namespace tolvik::testing {

// A private XDG data (and config) home holding the folder the application
// shares with the widget program, written the way the application writes it.
class SharedFolder {
public:
    // The environment belongs to the whole process, so a second live instance would redirect both
    // variables away from the first. Construct it before the code that looks these paths up.
    SharedFolder() {
        qputenv("XDG_DATA_HOME", root_.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", root_.filePath(QStringLiteral("config")).toUtf8());
        // Only the data home is made here. The container inside it stays absent until the first
        // write, which lets a test start a host before the folder exists.
        QDir().mkpath(root_.filePath(QStringLiteral("data")));
    }

    QString container() const { return *appGroupContainer(appGroupIdentifier()); }
    QString path(const char* name) const {
        return container() + QLatin1Char('/') + QString::fromLatin1(name);
    }

    // Takes raw text, so a test can also store something that is not valid JSON.
    void writeText(const std::string& text) const { write(app_group::widgetDataFileName, text); }
    void writeData(const WidgetData& data) const { writeText(nlohmann::json(data).dump()); }
    void removeData() const { QFile::remove(path(app_group::widgetDataFileName)); }

    void writeLanguage(std::optional<QString> language) const {
        QDir().mkpath(container());
        // QSettings flushes to disk at the latest when it is destroyed, so the file is current
        // once this method returns.
        QSettings defaults(path(app_group::sharedDefaultsFileName), QSettings::IniFormat);
        if (language)
            defaults.setValue(QString::fromLatin1(app_group::languageKey), *language);
        else
            defaults.remove(QString::fromLatin1(app_group::languageKey));
    }

    // Replaces the reload file, as the application does to ask for a reload.
    void signalReload() const { write(app_group::widgetReloadFileName, std::to_string(++reloads_)); }

private:
    void write(const char* name, const std::string& text) const {
        QDir().mkpath(container());
        // QSaveFile fills a temporary file and renames it over the target in commit(), so a reader
        // finds the old content or the new, not half of it.
        QSaveFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write(text.data(), qint64(text.size()));
        file.commit();
    }

    QTemporaryDir root_;
    // Makes successive signals differ in content: "1", then "2". Mutable because signalReload() is
    // const.
    mutable int reloads_ = 0;
};

// The moment the tests' entries are made at.
inline const Date noon = *Date::parseISO8601("2026-03-10T12:00:00Z");

inline UsageItem usageItem(UsageService service, const char* metric, double used, std::optional<double> quota,
                           UsageUnit unit, BillingPeriod period, bool billedBeyondQuota = false) {
    // Filled by position: the billing flag comes before the unit here, though it is the last
    // parameter.
    return UsageItem{service, metric, used, quota, billedBeyondQuota, unit, period, std::nullopt};
}

// Every service over a quota, each in its own unit: fills the large family.
inline WidgetData everyServiceData(Date now, Date fetchedAt, bool needsReauthorization = false,
                                   std::int64_t monitoredAccounts = 2) {
    const auto day = BillingPeriod::day(now);
    const auto month = BillingPeriod::month(now);
    // Only rowsRead is past its quota, 5,200,000 of 5,000,000 or 104%; the closest below is KV
    // writes at 82%.
    WidgetData::Account account{
        "4f9c2a7d81e04b6c9a3e5d7f1b2c8e60",
        "acme-production",
        needsReauthorization,
        {
            usageItem(UsageService::workers, "requests", 61'000, 100'000, UsageUnit::count, day),
            usageItem(UsageService::workers, "cpuTime", 5'400'000, 10'000'000, UsageUnit::milliseconds, day),
            usageItem(UsageService::r2, "classA", 120'000, 1'000'000, UsageUnit::count, month),
            usageItem(UsageService::r2, "storage", 8e9, 10e9, UsageUnit::bytes, month),
            usageItem(UsageService::d1, "rowsRead", 5'200'000, 5'000'000, UsageUnit::count, day),
            usageItem(UsageService::kv, "writes", 820, 1'000, UsageUnit::count, day),
            usageItem(UsageService::durableObjects, "duration", 250'000, 400'000, UsageUnit::gigabyteSeconds,
                      day),
            usageItem(UsageService::browserRun, "browserTime", 2'580'000, 36'000'000, UsageUnit::milliseconds,
                      day),
            usageItem(UsageService::stream, "minutesDelivered", 3'000, 10'000, UsageUnit::minutes, month),
        },
        fetchedAt,
    };
    // The count is independent of the single account included, so tests can use it to tell which
    // write is shown.
    return WidgetData{account, monitoredAccounts, UsageService::allCases()};
}

}  // namespace tolvik::testing
