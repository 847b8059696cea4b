// The tray icon's pixels: the dot's colour for every combination of the five
// flags, compared with golden images (with a small tolerance for
// anti-aliasing), at 1× and 2×, on light and dark panels.

#include <QDir>
#include <QImage>
#include <QTest>

#include "Tolvik/Shell/MenuBarIcon.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;

namespace {

// Renders the tray icon with renderMenuBarIcon and checks its pixels. The golden test turns the
// numbers 0 to 31 into statuses, works out the dot's colour with expectedDot, apart from the code
// under test, and loads the image named after that colour, so several combinations share one
// golden. The other tests probe single pixels, the colours menuBarDotColor returns and the sizes
// in the QIcon. With TOLVIK_UPDATE_GOLDEN set, a missing golden is written from the rendered image
// before the comparison.
const QString goldenDir = QStringLiteral(TOLVIK_SOURCE_TESTS_DIR "/app/shell/golden");

// Bits 0 to 4 fill the fields in their declared order: flags 18 (16 + 2) sets the second and the
// fifth. Reordering MenuBarStatus changes what each number stands for.
MenuBarStatus statusOf(int flags) {
    return MenuBarStatus{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0,
                         (flags & 16) != 0};
}

// The colour class the priority gives a combination.
QString expectedDot(const MenuBarStatus& s) {
    // The order of these tests is the priority: a status that is building and has a usage warning
    // gives orange, as the warnings are asked first.
    if (s.hasUnseenFailure) return "red";
    if (s.hasUsageWarning || s.hasCredentialWarning) return "orange";
    if (s.isBuilding) return "blue";
    if (s.hasUnseenCompletion) return "green";
    return "none";
}

QString appearanceName(PanelAppearance appearance) {
    return appearance == PanelAppearance::dark ? "dark" : "light";
}

// Largest difference of any channel of any pixel.
int maxDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    // The bounds come from a alone, so b must be at least as large.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Channels are compared one by one and not summed: a pixel off by 3 in red and 9 in
            // alpha counts as 9, which is over the limit of 8 used below.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

}  // namespace

class ShellMenuBarIconTest : public QObject {
    Q_OBJECT

private slots:
    void everyFlagCombinationMatchesItsGolden() {
        const bool update = qEnvironmentVariableIsSet("TOLVIK_UPDATE_GOLDEN");
        // QImage::save creates no folders, so the folder must exist before the first golden is
        // written.
        if (update) QDir().mkpath(goldenDir);
        for (int flags = 0; flags < 32; ++flags) {
            const MenuBarStatus status = statusOf(flags);
            for (PanelAppearance appearance : {PanelAppearance::light, PanelAppearance::dark}) {
                for (qreal ratio : {1.0, 2.0}) {
                    // Both images are brought to the same unpremultiplied format, so that a
                    // channel means the same on either side.
                    const QImage image =
                        renderMenuBarIcon(status, appearance, ratio).convertToFormat(QImage::Format_ARGB32);
                    QCOMPARE(image.size(), QSize(qRound(18 * ratio), qRound(18 * ratio)));
                    const QString name = QStringLiteral("%1/menubar-%2-%3@%4x.png")
                                             .arg(goldenDir, expectedDot(status), appearanceName(appearance))
                                             .arg(int(ratio));
                    // An existing golden is never overwritten; to renew one, delete it first. The
                    // first combination of a colour writes the file, and later ones of that colour
                    // are compared with it.
                    if (update && !QFile::exists(name)) QVERIFY(image.save(name));
                    const QImage golden(name);
                    QVERIFY2(!golden.isNull(), qPrintable("missing golden " + name));
                    const int difference =
                        maxDifference(image, golden.convertToFormat(QImage::Format_ARGB32));
                    QVERIFY2(
                        difference <= 8,
                        qPrintable(
                            QString("flags %1 differ from %2 by %3").arg(flags).arg(name).arg(difference)));
                }
            }
        }
    }

    void theDotRingAndGlyphAreWhereTheyBelong() {
        const MenuBarStatus failed{false, true, false, false, false};
        for (PanelAppearance appearance : {PanelAppearance::light, PanelAppearance::dark}) {
            const QImage image =
                renderMenuBarIcon(failed, appearance, 2.0).convertToFormat(QImage::Format_ARGB32);
            // The optional is empty for a status without a dot, so it may be dereferenced only
            // because this status has one.
            const QColor dot = *menuBarDotColor(failed, appearance);
            // The dot's centre, 2.75 points from the bottom and right edges.
            QCOMPARE(image.pixelColor(36 - 6, 36 - 6).rgb(), dot.rgb());
            // QColor::rgb() reports full opacity whatever the pixel's alpha, so the alpha needs a
            // check of its own. At 2×, 2.75 points are 5.5 pixels: the centre lies at 30.5, in
            // pixel 30.
            QCOMPARE(image.pixelColor(36 - 6, 36 - 6).alpha(), 255);
            // The corner outside the circle stays clear.
            QCOMPARE(image.pixelColor(35, 35).alpha(), 0);
            // The ring: just outside the dot, inside the glyph's box, nothing.
            QCOMPARE(image.pixelColor(36 - 12, 36 - 5).alpha(), 0);
        }
        // Without a dot the glyph is drawn in the label colour only.
        const QImage plain =
            renderMenuBarIcon({}, PanelAppearance::dark, 2.0).convertToFormat(QImage::Format_ARGB32);
        int glyphPixels = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QColor c = plain.pixelColor(x, y);
                if (c.alpha() == 0) continue;
                ++glyphPixels;
                QVERIFY(c.red() > 200 && c.green() > 200 && c.blue() > 200);
            }
        // An empty image would pass the loop without a single check; the count rules that out.
        QVERIFY(glyphPixels > 60);
    }

    void dotColoursFollowThePriority() {
        const QColor red(0xFF, 0x3B, 0x30), orange(0xFF, 0x95, 0x00), blue(0x00, 0x7A, 0xFF),
            green(0x34, 0xC7, 0x59);
        struct Case {
            MenuBarStatus status;
            std::optional<QColor> light;
        };
        // The second entry is used again below for the dark panel, so its place in the list
        // matters.
        const std::vector<Case> cases = {
            {{true, true, true, true, true}, red},       {{false, false, false, true, false}, orange},
            {{true, false, true, false, false}, orange}, {{true, false, false, false, true}, blue},
            {{false, false, false, false, true}, green}, {{}, std::nullopt},
        };
        for (const auto& c : cases) QCOMPARE(menuBarDotColor(c.status, PanelAppearance::light), c.light);
        // The dark panel's variants of the same colours.
        QCOMPARE(menuBarDotColor(cases[1].status, PanelAppearance::dark),
                 std::optional<QColor>(QColor(0xFF, 0x9F, 0x0A)));
    }

    void theIconCarriesEveryScale() {
        const QIcon icon = makeMenuBarIcon({}, PanelAppearance::light);
        QCOMPARE(icon.availableSizes().size(), 3);
        QVERIFY(icon.availableSizes().contains(QSize(36, 36)));
    }
};

TOLVIK_QTEST_MAIN(ShellMenuBarIconTest)
#include "shell_menubar_icon_test.moc"
