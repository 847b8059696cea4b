// Names and messages from outside on their way into the panel's views: an
// "&" stays a letter, markup stays text, controls are dropped and a
// right-to-left override cannot turn the text around it.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <QTextDocument>

#include "PanelSeeds.h"
#include "PopoverFixture.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Common/ElidedLabel.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Panel/AccountSwitcher.h"
#include "Tolvik/Panel/WorkerRow.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// U+2068 (first strong isolate) and U+2069 (pop directional isolate): text between them is laid
// out by itself, so an override left open inside ends at the closing mark.
const QString fsi = QString(QChar(0x2068));
const QString pdi = QString(QChar(0x2069));

// What a tooltip shows: Qt reads it as rich text when it looks like markup.
QString shownToolTip(const QString& toolTip) {
    // Takes the same branch Qt does, then reads back the plain text. A raw "<b>Big</b>" would come
    // back as "Big", so a tooltip passes only if its tags survive as letters.
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip))
        document.setHtml(toolTip);
    else
        document.setPlainText(toolTip);
    return document.toPlainText();
}

}  // namespace

class PanelOutsideTextTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the font heights compared in the last test are measured
    // with the test fonts in place.
    void initTestCase() { useTestFonts(); }

    void hostileTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("control");  // for a button, menu item, check box
        QTest::addColumn<QString>("tip");      // what its tooltip shows
        QTest::addColumn<QString>("piece");    // joined into a longer text
        QTest::newRow("ampersand") << "R&D"
                                   << "R&&D"
                                   << "R&D"
                                   << "R&D";
        // Each "&" is doubled on its own: two in the name make four in a control, which draws them
        // as two again.
        QTest::newRow("double ampersand") << "A&&B"
                                          << "A&&&&B"
                                          << "A&&B"
                                          << "A&&B";
        QTest::newRow("markup") << "<img src=x><b>Big</b>"
                                << "<img src=x><b>Big</b>"
                                << "<img src=x><b>Big</b>"
                                << "<img src=x><b>Big</b>";
        // The NUL is added as a QChar because a plain literal would end at it and lose "uction".
        QTest::newRow("NUL") << QString("Prod") + QChar(0) + "uction"
                             << "Production"
                             << "Production"
                             << "Production";
        // Only the control characters go; the printable rest of the escape sequence, "[2J", stays.
        QTest::newRow("ESC and BEL") << QString("a\x1b[2Jb\x07") << "a[2Jb"
                                     << "a[2Jb"
                                     << "a[2Jb";
        // A tooltip may have several lines and keeps the break; a control and a joined piece are
        // one line, so it becomes a space there.
        QTest::newRow("line break") << "fix\nbuild"
                                    << "fix build"
                                    << "fix\nbuild"
                                    << "fix build";
        // The override itself is kept in all three forms. Only the joined piece gets the isolate
        // marks, since only there does other text follow; the rows above expect none.
        QTest::newRow("right-to-left override")
            << QString("feature") + QChar(0x202E) + "tsal" << QString("feature") + QChar(0x202E) + "tsal"
            << QString("feature") + QChar(0x202E) + "tsal" << fsi + "feature" + QChar(0x202E) + "tsal" + pdi;
    }
    void hostileTexts() {
        QFETCH(QString, text);
        QFETCH(QString, control);
        QFETCH(QString, tip);
        QFETCH(QString, piece);
        QCOMPARE(controlText(text), control);
        // No letter of a name becomes a keyboard shortcut.
        QVERIFY(QKeySequence::mnemonic(controlText(text)).isEmpty());
        QCOMPARE(shownToolTip(toolTipText(text)), tip);
        QCOMPARE(isolatedPiece(text), piece);
        // Just the outside text is isolated: the separator and "3m 15s" are expected bare, after
        // the closing mark.
        QCOMPARE(joinedPieces({text, "3m 15s"}), piece + QString(" · 3m 15s"));
    }

    void theAccountSwitcherShowsNamesAsWritten() {
        PopoverFixture f;
        seedUser(f.app.core, "u1");
        // The current account carries both an "&" and tags, so the button, its tooltip and the
        // menu are all tried with the harder name.
        seedAccount(f.app.core, Account{"a1", "R&D <b>Lab</b>", "u1", {}});
        seedAccount(f.app.core, Account{"a2", "Ops & Sales", "u1", {}});
        seedCurrentAccount(f.app.core, "a1");
        AccountSwitcher switcher(f.app.context);
        QVERIFY(QKeySequence::mnemonic(switcher.text()).isEmpty());
        QCOMPARE(shownToolTip(switcher.toolTip()), QString("R&D <b>Lab</b>"));
        switcher.rebuildMenu();
        QStringList titles;
        for (QAction* action : switcher.accountMenu()->actions()) {
            if (action->isSeparator()) continue;
            QVERIFY2(QKeySequence::mnemonic(action->text()).isEmpty(), qPrintable(action->text()));
            // With no icon text set, Qt derives it from the action's text by stripping mnemonic
            // marks: "R&&D" gives "R&D", while an undoubled "R&D" would give "RD".
            titles << action->iconText();
        }
        QVERIFY(titles.contains("R&D <b>Lab</b>"));
        QVERIFY(titles.contains("Ops & Sales"));
    }

    void aBranchCannotTurnTheFactsAroundIt() {
        Build build;
        build.id = "b1";
        build.status = Build::Status::failed;
        build.createdOn = Date::fromUTC(2026, 1, 1);
        // The override comes first and is never closed, so without isolation it would run on into
        // the facts after the branch.
        build.branch = QString(QString(QChar(0x202E)) + "niam").toStdString();
        build.author = std::string("dev\x1b]0;title\x07@example.com");
        // The explicit length of 10 carries the NUL into the string; without it the message would
        // stop at "Fix".
        build.commitMessage = std::string("Fix\0 crash", 10);
        const QString facts = joinedPieces(tolvik::facts(build, build.createdOn, true, true));
        QVERIFY(facts.contains(fsi + QChar(0x202E) + "niam" + pdi));
        QVERIFY(facts.contains("dev]0;title@example.com"));
        QCOMPARE(tolvik::title(build), QString("Fix crash"));
        // The override and isolate marks are format characters (Other_Format), not controls, so
        // they pass this check while ESC, BEL or NUL would fail it.
        for (QChar c : facts) QVERIFY2(c.category() != QChar::Other_Control, qPrintable(facts));
    }

    // A one-line text in Chinese is drawn in the CJK fallback font, taller
    // than the label's own: the line (the Build Log's facts, the refresh line,
    // the banner's rows) takes the height of what it draws.
    void chineseTextKeepsItsDescenders() {
        ElidedLabel label;
        QFont caption = PanelStyle().font(TextStyle::caption);
        label.setFont(caption);
        label.setFullText(QString::fromUtf8("构建失败 · main · 耗时 1分钟 15秒 · 张伟"));
        QFont cjk(QStringLiteral("Noto Sans CJK SC"));
        // Same point size as the caption, so any difference in height comes from the typeface
        // alone.
        cjk.setPointSizeF(caption.pointSizeF());
        // Guards the two checks below: if the CJK font were no taller, they could pass without the
        // label having grown.
        QVERIFY(QFontMetrics(cjk).height() > QFontMetrics(caption).height());
        QVERIFY(label.sizeHint().height() >= QFontMetrics(cjk).height());
        // A layout may shrink the label to its minimum, so that height has to fit the taller
        // glyphs too.
        QVERIFY(label.minimumSizeHint().height() >= QFontMetrics(cjk).height());
    }
};

// The class is declared in a .cpp, so its moc output has to be included below for the Q_OBJECT
// code to be built.
TOLVIK_QTEST_MAIN(PanelOutsideTextTest)
#include "panel_outside_text_test.moc"
