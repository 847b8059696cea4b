#include "Tolvik/Shell/LaunchLanguage.h"

#include <QStringList>

#include "Tolvik/Shell/Preferences.h"

namespace tolvik {

AppLanguage storedAppLanguage(const Preferences& preferences) {
    const QStringList languages = preferences.value(QStringLiteral("AppleLanguages")).toStringList();
    if (languages.isEmpty()) return AppLanguage::system;
    if (languages.constFirst() == "en") return AppLanguage::english;
    if (languages.constFirst() == "zh-Hans") return AppLanguage::simplifiedChinese;
    return AppLanguage::system;
}

}  // namespace tolvik
