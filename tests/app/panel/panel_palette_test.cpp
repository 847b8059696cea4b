// Every text colour reaches 4.5:1 against its background in a light and in a
// dark palette, while bars, rings and dots keep the status colours themselves.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <cmath>
#include <memory>

#include "DeploymentSeeds.h"
#include "PanelSeeds.h"
#include "PopoverFixture.h"
#include "Tolvik/Common/AppStyle.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/ReauthorizeView.h"
#include "Tolvik/Common/SignInOptions.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Panel/AccountSwitcher.h"
#include "Tolvik/Panel/ActivityRow.h"
#include "Tolvik/Panel/PopoverContent.h"
#include "Tolvik/Panel/PopoverView.h"
#include "Tolvik/Panel/UsageRow.h"
#include "Tolvik/Panel/UsageView.h"
#include "Tolvik/Settings/DisplaySettingsView.h"
#include "Tolvik/Settings/GeneralSettingsView.h"
#include "Tolvik/Settings/IntegrationsSettingsView.h"
#include "Tolvik/Settings/NotificationsSettingsView.h"
#include "Tolvik/Settings/UsersSettingsView.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/Pixels.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

const std::vector<StatusColour> statusColours{StatusColour::green, StatusColour::yellow, StatusColour::orange,
                                              StatusColour::red, StatusColour::blue};

// Every shown label's text colour against the window it sits on.
QStringList illegibleLabels(QWidget& view) {
    QStringList found;
    for (auto* label : view.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&view) || label->text().isEmpty()) continue;
        const QPalette palette = label->palette();
        const QColor text = palette.color(label->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                          label->foregroundRole());
        const double ratio = contrastRatio(text, palette.color(QPalette::Window));
        if (label->isEnabled() && ratio < StatusPalette::textContrast)
            found << QString("%1 (%2:1)").arg(label->text()).arg(ratio, 0, 'f', 2);
    }
    return found;
}

// Every shown label's text colour against what is really drawn behind it,
// read off the window's pixels: a banner's tint, a highlighted row, a band.
QStringList illegibleOnTheirSurface(QWidget& window) {
    const QImage image = window.grab().toImage();
    const qreal pixelRatio = image.devicePixelRatio();
    QStringList found;
    for (auto* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || !label->isEnabled()) continue;
        const QRect points(label->mapTo(&window, QPoint(0, 0)), label->size());
        const QRect area =
            QRect(QPointF(points.topLeft()).toPoint() * pixelRatio, QSize(points.size()) * pixelRatio)
                .intersected(image.rect());
        if (area.isEmpty()) continue;
        const QColor behind = commonestColour(image, area);
        const QColor text = label->palette().color(QPalette::Active, label->foregroundRole());
        const double ratio = contrastRatio(text, behind);
        if (ratio < StatusPalette::textContrast)
            found << QString("\"%1\" %2 on %3 (%4:1)")
                         .arg(label->text(), text.name(), behind.name())
                         .arg(ratio, 0, 'f', 2);
    }
    return found;
}

}  // namespace

class PanelPaletteTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }
    void cleanup() { QApplication::setPalette(lightTestPalette()); }

    void theContrastRatioIsWcags() {
        QVERIFY(std::abs(contrastRatio(Qt::black, Qt::white) - 21.0) < 1e-9);
        QVERIFY(std::abs(contrastRatio(Qt::white, Qt::white) - 1.0) < 1e-9);
        // The yellow of a usage near its limit on a light window: what the
        // percentage used to be drawn in.
        QVERIFY(contrastRatio(QColor(255, 204, 0), QColor(0xEF, 0xEF, 0xEF)) < 1.5);
        // A translucent text is blended into its background first.
        QVERIFY(std::abs(contrastRatio(QColor(0, 0, 0, 0), Qt::white) - 1.0) < 1e-9);
    }

    void palettes_data() { addPaletteRows(); }
    void palettes() {
        QFETCH(bool, dark);
        const QPalette palette = testPalette(dark);
        for (auto background : {QPalette::Window, QPalette::Base}) {
            const StatusPalette colours(palette, background);
            QCOMPARE(colours.isDark(), dark);
            const QColor behind = palette.color(background);
            for (StatusColour colour : statusColours) {
                QVERIFY2(contrastRatio(colours.text(colour), behind) >= 4.5,
                         qPrintable(colours.text(colour).name()));
                // Fills are the pair's colour, whatever the background.
                QCOMPARE(colours.fill(colour), StatusPalette::fill(colour, dark));
            }
            QVERIFY(contrastRatio(colours.secondaryText(), behind) >= 4.5);
            QVERIFY(contrastRatio(colours.tertiaryText(), behind) >= 4.5);
            QVERIFY(contrastRatio(PanelColors::secondaryText(palette), palette.color(QPalette::Window)) >=
                    4.5);
        }
        QCOMPARE(StatusPalette::fill(StatusColour::yellow, false), QColor(255, 204, 0));
        QCOMPARE(StatusPalette::fill(StatusColour::yellow, true), QColor(255, 214, 10));
    }

    void viewsDrawLegibleTexts_data() { palettes_data(); }
    void viewsDrawLegibleTexts() {
        QFETCH(bool, dark);
        QApplication::setPalette(testPalette(dark));
        AppFixture app;
        seedUser(app.core, "u1");
        seedAccount(app.core, Account{"a1", "Acme", "u1", {}});
        seedCurrentAccount(app.core, "a1");
        auto billed = usageItem(UsageService::workers, "cpuTime", 45e6, 30e6, true);
        billed.overageUnitPrice = 0.00002;
        seedUsage(app.core, "a1",
                  usageOf({usageItem(UsageService::workers, "requests", 61000, 100000),
                           usageItem(UsageService::workers, "buildMinutes", 2700, 3000), billed,
                           usageItem(UsageService::d1, "rowsRead", 6e6, 5e6)}));
        seed(app.engine()).mutate<EngineProperty::usageErrorsByAccount>([](auto& byAccount) {
            byAccount["a1"] = {{UsageService::r2, CloudflareError::transport("offline")}};
        });

        UsageView usage(app.context);
        usage.show();
        UsersSettingsView users(app.context);
        users.show();
        GeneralSettingsView general(app.context);
        general.show();
        NotificationsSettingsView notifications(app.context);
        notifications.setPermissionProbe([] { return false; });
        notifications.show();
        IntegrationsSettingsView integrations(app.context);
        // Without Raycast: the line saying so is read too.
        integrations.setSchemeHandlerProbe(
            [](const QUrl&, std::function<void(bool)> answer) { answer(false); });
        integrations.show();
        QApplication::processEvents();
        for (QWidget* view :
             std::initializer_list<QWidget*>{&usage, &users, &general, &notifications, &integrations}) {
            const QStringList illegible = illegibleLabels(*view);
            QVERIFY2(illegible.isEmpty(), qPrintable(illegible.join(", ")));
        }
        // The settings panes set most of their texts in group boxes, whose
        // fill is a shade of the window: each text against the pixels
        // really behind it.
        DisplaySettingsView display(app.context);
        display.show();
        QApplication::processEvents();
        for (QWidget* pane :
             std::initializer_list<QWidget*>{&users, &general, &notifications, &integrations, &display}) {
            const QStringList illegible = illegibleOnTheirSurface(*pane);
            QVERIFY2(illegible.isEmpty(), qPrintable(illegible.join(", ")));
        }
        // The yellow and green percentages themselves, and the bars' colours.
        for (auto* row : usage.findChildren<UsageRow*>()) {
            if (!row->bar()) continue;
            const auto figure = row->findChildren<QLabel*>();
            for (auto* label : figure)
                if (label->text().endsWith('%'))
                    QVERIFY(contrastRatio(label->palette().color(QPalette::WindowText),
                                          label->palette().color(QPalette::Window)) >= 4.5);
        }
    }

    // The popover with everything that tints a surface: the orange band of
    // users to re-authorize with a failed sign-in under it, the update band,
    // Worker rows with a highlighted entry among Builds that failed.
    void textsAreLegibleOnTintedSurfaces_data() { palettes_data(); }
    void textsAreLegibleOnTintedSurfaces() {
        QFETCH(bool, dark);
        QApplication::setPalette(testPalette(dark));
        PopoverFixture f;
        Updater updater(f.app.preferences, QUrl(), QStringLiteral("1.0.0"));
        f.app.context.updater = &updater;
        updater.setHasPendingUpdate(true);
        seedSignedInUserWithTwoAccounts(f.app.core);
        seedUser(f.app.core, "u2", {.email = std::string("grace@example.com")});
        f.markNeedsReauthorization("u2");
        f.app.signIn.setOAuthError(qtr("Sign-in was cancelled or denied."));
        const Date t = f.now();
        std::vector<Worker> workers;
        for (int i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i);
            workers.push_back(seededWorker("a1", "worker-" + n,
                                           {makeBuild("b" + n, Build::Status::failed, t - 60 * (i + 1)),
                                            makeBuild("c" + n, Build::Status::succeeded, t - 60 * (i + 2)),
                                            makeDeployment("d" + n, t - 60 * (i + 3), {})}));
        }
        seedWorkers(f.app.core, "a1", std::move(workers));
        f.router.routeToTab(PopoverTab::deployments);
        f.router.setHighlight(ActivityHighlight{"a1/worker-1", "build-b1"});

        PopoverView view(f.app.context, PopoverContent::standard());
        view.appear();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QApplication::processEvents();
        QVERIFY(!view.findChild<ReauthorizationBanner*>()->errorText().isEmpty());
        bool highlighted = false;
        for (auto* row : view.findChildren<ActivityRow*>())
            highlighted |= row->isVisible() && row->isHighlighted();
        QVERIFY(highlighted);
        const QStringList illegible = illegibleOnTheirSurface(view);
        QVERIFY2(illegible.isEmpty(), qPrintable(illegible.join(", ")));
        view.disappear();
    }

    // The account menu's section titles (users, the plan) are read, not
    // chosen, but must be as legible as the accounts under them.
    void accountMenuTitlesAreLegible_data() { palettes_data(); }
    void accountMenuTitlesAreLegible() {
        QFETCH(bool, dark);
        QApplication::setPalette(testPalette(dark));
        AppFixture app;
        seedSignedInUserWithTwoAccounts(app.core);
        AccountSwitcher switcher(app.context);
        switcher.rebuildMenu();
        QMenu* menu = switcher.accountMenu();
        menu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        QStringList titles;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || action->isEnabled()) continue;
            titles << action->text();
            const QRect row = menu->actionGeometry(action);
            const double contrast = strongestContrast(image, row, commonestColour(image, row));
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(action->text()).arg(contrast)));
        }
        QCOMPARE(titles, (QStringList{"u1@example.com", "Workers plan"}));
        menu->close();
    }

    // An unchecked box on a dark window (the switch of an integration, a
    // service of the Display pane) stands out from it, 3:1, like any control's
    // boundary; the style drew it nearly black on dark grey.
    void uncheckedBoxesShowOnADarkWindow() {
        useLegibleIndicators();
        QApplication::setPalette(darkTestPalette());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* box = new QCheckBox(QStringLiteral("MCP"), &window);
        window.resize(120, 40);
        box->move(10, 10);
        box->adjustSize();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = box->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QVERIFY(indicator.width() > 4);
        const double contrast = strongestContrast(image, indicator, window.palette().color(QPalette::Window));
        QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
    }

    // The line between a menu's groups (the tray menu's) shows on a dark menu
    // as it does on a light one; the style drew it a shade off the background.
    void menuSeparatorsShow_data() { palettes_data(); }
    void menuSeparatorsShow() {
        QFETCH(bool, dark);
        useLegibleIndicators();
        QApplication::setPalette(testPalette(dark));
        QMenu menu;
        menu.addAction(QStringLiteral("Settings"));
        QAction* separator = menu.addSeparator();
        menu.addAction(QStringLiteral("Quit Tolvik"));
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        const QRect line = menu.actionGeometry(separator).adjusted(12, 0, -12, 0);
        QVERIFY(!line.isEmpty());
        const double contrast = strongestContrast(image, line, commonestColour(image, line));
        QVERIFY2(contrast >= 1.5, qPrintable(QString::number(contrast)));
    }

    // A text field on a dark window (the port of the Integrations pane) shows
    // its edge, 3:1, like a check box; the style framed it nearly black.
    void textFieldsShowOnADarkWindow() {
        useLegibleIndicators();
        QApplication::setPalette(darkTestPalette());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* field = new QLineEdit(&window);
        window.resize(160, 50);
        field->setGeometry(10, 10, 100, 26);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->clearFocus();
        const QImage image = field->grab().toImage();
        const QColor windowColour = window.palette().color(QPalette::Window);
        // The top and left edges, away from the rounded corners.
        for (const QRect& edge : {QRect(4, 0, field->width() - 8, 1), QRect(0, 4, 1, field->height() - 8)}) {
            const double contrast = strongestContrast(image, edge, windowColour);
            QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
        }
    }

    // The chosen one of a row of toggle buttons (the text sizes of the Display
    // pane) is told from the others at a glance, and its title stays legible.
    void aCheckedSegmentStandsOut_data() { palettes_data(); }
    void aCheckedSegmentStandsOut() {
        QFETCH(bool, dark);
        useLegibleIndicators();
        QApplication::setPalette(testPalette(dark));
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        row->setSpacing(0);
        QPushButton* segments[2];
        for (auto*& segment : segments) {
            segment = new QPushButton(QStringLiteral("Medium"), &window);
            segment->setCheckable(true);
            segment->setFocusPolicy(Qt::NoFocus);
            row->addWidget(segment);
        }
        segments[1]->setChecked(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto fillOf = [](QPushButton* segment) {
            const QImage image = segment->grab().toImage();
            return std::pair(image, commonestColour(image, image.rect().adjusted(3, 3, -3, -3)));
        };
        const auto [plainImage, plain] = fillOf(segments[0]);
        const auto [checkedImage, checked] = fillOf(segments[1]);
        // Grey beside a colour: seen at a glance, though a blue is hardly
        // brighter than a dark grey.
        QVERIFY2(plain.hsvSaturationF() < 0.1, qPrintable(plain.name()));
        QVERIFY2(checked.hsvSaturationF() >= 0.3, qPrintable(checked.name()));
        const QRect title = checkedImage.rect().adjusted(6, 4, -6, -4);
        const double legible = strongestContrast(checkedImage, title, checked);
        QVERIFY2(legible >= StatusPalette::textContrast, qPrintable(QString::number(legible)));
    }

    // A menu's check mark (the current account in the tray menu and the
    // account menu) stays the bare mark the style draws, not a mark in a box.
    void menuCheckMarksGetNoOutline() {
        useLegibleIndicators();
        QApplication::setPalette(darkTestPalette());
        const auto render = [](QStyle* style) {
            QMenu menu;
            if (style) menu.setStyle(style);
            QAction* current = menu.addAction(QStringLiteral("Acme Production"));
            current->setCheckable(true);
            current->setChecked(true);
            menu.addAction(QStringLiteral("Acme Staging"));
            menu.adjustSize();
            return menu.grab().toImage();
        };
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
        QVERIFY(fusion);
        QCOMPARE(render(nullptr), render(fusion.get()));
    }

    // The sign-in button's white title on the accent.
    void theSignInButtonIsLegible_data() { palettes_data(); }
    void theSignInButtonIsLegible() {
        QFETCH(bool, dark);
        QPalette palette = testPalette(dark);
        // The light blue of many desktops' accent.
        palette.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(palette);
        AppFixture app;
        SignInOptions options(app.context, [] {});
        QPushButton* button = options.findChild<QPushButton*>();
        QVERIFY(button);
        const QPalette shown = button->palette();
        QVERIFY(contrastRatio(shown.color(QPalette::ButtonText), shown.color(QPalette::Button)) >= 4.5);
        // As drawn: the style must not pale the fill under the title.
        useLegibleIndicators();
        options.resize(360, options.sizeHint().height());
        options.show();
        QVERIFY(QTest::qWaitForWindowExposed(&options));
        const QImage image = button->grab().toImage();
        const QRect inside = image.rect().adjusted(4, 4, -4, -4);
        const QColor fill = commonestColour(image, inside);
        const double legible = strongestContrast(image, inside, fill);
        QVERIFY2(legible >= StatusPalette::textContrast, qPrintable(QString::number(legible)));
        QVERIFY2(contrastRatio(shown.color(QPalette::ButtonText), fill) >= StatusPalette::textContrast,
                 qPrintable(fill.name()));
    }
};

TOLVIK_QTEST_MAIN(PanelPaletteTest)
#include "panel_palette_test.moc"
