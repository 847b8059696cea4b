/*
 * Turns the data file in the app group container into the entries a widget draws, and plans the
 * next reload from the age of that data. Each provider call runs the stale-program guard, reads
 * the clock once, then pairs that moment with the sample or with a fresh decode of the file. A
 * failed read becomes an entry without data, whose policy is never, so no timed retry follows it.
 * The text functions read the shared language from the same container and settle on English or
 * Simplified Chinese.
 */
#include "TolvikWidgets/Views/WidgetDataProvider.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "Tolvik/Display/AppGroupContainer.h"
#include "Tolvik/Display/UsageTexts.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikWidgets/Views/StaleProgramGuard.h"

namespace tolvik {

namespace {

// Fifteen minutes: the earliest the widget plans its own next reload.
constexpr double minimumReloadInterval = 900;
// The sample's usage was read three minutes before it was built.
constexpr double sampleAge = 180;

// The script is compared as well as the language, so zh_TW, written in Traditional Han, counts as
// not simplified and gets English.
bool isSimplifiedChinese(const QLocale& locale) {
    return locale.language() == QLocale::Chinese && locale.script() == QLocale::SimplifiedHanScript;
}

// The figures spread over the levels: 61%, 82%, 42%, 104% (5,200,000 of 5,000,000) and 12% of
// quota.
WidgetData buildSample(Date now) {
    const BillingPeriod day = BillingPeriod::day(now);
    const BillingPeriod month = BillingPeriod::month(now);
    auto item = [](UsageService service, const char* metric, double used, double quota,
                   BillingPeriod period) {
        return UsageItem{service, metric, used, quota, false, UsageUnit::count, period, std::nullopt};
    };
    WidgetData::Account account{
        "prod",
        "acme-production",
        false,
        {
            item(UsageService::workers, "requests", 61'000, 100'000, day),
            item(UsageService::kv, "writes", 820, 1'000, day),
            item(UsageService::kv, "reads", 42'000, 100'000, day),
            item(UsageService::d1, "rowsRead", 5'200'000, 5'000'000, day),
            item(UsageService::r2, "classA", 120'000, 1'000'000, month),
        },
        now - sampleAge,
    };
    return WidgetData{std::move(account), 2, UsageService::allCases()};
}

}  // namespace

std::optional<QString> widgetDataFileURL() {
    auto container = appGroupContainer(appGroupIdentifier());
    if (!container) return std::nullopt;
    return *container + QLatin1Char('/') + QString::fromLatin1(app_group::widgetDataFileName);
}

std::optional<WidgetData> loadWidgetData() {
    auto path = widgetDataFileURL();
    if (!path) return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll reports a failure only through error(), so without this check a partly read file
    // would go on to the parser.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    // The JSON parser takes a NUL byte as the end of input; a complete value followed by NUL and
    // more bytes would otherwise be accepted.
    if (holdsNULByte(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return std::nullopt;
    // Malformed JSON throws in parse, a missing or mistyped field in get; both end as no data.
    try {
        return nlohmann::json::parse(bytes.constBegin(), bytes.constEnd()).get<WidgetData>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> sharedLanguage() {
    auto container = appGroupContainer(appGroupIdentifier());
    if (!container) return std::nullopt;
    const QString path =
        *container + QLatin1Char('/') + QString::fromLatin1(app_group::sharedDefaultsFileName);
    if (!QFileInfo::exists(path)) return std::nullopt;
    QSettings defaults(path, QSettings::IniFormat);
    const QVariant value = defaults.value(QString::fromLatin1(app_group::languageKey));
    // A missing key gives an invalid variant, and an unquoted comma in an INI value gives a string
    // list; neither counts as a language.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

QLocale widgetLocale() {
    // Numbers in the language of the texts with the system's region, as the
    // application writes them (applicationLocale), so both show one figure alike.
    const QLocale system = QLocale::system();
    const auto language = sharedLanguage();
    // A name Qt does not know becomes the C locale, which leads to English below.
    const QLocale texts = language ? QLocale(*language) : system;
    return applicationLocale(
        isSimplifiedChinese(texts) ? AppLanguage::simplifiedChinese : AppLanguage::english, system);
}

QString localizedText(const LocalizedStringResource& resource, const QLocale& locale) {
    const QString key = QString::fromStdString(resource.key);
    // Returning before the catalogue is touched keeps English right even after an earlier call
    // switched the process to Chinese.
    if (locale.language() == QLocale::English) return key;
    // Simplified Chinese is the one other language with a catalogue.
    if (!isSimplifiedChinese(locale)) return key;
    // The catalogue follows the language applied to the process; the shared
    // language changes only when the application is started anew, so this
    // re-applies rarely.
    if (currentLanguage() != AppLanguage::simplifiedChinese) applyLanguage(AppLanguage::simplifiedChinese);
    return QString::fromStdString(tr(resource.key.c_str()));
}

const WidgetData& sampleWidgetData(Date now) {
    static const WidgetData sample = buildSample(now);
    return sample;
}

WidgetDataProvider::WidgetDataProvider(std::function<Date()> clock) : clock_(std::move(clock)) {}

WidgetDataEntry WidgetDataProvider::placeholder() const {
    quitIfAppReplaced();
    const Date now = clock_();
    return {now, sampleWidgetData(now), true};
}

WidgetDataEntry WidgetDataProvider::snapshot(bool isPreview) const {
    quitIfAppReplaced();
    const Date now = clock_();
    return {now, isPreview ? std::optional<WidgetData>(sampleWidgetData(now)) : loadWidgetData(), false};
}

WidgetTimeline WidgetDataProvider::timeline() const {
    quitIfAppReplaced();
    const Date now = clock_();
    auto data = loadWidgetData();
    // Must come before the entry is built, which moves the data away.
    auto policy = reloadPolicy(data, now);
    return {{now, std::move(data), false}, policy};
}

ReloadPolicy WidgetDataProvider::reloadPolicy(const std::optional<WidgetData>& data, Date now) {
    if (!data || !data->account || !data->account->usageFetchedAt) return ReloadPolicy::never();
    const Date soonest = now + minimumReloadInterval;
    const Date turnsStale = *data->account->usageFetchedAt + WidgetData::staleAfter;
    // Data turning stale in 40 minutes reloads then; data turning stale in 5, or stale already,
    // waits the full 15.
    return ReloadPolicy::atDate(soonest >= turnsStale ? soonest : turnsStale);
}

}  // namespace tolvik
