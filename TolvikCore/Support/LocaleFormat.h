#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// Dates, times, percentages and name order as the user's locale writes them,
// through ICU. The language is the one the surrounding text is shown in (the
// application's: English or Simplified Chinese); the region comes from the
// user's locale category for that kind of value, as the C library reads it:
// LC_ALL, else LC_TIME / LC_NUMERIC / LC_COLLATE, else LANG. So a British user
// of the English interface reads "19:00" and "1 Feb", an American one
// "7:00 PM" and "Feb 1".
enum class TextLanguage { english, simplifiedChinese };

// The language a text of ours is shown in: Simplified Chinese when the
// catalogue translated `msgid`, English otherwise. Values placed in that text
// are written in the same language, so a sentence never mixes two.
TextLanguage languageOf(const char* msgid);

// The ICU locale id for a kind of value ("LC_TIME", "LC_NUMERIC",
// "LC_COLLATE") in `language`: "en_GB", "zh_Hans_CN", or the bare language
// without a usable region (a "C" or "POSIX" locale, nothing set).
std::string formattingLocale(TextLanguage language, std::string_view category);

// The wall-clock time of `date` at `utcOffset` seconds east of UTC, in the
// locale's short form ("7:00 PM", "19:00").
std::string formatShortTime(Date date, int utcOffset, TextLanguage language);
// The day and abbreviated month of `date` at `utcOffset` ("Feb 1", "1 Feb", "2月1日").
std::string formatMonthDay(Date date, int utcOffset, TextLanguage language);
// `fraction` as a whole percentage in the ICU locale `localeID` ("en_US",
// "zh_CN", "en_DE"): its digits, grouping and sign placement (0.82 -> "82%",
// 12 -> "1,200%", "80 %"), an exact half going to the even neighbour (0.125 ->
// "12%", 0.995 -> "100%"); a fraction that is no number reads 0%. Every
// percentage Tolvik writes goes through this, so no two places disagree.
std::string formatPercent(double fraction, const std::string& localeID);
// The same in `language` with the region of LC_NUMERIC.
std::string formatPercent(double fraction, TextLanguage language);

// Names in the order the user's locale sorts them (LC_COLLATE's region, the
// application's language), with runs of digits compared by value (worker9
// before worker10). Names the collation holds equal are ordered by their
// bytes, so only identical names are equivalent.
std::strong_ordering localizedNameCompare(std::string_view a, std::string_view b);

// The order of localizedNameCompare with the locale and its collator looked up
// once, for comparing many names in a row (a sort): each comparison is then
// the collation alone. Holds the collators' lock while it lives, so no
// localizedNameCompare may run meanwhile.
class LocalizedNameOrder {
public:
    LocalizedNameOrder();
    ~LocalizedNameOrder();
    LocalizedNameOrder(const LocalizedNameOrder&) = delete;
    LocalizedNameOrder& operator=(const LocalizedNameOrder&) = delete;

    std::strong_ordering operator()(std::string_view a, std::string_view b) const;
    // Bytes whose order is the collation's order of the names they were made
    // for (names it holds equal get equal keys): sorting many names by keys
    // made once each is cheaper than collating them pair by pair.
    std::string sortKey(std::string_view name) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvik
