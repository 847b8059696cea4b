#pragma once

#include <QLocale>
#include <QString>
#include <string>
#include <string_view>

#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/UsageUnit.h"

namespace tolvik {

// A text of ours that its caller resolves in the language it shows: the
// application in its own, the widget program in the one the application shares
// with it. The English text is both the catalogue key and what shows when there
// is no translation.
struct LocalizedStringResource {
    std::string key;

    bool operator==(const LocalizedStringResource&) const = default;
};

// The sentence-case title of a metric within its service ("Rows read"). A key the
// service does not have, even one another service has, titles itself. Unlike
// UsageItem::metricName (lower case, for sentences), this labels rows and rings.
LocalizedStringResource metricTitle(std::string_view metric, UsageService service);

// A usage number in its unit, in `locale`'s digits, separators and unit words.
// The application and the widget program both show values through this one
// function, so their numbers always agree:
//   count            rounded up, compact with 1-3 significant digits (61K, 1.2M)
//   gigabyteSeconds  unrounded, compact, then " GB-s"
//   bytes            decimal units chosen by size; zero is spelled out
//   milliseconds     hours, minutes and seconds, at most two of them (2h 5m)
//   minutes          whole minutes with grouping, never converted (3,000 min)
QString formattedUsageValue(double value, UsageUnit unit, const QLocale& locale);

}  // namespace tolvik
