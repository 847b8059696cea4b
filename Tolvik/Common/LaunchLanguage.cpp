/*
 * Stores the user's language choice and applies a displayed language to Qt. The choice is kept as
 * a one-entry list of language codes and read back from the first entry. applyApplicationLocale
 * takes its language as an argument and never reads the store, so storing a choice leaves the
 * current locale and translator alone.
 */
#include "Tolvik/Common/LaunchLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>

#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageTexts.h"

namespace tolvik {

namespace {
const QString languagesKey = QStringLiteral("AppleLanguages");
}  // namespace

AppLanguage storedAppLanguage(const Preferences& preferences) {
    // A missing key gives an invalid QVariant, which converts to an empty list.
    const QStringList languages = preferences.value(languagesKey).toStringList();
    if (languages.isEmpty()) return AppLanguage::system;
    // The match is exact: a first entry of "en-GB" ends up as system.
    if (languages.constFirst() == "en") return AppLanguage::english;
    if (languages.constFirst() == "zh-Hans") return AppLanguage::simplifiedChinese;
    return AppLanguage::system;
}

void storeAppLanguage(Preferences& preferences, AppLanguage language) {
    if (language == AppLanguage::system)
        preferences.remove(languagesKey);
    else
        preferences.setValue(languagesKey, QStringList{toQString(languageCode(language))});
    preferences.sync();
}

void applyApplicationLocale(AppLanguage displayedLanguage) {
    const QLocale locale = applicationLocale(displayedLanguage, QLocale::system());
    QLocale::setDefault(locale);
    // Kept between calls, so a repeated call takes out the earlier translator before it installs
    // another.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Qt's texts are English already.
    if (displayedLanguage != AppLanguage::simplifiedChinese) return;
    auto translator = std::make_unique<QTranslator>();
    // When loading fails, the unique_ptr frees the translator and `installed` stays null.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
}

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
