#pragma once

#include <string>
#include <vector>

namespace tolvik {

// The user's language choice; it takes effect when applied at launch.
enum class AppLanguage { system, english, simplifiedChinese };

// Binds the gettext domain "tolvik" to `localeDir` (empty: the build's locale
// folder, else an installed share/locale) and selects the catalogue: english
// shows the texts untranslated, simplifiedChinese the zh_CN catalogue, system
// follows LANGUAGE / LC_ALL / LC_MESSAGES / LANG. Works even when the process
// locale is "C". Call at launch, before other threads start: it may set the
// LANGUAGE environment variable and the LC_MESSAGES locale.
void applyLanguage(AppLanguage language, std::string localeDir = "");

// The translation of a text of ours in the applied language, or the text itself.
std::string tr(const char* msgid);
// tr(msgid) with its "%s" placeholders filled by `arguments` (see fillPlaceholders).
std::string tr(const char* msgid, const std::vector<std::string>& arguments);

// The language last applied (system until applyLanguage is called).
AppLanguage currentLanguage();
// The language tr() shows texts in: english or simplifiedChinese, never system.
AppLanguage displayedLanguage();

// "en", "zh-Hans", or "" for system.
std::string languageCode(AppLanguage language);

}  // namespace tolvik
