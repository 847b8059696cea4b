#include "TolvikCore/Support/Localization.h"

#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

constexpr const char* domain = "tolvik";

std::atomic<AppLanguage> appliedLanguage{AppLanguage::system};
// What tr() shows: english or simplifiedChinese, never system.
std::atomic<AppLanguage> shownLanguage{AppLanguage::english};

std::mutex applyMutex;
// LANGUAGE as the environment gave it, and the value we put there ourselves; a
// value we did not set is the environment's (it may change between calls).
std::optional<std::string> originalLanguageVariable;
std::optional<std::string> languageVariableWeSet;

// gettext ignores LANGUAGE while the messages locale is "C", the state of any
// process that never called setlocale (and of a desktop session set to C). tr()
// therefore looks texts up under a thread-local "C.UTF-8" locale, independent
// of the process locale and of whoever changes it later.
locale_t messagesLocale() {
    static locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8"}) {
            if (locale_t created = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr)))
                return created;
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

std::optional<AppLanguage> supportedLanguage(std::string_view tag) {
    std::string lower = toLower(tag.substr(0, tag.find_first_of(".@")));
    if (lower == "en" || lower.starts_with("en_") || lower.starts_with("en-")) return AppLanguage::english;
    if (lower == "zh" || lower.starts_with("zh_") || lower.starts_with("zh-")) {
        // Traditional Chinese regions and scripts have no catalogue; a Simplified
        // text would be the wrong script for them.
        for (std::string_view traditional : {"tw", "hk", "mo", "hant"}) {
            if (lower.find(traditional, 3) != std::string::npos) return std::nullopt;
        }
        return AppLanguage::simplifiedChinese;
    }
    return std::nullopt;
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The language the environment asks for, with gettext's precedence: LANGUAGE
// (a preference list, ignored under the C locale), then the first set of LC_ALL,
// LC_MESSAGES, LANG. The first supported entry wins; English otherwise.
AppLanguage systemLanguage(const std::optional<std::string>& languageVariable) {
    const char* locale = environment("LC_ALL");
    if (!locale) locale = environment("LC_MESSAGES");
    if (!locale) locale = environment("LANG");
    std::string_view localeName = locale ? locale : "C";
    if (localeName != "C" && localeName != "POSIX" && languageVariable) {
        for (const auto& entry : split(*languageVariable, ':')) {
            if (auto language = supportedLanguage(entry)) return *language;
        }
    }
    return supportedLanguage(localeName).value_or(AppLanguage::english);
}

bool hasCatalogue(const std::filesystem::path& directory) {
    std::error_code error;
    return std::filesystem::exists(directory / "zh_CN" / "LC_MESSAGES" / "tolvik.mo", error);
}

std::string defaultLocaleDirectory() {
    std::vector<std::filesystem::path> candidates;
#ifdef TOLVIK_DEFAULT_LOCALE_DIR
    candidates.emplace_back(TOLVIK_DEFAULT_LOCALE_DIR);
#endif
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) candidates.push_back(executable.parent_path().parent_path() / "share" / "locale");
    candidates.emplace_back("/usr/local/share/locale");
    candidates.emplace_back("/usr/share/locale");
    for (const auto& candidate : candidates) {
        if (hasCatalogue(candidate)) return candidate.string();
    }
    return candidates.front().string();
}

}  // namespace

void applyLanguage(AppLanguage language, std::string localeDir) {
    std::lock_guard lock(applyMutex);
    const char* languageVariable = std::getenv("LANGUAGE");
    if (!(languageVariableWeSet && languageVariable && *languageVariableWeSet == languageVariable)) {
        originalLanguageVariable =
            languageVariable ? std::optional<std::string>(languageVariable) : std::optional<std::string>();
    }
    if (localeDir.empty()) localeDir = defaultLocaleDirectory();
    bindtextdomain(domain, localeDir.c_str());
    bind_textdomain_codeset(domain, "UTF-8");

    AppLanguage shown = language == AppLanguage::system ? systemLanguage(originalLanguageVariable) : language;
    if (shown == AppLanguage::simplifiedChinese) {
        setenv("LANGUAGE", "zh_CN", 1);
        languageVariableWeSet = "zh_CN";
    } else if (originalLanguageVariable) {
        setenv("LANGUAGE", originalLanguageVariable->c_str(), 1);
    } else {
        unsetenv("LANGUAGE");
    }
    if (shown != AppLanguage::simplifiedChinese) languageVariableWeSet.reset();
    appliedLanguage = language;
    shownLanguage = shown;
}

std::string tr(const char* msgid) {
    // An empty msgid would return the catalogue's header.
    if (!msgid || !*msgid) return "";
    if (shownLanguage != AppLanguage::simplifiedChinese) return msgid;
    locale_t locale = messagesLocale();
    locale_t previous = locale ? uselocale(locale) : static_cast<locale_t>(nullptr);
    std::string text = dgettext(domain, msgid);
    if (locale) uselocale(previous);
    return text;
}

std::string tr(const char* msgid, const std::vector<std::string>& arguments) {
    return fillPlaceholders(tr(msgid), arguments);
}

AppLanguage currentLanguage() {
    return appliedLanguage;
}

AppLanguage displayedLanguage() {
    return shownLanguage;
}

std::string languageCode(AppLanguage language) {
    switch (language) {
        case AppLanguage::english:
            return "en";
        case AppLanguage::simplifiedChinese:
            return "zh-Hans";
        case AppLanguage::system:
            return "";
    }
    return "";
}

}  // namespace tolvik
