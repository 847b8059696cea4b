/*
 * Formats times, dates and percentages and orders names through ICU. A call builds a locale id
 * from a display language and the region the environment names, then hands it to an ICU formatter
 * or collator. Date patterns and collators are kept for the life of the process in two maps, each
 * with its own mutex, while formatters are made anew for each call. Name comparison runs through
 * LocalizedNameOrder, which takes the collators' lock on construction and keeps it until
 * destroyed, so a thread holding one must not create a second. Where ICU fails, dates come back
 * empty, percentages take a plain form and names go by their bytes.
 */
#include "TolvikCore/Support/LocaleFormat.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <unicode/coll.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "TolvikCore/Support/Localization.h"

namespace tolvik {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The region of a POSIX locale name ("de_DE.UTF-8@euro" -> "DE", "es_419" ->
// "419"); empty for "C", "POSIX" and names without one.
std::string regionOf(std::string_view name) {
    // The encoding and modifier go first, or "DE.UTF-8@euro" would fail the length tests below.
    name = name.substr(0, name.find_first_of(".@"));
    auto separator = name.find('_');
    if (separator == std::string_view::npos) return "";
    std::string_view region = name.substr(separator + 1);
    // Only two letters or three digits pass, so "zh_Hans_CN" leaves "Hans_CN" and gives no region.
    // The casts are needed because the character tests are undefined for negative char values.
    const bool letters = region.size() == 2 && std::isalpha(static_cast<unsigned char>(region[0])) &&
                         std::isalpha(static_cast<unsigned char>(region[1]));
    const bool digits = region.size() == 3 && std::isdigit(static_cast<unsigned char>(region[0])) &&
                        std::isdigit(static_cast<unsigned char>(region[1])) &&
                        std::isdigit(static_cast<unsigned char>(region[2]));
    if (!letters && !digits) return "";
    std::string upper(region);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The locale name the C library uses for `category`: LC_ALL, then the
// category's own variable, then LANG (the first one set and not empty).
std::string localeNameFor(std::string_view category) {
    for (const std::string& variable : {std::string("LC_ALL"), std::string(category), std::string("LANG")}) {
        const char* value = std::getenv(variable.c_str());
        if (value && *value) return value;
    }
    return "";
}

// The calendar keyword is part of the locale's name, and so also of the key patternFor stores its
// pattern under.
icu::Locale icuLocale(TextLanguage language, std::string_view category) {
    // The calendar is the Gregorian one whatever the region's custom: the
    // dates are those of Cloudflare's billing periods.
    std::string id = formattingLocale(language, category) + "@calendar=gregorian";
    return icu::Locale::createFromName(id.c_str());
}

// The locale's pattern for a skeleton, looked up once per locale and
// skeleton: making a pattern generator loads the locale's whole calendar data,
// and reset texts are written for every usage item shown.
std::optional<icu::UnicodeString> patternFor(const icu::Locale& locale, const char* skeleton) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::optional<icu::UnicodeString>> patterns;
    std::lock_guard lock(mutex);
    // An empty entry goes in before ICU is asked. If ICU then fails, the entry stays empty and
    // later calls return it without trying again.
    auto [entry, added] = patterns.try_emplace({locale.getName(), skeleton});
    if (added) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status)) {
            icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
            if (U_SUCCESS(status)) entry->second = pattern;
        }
    }
    // Returned as a copy, so the caller can use the pattern after the lock is released.
    return entry->second;
}

std::string formatWithSkeleton(Date date, int utcOffset, TextLanguage language, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icuLocale(language, "LC_TIME");
    auto pattern = patternFor(locale, skeleton);
    if (!pattern) return "";
    icu::SimpleDateFormat format(*pattern, locale, status);
    if (U_FAILURE(status)) return "";
    // The format takes ownership of the zone, which has a fixed offset and no daylight saving
    // rule. ICU counts in milliseconds: 19800 seconds (+5:30) becomes 19800000.
    format.adoptTimeZone(new icu::SimpleTimeZone(utcOffset * 1000, icu::UnicodeString("tolvik-offset")));
    icu::UnicodeString text;
    format.format(static_cast<UDate>(date.unixTime() * 1000.0), text);
    return utf8(text);
}

// One collator per locale, made on first use (none when ICU has none for it);
// comparisons hold the lock, as a collator's state is not promised to be
// shared safely between threads.
std::mutex collatorsMutex;

