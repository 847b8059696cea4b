// The log text view on its own: time labels, wrapping, level bands, the
// incremental update with stick-to-end, copying without labels, and finding.

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "BuildLogAppFixture.h"
#include "Tolvik/BuildLog/BuildLogSearch.h"
#include "Tolvik/BuildLog/BuildLogTextView.h"
#include "Tolvik/BuildLog/GutterTextView.h"
#include "Tolvik/Display/StatusPalette.h"
#include "qtsupport/Pixels.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// A text view of `lines`, laid out at `size` and shown.
struct TextFixture {
    BuildLogLines lines;
    BuildLogTextView view;
    int request = 0;

    explicit TextFixture(std::vector<BuildLogLine> initial, QSize size = {600, 300})
        : lines(std::move(initial)) {
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
        update();
    }
    GutterTextView& text() { return view.textView(); }
    QScrollBar& bar() { return *view.textView().verticalScrollBar(); }
    void update() {
        view.updateLines(lines, request);
        QCoreApplication::processEvents();
    }
    void append(int count) {
        const int first = static_cast<int>(lines.size());
        lines.append(numberedLines(count, first));
        update();
    }
    // The viewport point on line i's first row, `x` from the left.
    QPoint pointOn(std::size_t line, int x) { return {x, text().rowRect(line).center().y()}; }
};

int rowsOf(GutterTextView& text, std::size_t line) {
    return (line + 1 < text.renderedCount() ? text.rowRect(line + 1).top() : -1) - text.rowRect(line).top();
}

}  // namespace

