#pragma once

#include <QString>
#include <array>

#include "TolvikCore/Support/Localization.h"

namespace tolvik {

class Preferences;

// The language the user chose for the application's texts, as stored for the
// next launch: the first entry of "AppleLanguages" in the user defaults, "en"
// for English, "zh-Hans" for Simplified Chinese; anything else, or nothing,
// follows the system.
AppLanguage storedAppLanguage(const Preferences& preferences);

// Stores the choice for the next launch: ["en"] or ["zh-Hans"], or no
// "AppleLanguages" at all to follow the system. Written to disk at once, so a
// relaunch that follows reads it.
void storeAppLanguage(Preferences& preferences, AppLanguage language);

// The choices in the order the settings list them.
inline constexpr std::array<AppLanguage, 3> allAppLanguages{AppLanguage::system, AppLanguage::english,
                                                            AppLanguage::simplifiedChinese};

// Makes the language the texts are shown in (`displayedLanguage`) the
// application's default locale, with the system's region: numbers, units,
// dates, percentages and the calendar follow it (applicationLocale). Loads
// Qt's own translations for it too, so the buttons of Qt's dialogs ("Cancel")
// speak the same language. Call once at launch, after the QApplication exists.
void applyApplicationLocale(AppLanguage displayedLanguage);

// "Follow System" (translated), or the language's own name in every language:
// "English", "简体中文".
QString appLanguageLabel(AppLanguage language);

}  // namespace tolvik