// The caller must hold collatorsMutex, as nothing here guards the map. Entries are never erased,
// so the returned pointer stays valid; a failed creation is remembered as null.
const icu::Collator* collatorFor(const std::string& localeID) {
    static std::map<std::string, std::unique_ptr<icu::Collator>> collators;
    auto [entry, isNew] = collators.try_emplace(localeID);
    auto& collator = entry->second;
    if (isNew) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::createFromName(localeID.c_str()), status));
        if (U_FAILURE(status)) collator.reset();
        if (collator) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    return collator.get();
}

// Falls back to byte order when there is no collator, when the comparison fails and when the
// collation sees no difference, so the result is equal only for identical bytes.
std::strong_ordering collate(const icu::Collator* collator, std::string_view a, std::string_view b) {
    if (!collator) return a.compare(b) <=> 0;
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status) || result == UCOL_EQUAL) return a.compare(b) <=> 0;
    return result == UCOL_LESS ? std::strong_ordering::less : std::strong_ordering::greater;
}

std::string nameCollationLocale() {
    TextLanguage language = displayedLanguage() == AppLanguage::simplifiedChinese
                                ? TextLanguage::simplifiedChinese
                                : TextLanguage::english;
    return formattingLocale(language, "LC_COLLATE");
}

}  // namespace

// Compares contents, not pointers: a translation spelled exactly like its msgid counts as English.
TextLanguage languageOf(const char* msgid) {
    return tr(msgid) != msgid ? TextLanguage::simplifiedChinese : TextLanguage::english;
}

// Language and region are independent: English text under LC_ALL=de_DE.UTF-8 gives "en_DE".
std::string formattingLocale(TextLanguage language, std::string_view category) {
    std::string id = language == TextLanguage::simplifiedChinese ? "zh_Hans" : "en";
    std::string region = regionOf(localeNameFor(category));
    if (!region.empty()) id += "_" + region;
    return id;
}

std::string formatShortTime(Date date, int utcOffset, TextLanguage language) {
    // "j": the hour in the cycle the locale prefers (12 or 24 hours).
    return formatWithSkeleton(date, utcOffset, language, "jmm");
}

std::string formatMonthDay(Date date, int utcOffset, TextLanguage language) {
    return formatWithSkeleton(date, utcOffset, language, "MMMd");
}

std::string formatPercent(double fraction, const std::string& localeID) {
    if (!std::isfinite(fraction)) fraction = 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale::createFromName(localeID.c_str()), status));
    // The plain form has no grouping or locale signs: 12 gives "1200%". Under the default rounding
    // mode nearbyint also takes halves to even, so 0.125 still gives "12%".
    if (U_FAILURE(status) || !format) return fmt::format("{:.0f}%", std::nearbyint(fraction * 100));
    format->setMaximumFractionDigits(0);
    format->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    icu::UnicodeString text;
    format->format(fraction, text);
    return utf8(text);
}

std::string formatPercent(double fraction, TextLanguage language) {
    return formatPercent(fraction, formattingLocale(language, "LC_NUMERIC"));
}

// The temporary order takes the lock and looks up the collator for this one comparison, then
// releases the lock when the statement ends.
std::strong_ordering localizedNameCompare(std::string_view a, std::string_view b) {
    return LocalizedNameOrder()(a, b);
}

// Members are initialized in the order declared, so the lock must stay first: collatorFor may add
// to the shared map.
struct LocalizedNameOrder::State {
    std::unique_lock<std::mutex> lock{collatorsMutex};
    const icu::Collator* collator = collatorFor(nameCollationLocale());
};

LocalizedNameOrder::LocalizedNameOrder() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
LocalizedNameOrder::~LocalizedNameOrder() = default;

std::strong_ordering LocalizedNameOrder::operator()(std::string_view a, std::string_view b) const {
    return collate(state_->collator, a, b);
}

// Unlike operator(), a key carries no byte tie-break, so a caller that needs the same total order
// must compare the names themselves when keys are equal.
std::string LocalizedNameOrder::sortKey(std::string_view name) const {
    // Without a collator the names' own bytes are their order.
    if (!state_->collator) return std::string(name);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // A first guess at the size: a 10-byte name gets 56 bytes.
    std::string key(name.size() * 4 + 16, '\0');
    for (;;) {
        const int32_t length = state_->collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()),
                                                            static_cast<int32_t>(key.size()));
        // ICU reports failure as a length of 0; the name's own bytes are returned then.
        if (length <= 0) return std::string(name);
        if (static_cast<std::size_t>(length) <= key.size()) {
            key.resize(static_cast<std::size_t>(length));
            return key;
        }
        // ICU returns the full length needed even when the buffer is too small. If 56 bytes were
        // offered and 70 are needed, the buffer grows to 70 and the next pass fits.
        key.resize(static_cast<std::size_t>(length));
    }
}

}  // namespace tolvik
