#pragma once

#include "TolvikCore/Support/Localization.h"

namespace tolvik {

class Preferences;

// The language the user chose for the application's texts, as stored for the
// next launch: the first entry of "AppleLanguages" in the user defaults, "en"
// for English, "zh-Hans" for Simplified Chinese; anything else, or nothing,
// follows the system.
AppLanguage storedAppLanguage(const Preferences& preferences);

}  // namespace tolvik
