#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLayout>
#include <QLocale>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include "Tolvik/Display/UsageTexts.h"
#ifdef TOLVIK_APP_TESTS
#include "Tolvik/Common/AppStyle.h"
#endif
#include "TolvikCore/Support/Localization.h"

namespace tolvik::testing {

// The look a test program runs in, from TOLVIK_TEST_LOOK: unset for the light
// palette at the standard text size, "large" for the Large text size, "dark"
// for a dark palette at the Large text size. ctest runs every screenshot
// function in each (see cmake/TolvikModule.cmake).
inline QString testLook() {
    return qEnvironmentVariable("TOLVIK_TEST_LOOK");
}
inline bool isDarkTestLook() {
    return testLook() == QStringLiteral("dark");
}
// The panel scale of the look: Large (1.25) or the standard 1.0.
inline double testPanelScale() {
    return testLook().isEmpty() ? 1.0 : 1.25;
}

// A dark desktop's palette, as the common dark themes colour it.
inline QPalette darkTestPalette() {
    QPalette dark;
    const QColor window(0x2D, 0x2D, 0x2D), text(0xEE, 0xEE, 0xEE), base(0x1E, 0x1E, 0x1E);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::BrightText, Qt::white);
        dark.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::Link, QColor(0x78, 0xAE, 0xED));
        dark.setColor(group, QPalette::LinkVisited, QColor(0xB4, 0x8E, 0xED));
        dark.setColor(group, QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3A));
        dark.setColor(group, QPalette::ToolTipText, text);
        dark.setColor(group, QPalette::PlaceholderText, QColor(0xA6, 0xA6, 0xA6));
        dark.setColor(group, QPalette::Light, QColor(0x4A, 0x4A, 0x4A));
        dark.setColor(group, QPalette::Midlight, QColor(0x3E, 0x3E, 0x3E));
        dark.setColor(group, QPalette::Mid, QColor(0x26, 0x26, 0x26));
        dark.setColor(group, QPalette::Dark, QColor(0x1A, 0x1A, 0x1A));
        dark.setColor(group, QPalette::Shadow, QColor(0x0A, 0x0A, 0x0A));
    }
    dark.setColor(QPalette::Disabled, QPalette::Window, window);
    dark.setColor(QPalette::Disabled, QPalette::Base, base);
    dark.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x33));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return dark;
}

// The style's own light palette.
inline QPalette lightTestPalette() {
    return QApplication::style()->standardPalette();
}

// The rows "light" and "dark" of a _data function, in a column "dark"; the
// test applies testPalette(dark).
inline void addPaletteRows() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}
inline QPalette testPalette(bool dark) {
    return dark ? darkTestPalette() : lightTestPalette();
}

// Fixed fonts for screenshots and size checks: DejaVu Sans with Noto Sans CJK
// for Chinese (both from Debian's font packages), so pictures do not depend on
// the machine's font configuration. Also applies the look's palette and, in
// the application's tests, the application's style.
inline void useTestFonts() {
#ifdef TOLVIK_APP_TESTS
    useLegibleIndicators();
#endif
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
    QApplication::setPalette(isDarkTestLook() ? darkTestPalette() : lightTestPalette());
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
// saves <build>/screenshots/<name>.png, <name>-large.png or <name>-dark.png by
// the look. Returns the file's path.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVIK_SCREENSHOT_DIR));
    // Pending layout requests (a child shown or hidden a moment ago) first;
    // a window grows to new content over a few passes, one level at a time.
    for (int pass = 0; pass < 5; ++pass) QApplication::processEvents();
    if (widget.layout()) widget.layout()->activate();
    if (!widget.testAttribute(Qt::WA_Resized)) widget.adjustSize();
    widget.ensurePolished();
    const QString look = testLook().isEmpty() ? QString() : QStringLiteral("-") + testLook();
    const QString path = QStringLiteral(TOLVIK_SCREENSHOT_DIR "/") + name + look + QStringLiteral(".png");
    widget.grab().save(path);
    return path;
}

}  // namespace tolvik::testing
