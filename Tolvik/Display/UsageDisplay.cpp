#include "Tolvik/Display/UsageDisplay.h"

#include <QStringList>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace tolvik {

namespace {

struct MetricTitle {
    UsageService::Case service;
    std::string_view metric;
    const char* title;
};

constexpr std::array metricTitles{
    MetricTitle{UsageService::workers, "requests", "Requests"},
    MetricTitle{UsageService::workers, "cpuTime", "CPU time"},
    MetricTitle{UsageService::workers, "buildMinutes", "Build minutes"},
    MetricTitle{UsageService::workers, "observabilityEvents", "Observability events"},
    MetricTitle{UsageService::r2, "classA", "Class A operations"},
    MetricTitle{UsageService::r2, "classB", "Class B operations"},
    MetricTitle{UsageService::d1, "rowsRead", "Rows read"},
    MetricTitle{UsageService::d1, "rowsWritten", "Rows written"},
    MetricTitle{UsageService::kv, "reads", "Reads"},
    MetricTitle{UsageService::kv, "writes", "Writes"},
    MetricTitle{UsageService::kv, "deletes", "Deletes"},
    MetricTitle{UsageService::kv, "lists", "Lists"},
    MetricTitle{UsageService::durableObjects, "requests", "Requests"},
    MetricTitle{UsageService::durableObjects, "duration", "Duration"},
    MetricTitle{UsageService::durableObjects, "rowsRead", "Rows read"},
    MetricTitle{UsageService::durableObjects, "rowsWritten", "Rows written"},
    MetricTitle{UsageService::browserRun, "browserTime", "Browser time"},
    MetricTitle{UsageService::browserRun, "crawlJobs", "Crawl jobs"},
    MetricTitle{UsageService::stream, "minutesDelivered", "Minutes delivered"},
};

// The unit words and compact suffixes of a locale, as the platform's locale
// data would give them. Only the languages we ship a catalogue for have their
// own; every other locale uses the English words with its own digits.
struct CompactStep {
    double factor;
    const char* suffix;
};

struct UnitWords {
    std::span<const CompactStep> compactSteps;  // largest first
    const char* zeroBytes;
    const char* byte;
    const char* bytes;
    const char* unitSeparator;  // between a number and its unit word
    const char* hours;
    const char* minutes;
    const char* seconds;
    const char* durationSeparator;  // between the units of a duration
    const char* minutesMeasure;
};

constexpr std::array englishSteps{CompactStep{1e12, "T"}, CompactStep{1e9, "B"}, CompactStep{1e6, "M"},
                                  CompactStep{1e3, "K"}};
// Chinese counts in myriads: 万 is ten thousand, 亿 a hundred million.
constexpr std::array chineseSteps{CompactStep{1e12, "万亿"}, CompactStep{1e8, "亿"}, CompactStep{1e4, "万"}};

constexpr UnitWords englishWords{englishSteps, "Zero KB", "byte", "bytes", " ", "h", "m", "s", " ", " min"};
constexpr UnitWords chineseWords{chineseSteps, "零 KB", "字节", "字节", " ",
                                 "小时",       "分钟",  "秒",   "",     "分钟"};

const UnitWords& wordsFor(const QLocale& locale) {
    if (locale.language() == QLocale::Chinese && locale.script() == QLocale::SimplifiedHanScript)
        return chineseWords;
    return englishWords;
}

QString fromUtf8(const char* text) {
    return QString::fromUtf8(text);
}

// `value` with `decimals` fraction digits in the locale's digits, trailing zeros
// of the fraction dropped, no grouping.
QString trimmedNumber(double value, int decimals, const QLocale& locale) {
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    QString text = plain.toString(value, 'f', decimals);
    if (decimals <= 0) return text;
    const QString point = locale.decimalPoint();
    const QString zero = locale.zeroDigit();
    const qsizetype pointAt = text.lastIndexOf(point);
    if (pointAt < 0) return text;
    while (text.size() > pointAt + point.size() && text.endsWith(zero)) text.chop(zero.size());
    if (text.size() == pointAt + point.size()) text.chop(point.size());
    return text;
}

// Half to even, as the platform's number formats round.
double roundTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(value * scale) / scale;
}

int decimalsForSignificant(double magnitude, int significant) {
    if (magnitude <= 0) return 0;
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    return std::max(0, significant - 1 - exponent);
}

QString withSign(bool negative, const QString& text, const QLocale& locale) {
    return negative ? locale.negativeSign() + text : text;
}

