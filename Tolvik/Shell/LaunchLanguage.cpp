/*
 * Keeps the chosen language in Preferences as a one-entry list and reads it back as an
 * AppLanguage. Following the system is stored as a missing key, which reads back as an empty list
 * and so as system again.
 */
#include "Tolvik/Shell/LaunchLanguage.h"

#include <QStringList>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Shell/Preferences.h"

namespace tolvik {

namespace {
const QString languagesKey = QStringLiteral("AppleLanguages");
}  // namespace

AppLanguage storedAppLanguage(const Preferences& preferences) {
    const QStringList languages = preferences.value(languagesKey).toStringList();
    if (languages.isEmpty()) return AppLanguage::system;
    if (languages.constFirst() == "en") return AppLanguage::english;
    if (languages.constFirst() == "zh-Hans") return AppLanguage::simplifiedChinese;
    return AppLanguage::system;
}

void storeAppLanguage(Preferences& preferences, AppLanguage language) {
    if (language == AppLanguage::system)
        preferences.remove(languagesKey);
    else
        preferences.setValue(languagesKey, QStringList{toQString(languageCode(language))});
    // Written out at once, because the choice is meant for the next launch.
    preferences.sync();
}

// Language names stay untranslated, so users can recognise their own whatever language is showing.
QString appLanguageLabel(AppLanguage language) {
    switch (language) {
        case AppLanguage::english:
            return QStringLiteral("English");
        case AppLanguage::simplifiedChinese:
            return QStringLiteral("简体中文");
        case AppLanguage::system:
            break;
    }
    return qtr("Follow System");
}

}  // namespace tolvik
