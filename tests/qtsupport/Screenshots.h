#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLayout>
#include <QLocale>
#include <QString>
#include <QTest>
#include <QWidget>

#include "Tolvik/Display/UsageTexts.h"
#include "TolvikCore/Support/Localization.h"

namespace tolvik::testing {

// Fixed fonts for screenshots and size checks: DejaVu Sans with Noto Sans CJK
// for Chinese (both from Debian's font packages), so pictures do not depend on
// the machine's font configuration.
inline void useTestFonts() {
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
}

// Applies a language from the build's compiled catalogues, and its locale
// with the system's region as the application's default (numbers, dates), as
// the application does at launch. Widgets built afterwards show them.
inline void useLanguage(AppLanguage language) {
    applyLanguage(language, TOLVIK_LOCALE_DIR);
    QLocale::setDefault(applicationLocale(displayedLanguage(), QLocale::system()));
}

// "en" or "zh" for file names.
inline QString languageSuffix(AppLanguage language) {
    return language == AppLanguage::simplifiedChinese ? QStringLiteral("zh") : QStringLiteral("en");
}

// The rows "en" and "zh" of a screenshot test's _data function; the test
// itself then calls useRowLanguage().
inline void addLanguageRows() {
    QTest::addColumn<int>("language");
    QTest::newRow("en") << int(AppLanguage::english);
    QTest::newRow("zh") << int(AppLanguage::simplifiedChinese);
}

// Applies the current row's language (see addLanguageRows) and returns it.
inline AppLanguage useRowLanguage() {
    QFETCH(int, language);
    const auto rowLanguage = static_cast<AppLanguage>(language);
    useLanguage(rowLanguage);
    return rowLanguage;
}

// Lays the widget out at its size hint (or its fixed size), renders it and
// saves <build>/screenshots/<name>.png. Returns the file's path.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVIK_SCREENSHOT_DIR));
    // Pending layout requests (a child shown or hidden a moment ago) first.
    QApplication::processEvents();
    if (widget.layout()) widget.layout()->activate();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
    widget.ensurePolished();
    const QString path = QStringLiteral(TOLVIK_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

}  // namespace tolvik::testing