// Compact-name notation with at most three significant digits: 61K, 1.2M.
QString compactNumber(double value, const QLocale& locale) {
    if (!std::isfinite(value)) return locale.toString(value);
    const auto steps = wordsFor(locale).compactSteps;
    const double magnitude = std::fabs(value);
    // Index of the step in use; steps.size() means none (plain digits).
    std::size_t step = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (magnitude >= steps[i].factor) {
            step = i;
            break;
        }
    }
    for (;;) {
        const double factor = step < steps.size() ? steps[step].factor : 1.0;
        const double scaled = magnitude / factor;
        const int decimals = decimalsForSignificant(scaled, 3);
        const double rounded = roundTo(scaled, decimals);
        // 999,960 rounds to 1000K: that is 1M.
        const std::size_t larger = step == steps.size() ? steps.size() - 1 : step - 1;
        if (step > 0 && larger < steps.size() && rounded * factor >= steps[larger].factor) {
            step = larger;
            continue;
        }
        if (rounded == 0) return trimmedNumber(0, 0, locale);
        QString text = trimmedNumber(rounded, decimals, locale);
        if (step < steps.size()) text += fromUtf8(steps[step].suffix);
        return withSign(value < 0, text, locale);
    }
}

// Decimal units (1 kB = 1000 bytes) with the platform's adaptive precision:
// none for bytes and KB, one digit for MB, two from GB on.
QString byteCount(double value, const QLocale& locale) {
    const UnitWords& words = wordsFor(locale);
    if (!std::isfinite(value)) return locale.toString(value);
    const double magnitude = std::nearbyint(std::fabs(value));
    if (magnitude == 0) return fromUtf8(words.zeroBytes);
    static constexpr std::array<const char*, 9> units{"", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    std::size_t unit = 0;
    while (unit + 1 < units.size() && magnitude >= std::pow(1000.0, double(unit + 1))) ++unit;
    for (;;) {
        const int decimals = unit <= 1 ? 0 : unit == 2 ? 1 : 2;
        const double rounded = roundTo(magnitude / std::pow(1000.0, double(unit)), decimals);
        if (rounded >= 1000 && unit + 1 < units.size()) {
            ++unit;
            continue;
        }
        QString text = trimmedNumber(rounded, decimals, locale) + fromUtf8(words.unitSeparator);
        if (unit == 0)
            text += fromUtf8(rounded == 1 ? words.byte : words.bytes);
        else
            text += fromUtf8(units[unit]);
        return withSign(value < 0, text, locale);
    }
}

// Hours, minutes and seconds, the two largest that are not zero, the last one
// rounded: 2h 5m, 42s.
QString duration(double milliseconds, const QLocale& locale) {
    const UnitWords& words = wordsFor(locale);
    if (!std::isfinite(milliseconds)) return locale.toString(milliseconds);
    constexpr double largest = double(std::numeric_limits<qlonglong>::max() / 2);
    double seconds = std::min(std::nearbyint(std::fabs(milliseconds) / 1000.0), largest);
    // With hours in front the seconds don't show: round to whole minutes first.
    if (seconds >= 3600) seconds = std::nearbyint(seconds / 60.0) * 60.0;
    const auto total = static_cast<qlonglong>(seconds);
    const qlonglong hours = total / 3600;
    const qlonglong minutes = (total % 3600) / 60;
    const qlonglong secs = total % 60;

    QStringList parts;
    auto add = [&](qlonglong amount, const char* unit) { parts << locale.toString(amount) + fromUtf8(unit); };
    if (hours > 0) {
        add(hours, words.hours);
        if (minutes > 0) add(minutes, words.minutes);
    } else if (minutes > 0) {
        add(minutes, words.minutes);
        if (secs > 0) add(secs, words.seconds);
    } else {
        add(secs, words.seconds);
    }
    return withSign(milliseconds < 0 && total > 0, parts.join(fromUtf8(words.durationSeparator)), locale);
}

QString wholeMinutes(double minutes, const QLocale& locale) {
    if (!std::isfinite(minutes)) return locale.toString(minutes);
    return locale.toString(std::nearbyint(minutes), 'f', 0) + fromUtf8(wordsFor(locale).minutesMeasure);
}

}  // namespace

LocalizedStringResource metricTitle(std::string_view metric, UsageService service) {
    if (metric == "storage") return {"Storage"};
    for (const auto& entry : metricTitles) {
        if (entry.service == service.value() && entry.metric == metric) return {entry.title};
    }
    return {std::string(metric)};
}

QString formattedUsageValue(double value, UsageUnit unit, const QLocale& locale) {
    switch (unit) {
        case UsageUnit::count:
            return compactNumber(std::ceil(value), locale);
        case UsageUnit::gigabyteSeconds:
            return compactNumber(value, locale) + QStringLiteral(" GB-s");
        case UsageUnit::bytes:
            return byteCount(value, locale);
        case UsageUnit::milliseconds:
            return duration(value, locale);
        case UsageUnit::minutes:
            return wholeMinutes(value, locale);
    }
    return locale.toString(value);
}

}  // namespace tolvik