class BuildLogTextTest : public QObject {
    Q_OBJECT
private slots:
    void gutterLabels_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("start") << 0.0 << "00:00";
        QTest::newRow("fraction dropped") << 0.99 << "00:00";
        QTest::newRow("minutes") << 425.0 << "07:05";
        QTest::newRow("last of the first hour") << 3599.9 << "59:59";
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        QTest::newRow("hours without limit") << 123.0 * 3600 + 61 << "123:01:01";
        QTest::newRow("before the first line") << -5.0 << "00:00";
        QTest::newRow("not a number") << std::nan("") << "00:00";
    }
    void gutterLabels() {
        QFETCH(double, seconds);
        QFETCH(QString, label);
        QCOMPARE(gutterLabel(seconds), label);
    }

    void searchFindsCaseInsensitivelyAndGoesRound() {
        const std::vector<BuildLogLine> lines = {textLine(0, "Compiling worker"),
                                                 textLine(1, "npm WARN deprecated"),
                                                 textLine(2, "ünïcode Warn here"), textLine(3, "done")};
        BuildLogSearch warn(QStringLiteral("warn"));
        QCOMPARE(warn.count(lines, 0, lines.size()), 2u);
        auto first = warn.find(lines, lines.size(), {0, 0}, true);
        QVERIFY(first);
        QCOMPARE(*first, (LogMatch{{1, 4}, 4}));
        // UTF-16 offsets in a line that is not ASCII.
        auto second = warn.find(lines, lines.size(), {1, 8}, true);
        QCOMPARE(*second, (LogMatch{{2, 8}, 4}));
        // Round the end, and backwards round the start.
        QCOMPARE(*warn.find(lines, lines.size(), {2, 12}, true), (LogMatch{{1, 4}, 4}));
        QCOMPARE(*warn.find(lines, lines.size(), {1, 4}, false), (LogMatch{{2, 8}, 4}));
        // Only the lines shown count.
        QCOMPARE(warn.count(lines, 0, 2), 1u);
        QCOMPARE(*warn.find(lines, 2, {1, 8}, true), (LogMatch{{1, 4}, 4}));
        // A needle that is not ASCII.
        BuildLogSearch umlaut(QStringLiteral("ÜNÏ"));
        QCOMPARE(*umlaut.find(lines, lines.size(), {0, 0}, true), (LogMatch{{2, 0}, 3}));
        QVERIFY(!BuildLogSearch(QStringLiteral("absent")).find(lines, lines.size(), {0, 0}, true));
    }

    // The first update shows the end; scrolling away stops the following;
    // within 4 points of the end the view follows again.
    void followsTheEndOnlyWhileAtTheEnd() {
        TextFixture f(numberedLines(200));
        QSignalSpy atBottom(&f.view, &BuildLogTextView::isAtBottomChanged);
        QVERIFY(f.text().isAtEnd());
        QCOMPARE(f.bar().value(), f.bar().maximum());
        QVERIFY(f.view.isAtBottom());

        f.bar().setValue(f.bar().maximum() - 5);
        QVERIFY(!f.view.isAtBottom());
        QCOMPARE(atBottom.size(), 1);
        const int kept = f.bar().value();
        f.append(50);
        QCOMPARE(f.bar().value(), kept);
        QVERIFY(!f.view.isAtBottom());

        f.bar().setValue(f.bar().maximum() - 4);
        QVERIFY(f.view.isAtBottom());
        f.append(50);
        QCOMPARE(f.bar().value(), f.bar().maximum());
        QCOMPARE(f.text().renderedCount(), 300u);

        // A new request scrolls once; the same value again does not.
        f.bar().setValue(0);
        ++f.request;
        f.update();
        QCOMPARE(f.bar().value(), f.bar().maximum());
        f.bar().setValue(0);
        f.update();
        QCOMPARE(f.bar().value(), 0);
    }

    void fewerLinesStartAfresh() {
        TextFixture f(numberedLines(20));
        f.lines = numberedLines(3, 100);
        f.update();
        QCOMPARE(f.text().renderedCount(), 3u);
        f.text().selectAll();
        QCOMPARE(f.text().selectedText(), QStringLiteral("line 100\nline 101\nline 102\n"));
    }

    // Mouse selection that starts and ends in the time labels copies whole
    // lines, without their labels.
    void copyLeavesTheLabelsOut() {
        TextFixture f({textLine(0, "alpha"), textLine(61, "beta gamma"), textLine(3700, "delta")});
        QWidget* viewport = f.text().viewport();
        markClipboard();
        // Only labels: nothing to copy, the clipboard keeps its text.
        QTest::mousePress(viewport, Qt::LeftButton, {}, f.pointOn(0, 8));
        QTest::mouseMove(viewport, f.pointOn(0, 20));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.pointOn(0, 20));
        f.text().copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));

        QTest::mousePress(viewport, Qt::LeftButton, {}, f.pointOn(0, 8));
        QTest::mouseMove(viewport, f.pointOn(2, 8));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.pointOn(2, 8));
        QTest::keyClick(&f.text(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha\nbeta gamma\n"));

        // Part of a line, and everything.
        f.text().setSelection({1, 5}, {1, 10});
        f.text().copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("gamma"));
        QTest::keyClick(&f.text(), Qt::Key_A, Qt::ControlModifier);
        f.text().copy();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha\nbeta gamma\ndelta\n"));
    }

    // A log that arrives 20 lines at a time, as a follower hands it over,
    // shows what it shows when it arrives at once: every line's rows in the
    // same place, the same pixels at the end, the same text to copy. Its
    // lines wrap, hold tabs and other than ASCII, carry levels and pass the
    // hour where the labels grow.
    void pagesShowWhatOnePageShows() {
        std::vector<BuildLogLine> all;
        for (int i = 0; i < 1000; ++i) {
            std::string text = "line " + std::to_string(i);
            if (i % 7 == 0)
                for (int w = 0; w < 20; ++w) text += " wrapping" + std::to_string(w);
            if (i % 11 == 0) text += "\ttabbed \u00fcn\u00efcode";
            if (i % 13 == 0) text = "npm WARN " + text;
            if (i % 17 == 0) text = "error: " + text;
            all.push_back(textLine(i * 5.0, text));
        }
        TextFixture whole(all);
        TextFixture paged({});
        for (auto first = all.begin(); first != all.end(); first += 20) {
            paged.lines.append({first, first + 20});
            paged.update();
        }
        GutterTextView& a = whole.text();
        GutterTextView& b = paged.text();
        QCOMPARE(b.renderedCount(), all.size());
        QCOMPARE(b.rowCount(), a.rowCount());
        QVERIFY(a.rowCount() > 1100);  // the long lines did wrap
        QCOMPARE(paged.bar().value(), whole.bar().value());
        for (std::size_t line = 0; line < all.size(); ++line) QCOMPARE(b.rowRect(line), a.rowRect(line));
        QCOMPARE(b.viewport()->grab().toImage(), a.viewport()->grab().toImage());
        a.selectAll();
        b.selectAll();
        QCOMPARE(b.selectedText(), a.selectedText());

        // Past the hour the labels are longer, and each line's text starts
        // after its own: a click just past "lin" lands before the "e".
        const QFontMetricsF fm(GutterTextView::logFont());
        for (std::size_t line : {std::size_t{720}, std::size_t{999}}) {
            const QString label = gutterLabel(all[line].date - all[0].date) + QStringLiteral("  ");
            QVERIFY(label.size() > 7);
            const double x = GutterTextView::insetX + fm.horizontalAdvance(label) + fm.horizontalAdvance("lin");
            const QPoint point(static_cast<int>(std::lround(x)) + 1, b.rowRect(line).center().y());
            QCOMPARE(b.positionAt(point), (LogPosition{line, 3}));
        }
    }

    // Pages may come several in one turn of the event loop (a follower
    // catching up) or one a turn (a live log). Either way the scroll bar
    // covers every line whenever it is read or the turn ends, the view
    // follows the end while it was there, and a reader who scrolled up, even
    // between a page and the turn's end, stays where they went.
    void scrollBarKeepsUpWithPagesInOneTurn() {
        const std::vector<BuildLogLine> all = numberedLines(600);
        // The scroll range of the first n lines shown at once, taken before
        // (making a view turns the event loop).
        std::map<std::size_t, int> maximumOf;
        for (std::size_t n : {260, 320, 340, 360, 400, 460, 500}) {
            TextFixture whole({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)});
            maximumOf[n] = whole.bar().maximum();
        }
        TextFixture f({all.begin(), all.begin() + 200});
        QSignalSpy atBottom(&f.view, &BuildLogTextView::isAtBottomChanged);
        std::size_t shown = 200;
        auto pagesInOneTurn = [&](int pages) {  // no events processed
            for (int k = 0; k < pages; ++k, shown += 20) {
                f.lines.append({all.begin() + static_cast<std::ptrdiff_t>(shown),
                                all.begin() + static_cast<std::ptrdiff_t>(shown + 20)});
                f.view.updateLines(f.lines, f.request);
            }
        };
        auto maximumOfWhole = [&] { return maximumOf.at(shown); };
        QScrollBar& unsettledBar = *static_cast<QAbstractScrollArea&>(f.text()).verticalScrollBar();

        // Read straight after the pages, and after the turn.
        pagesInOneTurn(3);
        QCOMPARE(f.bar().maximum(), maximumOfWhole());
        QCOMPARE(f.bar().value(), f.bar().maximum());
        pagesInOneTurn(3);
        QCoreApplication::processEvents();
        QCOMPARE(unsettledBar.maximum(), maximumOfWhole());
        QCOMPARE(unsettledBar.value(), unsettledBar.maximum());
        QVERIFY(f.text().isAtEnd());
        QVERIFY(f.view.isAtBottom());
        QCOMPARE(atBottom.size(), 0);

        // One page a turn.
        for (int k = 0; k < 2; ++k) {
            pagesInOneTurn(1);
            QCoreApplication::processEvents();
            QCOMPARE(unsettledBar.maximum(), maximumOfWhole());
            QCOMPARE(unsettledBar.value(), unsettledBar.maximum());
        }

        // Keys move over the lines just come.
        f.bar().setValue(0);
        QVERIFY(!f.view.isAtBottom());
        pagesInOneTurn(2);
        QTest::keyClick(&f.text(), Qt::Key_End);
        QCOMPARE(unsettledBar.maximum(), maximumOfWhole());
        QCOMPARE(unsettledBar.value(), unsettledBar.maximum());
        QVERIFY(f.view.isAtBottom());

        // Scrolled up before the pages: left there.
        f.bar().setValue(f.bar().maximum() / 2);
        const int kept = f.bar().value();
        pagesInOneTurn(3);
        QCoreApplication::processEvents();
        QCOMPARE(unsettledBar.value(), kept);
        QCOMPARE(unsettledBar.maximum(), maximumOfWhole());
        QVERIFY(!f.view.isAtBottom());

        // Scrolled up after a page that would have followed the end, before
        // the turn ended: left there too.
        f.bar().setValue(f.bar().maximum());
        QVERIFY(f.view.isAtBottom());
        pagesInOneTurn(2);
        unsettledBar.setValue(10);
        QCoreApplication::processEvents();
        QCOMPARE(unsettledBar.value(), 10);
        QCOMPARE(unsettledBar.maximum(), maximumOfWhole());
        QVERIFY(!f.view.isAtBottom());
        QCOMPARE(f.text().renderedCount(), shown);
    }

    // A long line wraps at words; its continuation rows start under the text,
    // not under the label.
    void longLinesWrapUnderTheirText() {
        std::string words;
        for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
        TextFixture f({textLine(0, words), textLine(1, "short")}, {400, 300});
        GutterTextView& text = f.text();
        const int rows = rowsOf(text, 0) / text.rowRect(0).height();
        QVERIFY2(rows >= 3, qPrintable(QString::number(rows)));

        // The second row's first character sits at the head indent.
        const QFontMetricsF fm(GutterTextView::logFont());
        const int headIndent = static_cast<int>(GutterTextView::insetX + fm.horizontalAdvance("00:00  "));
        const QPoint secondRow(headIndent + 1, text.rowRect(0).center().y() + text.rowRect(0).height());
        const LogPosition at = text.positionAt(secondRow);
        QCOMPARE(at.line, 0u);
        QVERIFY(at.offset > 0);
        const QString line = QString::fromStdString(words);
        QVERIFY2(line.at(at.offset - 1) == u' ', "a row starts after a space");
        QVERIFY2(line.at(at.offset) == u'w', "a row starts with a word");
    }

    // Warning and error rows carry a band across the whole width, on every
    // wrapped row; ordinary rows none.
    void levelsGetBandsAcrossTheWidth() {
        std::string longError = "error: ";
        for (int i = 0; i < 30; ++i) longError += "failure" + std::to_string(i) + " ";
        TextFixture f({textLine(0, "plain"), textLine(1, "npm WARN old"), textLine(2, longError)},
                      {400, 300});
        const QImage image = f.text().viewport()->grab().toImage();
        GutterTextView& text = f.text();
        const int right = text.viewport()->width() - 2;
        const QColor base = image.pixelColor(right, text.rowRect(0).center().y());
        const QColor warning = image.pixelColor(right, text.rowRect(1).center().y());
        const QColor error = image.pixelColor(right, text.rowRect(2).center().y());
        const QColor errorSecondRow =
            image.pixelColor(right, text.rowRect(2).center().y() + text.rowRect(2).height());
        const QColor left = image.pixelColor(1, text.rowRect(2).center().y());
        QCOMPARE(base, text.palette().color(QPalette::Base));
        QVERIFY2(warning.red() > warning.blue() + 10 && warning.green() > warning.blue() + 10, "yellow tint");
        QVERIFY2(error.red() > error.green() + 10 && error.red() > error.blue() + 10, "red tint");
        QCOMPARE(errorSecondRow, error);
        QCOMPARE(left, error);
    }

    // A find match and the selection keep the text on them legible, on plain,
    // warning and error rows, in a light and a dark palette: red on the match
    // yellow of a dark window could hardly be read.
    void textStaysLegibleOnMatchesAndTheSelection_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("focused");
        for (bool dark : {false, true}) {
            const char* look = dark ? "dark" : "light";
            QTest::addRow("%s match", look) << dark << false << false;
            QTest::addRow("%s current match", look) << dark << true << false;
            QTest::addRow("%s current match, focused", look) << dark << true << true;
        }
    }
    void textStaysLegibleOnMatchesAndTheSelection() {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, focused);
        useTestFonts();
        TextFixture f({textLine(0, "plain error here"), textLine(1, "npm WARN error here"),
                       textLine(2, "error: the build failed")});
        f.view.setPalette(testPalette(dark));
        GutterTextView& text = f.text();
        const BuildLogSearch search(QStringLiteral("error"));
        text.setHighlightedSearch(search);
        if (focused) {
            f.view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.view));
            text.setFocus();
        } else {
            text.clearFocus();
        }
        QCOMPARE(text.hasFocus(), focused);
        const LogRowColours colours = LogRowColours::of(text.palette(), focused);
        for (std::size_t line = 0; line < 3; ++line) {
            const auto match = search.matchesInLine(f.lines, line).front();
            if (selected) text.revealMatch(match);
            QCoreApplication::processEvents();
            const QImage image = text.viewport()->grab().toImage();
            const QRect row = text.rowRect(line);
            const auto level = f.lines[line].level();
            QColor fill = opaqueOver(colours.match, colours.rowBackground(level));
            if (selected) fill = opaqueOver(colours.selection, fill);
            const QRect area = areaOf(image, row, fill);
            QVERIFY2(area.width() > 20, qPrintable(QStringLiteral("no span of %1 on line %2").arg(fill.name()).arg(line)));
            const double contrast = strongestContrast(image, area, fill);
            QVERIFY2(contrast >= StatusPalette::textContrast, qPrintable(QStringLiteral("line %1: %2 on %3").arg(line).arg(contrast).arg(fill.name())));
        }
    }

    void findKeysMoveBetweenMatches() {
        std::vector<BuildLogLine> lines;
        for (int i = 0; i < 300; ++i)
            lines.push_back(textLine(i, i % 100 == 7 ? "Target " + std::to_string(i) : "x"));
        TextFixture f(lines);
        GutterTextView& text = f.text();
        QVERIFY(!f.view.isFindBarVisible());
        // Ctrl+Alt+F is not a find key.
        QTest::keyClick(&text, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!f.view.isFindBarVisible());
        QTest::keyClick(&text, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(f.view.isFindBarVisible());

        text.setSelection({0, 0}, {0, 0});
        QTest::keyClicks(&f.view.findField(), "target");
        QCOMPARE(f.view.matchCount(), 3u);
        QCOMPARE(f.view.findStatusText(), QStringLiteral("3 matches"));
        QCOMPARE(text.selectionStart(), (LogPosition{7, 0}));
        QCOMPARE(text.selectedText(), QStringLiteral("Target"));

        QTest::keyClick(&text, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(text.selectionStart(), (LogPosition{107, 0}));
        QVERIFY(text.viewport()->rect().intersects(text.rowRect(107)));
        QTest::keyClick(&text, Qt::Key_G, Qt::ControlModifier);
        QTest::keyClick(&text, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(text.selectionStart(), (LogPosition{7, 0}));  // round the end
        QTest::keyClick(&text, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(text.selectionStart(), (LogPosition{207, 0}));  // and back round the start

        // Enter in the field moves on as well; Escape closes the bar.
        QTest::keyClick(&f.view.findField(), Qt::Key_Return);
        QCOMPARE(text.selectionStart(), (LogPosition{7, 0}));
        QTest::keyClick(&f.view.findField(), Qt::Key_Escape);
        QVERIFY(!f.view.isFindBarVisible());

        // Ctrl+E takes the selection as the search text.
        text.setSelection({207, 0}, {207, 10});
        QTest::keyClick(&text, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(f.view.findField().text(), QStringLiteral("Target 207"));
        QCOMPARE(f.view.matchCount(), 1u);

        // Lines that arrive while the bar is open are counted.
        QTest::keyClick(&text, Qt::Key_F, Qt::ControlModifier);
        f.view.findField().setText(QStringLiteral("target"));
        f.lines.append({textLine(400, "target again")});
        f.update();
        QCOMPARE(f.view.matchCount(), 4u);
        f.view.findField().setText(QStringLiteral("nowhere"));
        QCOMPARE(f.view.findStatusText(), QStringLiteral("Not found"));
    }
};

TOLVIK_QTEST_MAIN(BuildLogTextTest)
#include "buildlog_text_test.moc"
