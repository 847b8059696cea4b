/*
 * Builds the General pane and keeps its controls in step with the login item, the stored language
 * and the updater. A user's change goes to its owner first, and the matching read or render method
 * then shows what the owner reports. Those methods block signals, or rely on one that only the
 * user triggers, so that showing a state never writes it. The restart footer depends on two
 * values, the stored language and the one this process was launched with.
 */
#include "Tolvik/Settings/GeneralSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tolvik/Common/LaunchLanguage.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Platform/LaunchAtLogin.h"
#include "Tolvik/Platform/Relaunch.h"

namespace tolvik {

// Hands over the platform's two functions unchanged; isEnabled is asked again at each read, so no
// state is kept here.
LoginItem systemLoginItem() {
    return {isLaunchAtLoginEnabled, setLaunchAtLogin};
}

GeneralSettingsView::GeneralSettingsView(ViewContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      loginItem_(systemLoginItem()),
      relaunch_([] { return relaunchApplication(); }),
      // main applies the stored choice before anything else, so what is
      // applied is what this process started with.
      launchLanguage_(currentLanguage()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);

    auto* login = new QGroupBox(this);
    auto* loginLayout = new QVBoxLayout(login);
    openAtLogin_ = new QCheckBox(qtr("Open Tolvik at login"), login);
    loginLayout->addWidget(openAtLogin_);
    layout->addWidget(login);
    layout->addSpacing(8);

    auto* languageSection = new QGroupBox(this);
    auto* languageRow = new QHBoxLayout(languageSection);
    auto* languageLabel = new QLabel(qtr("Language"), languageSection);
    languageRow->addWidget(languageLabel);
    languageRow->addStretch();
    language_ = new QComboBox(languageSection);
    language_->setAccessibleName(qtr("Language"));
    languageLabel->setBuddy(language_);
    // Each entry carries its enum value as data, so storing and selecting do not depend on the
    // order of the list.
    for (AppLanguage choice : allAppLanguages)
        language_->addItem(appLanguageLabel(choice), static_cast<int>(choice));
    languageRow->addWidget(language_);
    layout->addWidget(languageSection);

    restartFooter_ = new QWidget(this);
    auto* footer = new QHBoxLayout(restartFooter_);
    footer->setContentsMargins(12, 0, 0, 0);
    auto* restartText = new QLabel(qtr("Restart Tolvik to use the new language."), restartFooter_);
    setSecondaryTextColor(restartText);
    restartText->setWordWrap(true);
    footer->addWidget(restartText, 1);
    restartNow_ = new QPushButton(qtr("Restart Now"), restartFooter_);
    footer->addWidget(restartNow_);
    layout->addWidget(restartFooter_);
    layout->addSpacing(8);

    auto* updates = new QGroupBox(this);
    auto* updatesLayout = new QVBoxLayout(updates);
    automaticChecks_ = new QCheckBox(qtr("Check for updates automatically"), updates);
    betaUpdates_ = new QCheckBox(qtr("Get beta updates"), updates);
    updatesReason_ = new QLabel(updates);
    updatesReason_->setWordWrap(true);
    setSecondaryTextColor(updatesReason_);
    updatesLayout->addWidget(automaticChecks_);
    updatesLayout->addWidget(betaUpdates_);
    updatesLayout->addWidget(updatesReason_);
    layout->addWidget(updates);
    layout->addStretch();

    connect(openAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        loginItem_.set(on);
        // The switch ends on what the desktop really has; putting it there is
        // no further change.
        readLoginItem();
    });
    // Only the user's choice is stored, never the picker's first filling.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        storeAppLanguage(context_.preferences, static_cast<AppLanguage>(language_->itemData(index).toInt()));
        renderLanguage();
    });
    connect(restartNow_, &QPushButton::clicked, this, [this] {
        // One relaunch is enough; a second would only wait for the first.
        if (relaunch_()) restartNow_->setEnabled(false);
    });
    // Without an updater nothing is connected, and renderUpdates() leaves both switches disabled.
    // With one, a toggle goes to the updater, and its change signals lead back to renderUpdates().
    if (Updater* updater = context_.updater) {
        connect(automaticChecks_, &QCheckBox::toggled, updater, &Updater::setAutomaticallyChecksForUpdates);
        connect(betaUpdates_, &QCheckBox::toggled, updater, &Updater::setReceivesBetaUpdates);
        connect(updater, &Updater::automaticallyChecksForUpdatesChanged, this,
                &GeneralSettingsView::renderUpdates);
        connect(updater, &Updater::receivesBetaUpdatesChanged, this, &GeneralSettingsView::renderUpdates);
    }

    // The controls start out blank, so each is filled once here, after the connections are made.
    readLoginItem();
    renderLanguage();
    renderUpdates();
}

// Reads at once, so the switch shows the new item's state and not that of the one it replaces.
void GeneralSettingsView::setLoginItem(LoginItem item) {
    loginItem_ = std::move(item);
    readLoginItem();
}

void GeneralSettingsView::setLaunchLanguage(AppLanguage language) {
    launchLanguage_ = language;
    renderLanguage();
}

// isHidden() tells whether the footer itself was hidden. isVisible() would also be false while the
// pane is not on screen, even with a restart on offer.
bool GeneralSettingsView::isRestartOffered() const {
    return !restartFooter_->isHidden();
}

// The autostart entry can change outside this pane, so it is read again each time the pane is
// shown.
void GeneralSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    readLoginItem();
}

void GeneralSettingsView::readLoginItem() {
    // Without the block, setChecked() would emit toggled, whose handler sets the login item and
    // calls this method again.
    QSignalBlocker block(openAtLogin_);
    openAtLogin_->setChecked(loginItem_.isEnabled());
}

void GeneralSettingsView::renderLanguage() {
    const AppLanguage stored = storedAppLanguage(context_.preferences);
    // Selecting in code does not emit activated, so nothing is stored here. findData() gives -1
    // for a value not in the list, which leaves the picker without a selection.
    language_->setCurrentIndex(language_->findData(static_cast<int>(stored)));
    // Compares with the launch language, not the previous choice: picking another language offers
    // the restart, and going back to the first withdraws it.
    restartFooter_->setVisible(stored != launchLanguage_);
}

void GeneralSettingsView::renderUpdates() {
    const Updater* updater = context_.updater;
    // A build that cannot check shows its switches off and says why, rather
    // than promising checks that never happen. The stored choices stay.
    const bool canCheck = updater && updater->isFeedConfigured();
    // Both switches may be unticked below just because checks are impossible; unblocked, that
    // would reach the updater as the user's choice.
    QSignalBlocker blockAutomatic(automaticChecks_);
    QSignalBlocker blockBeta(betaUpdates_);
    automaticChecks_->setEnabled(canCheck);
    betaUpdates_->setEnabled(canCheck);
    // canCheck is false without an updater, so the && also keeps the null pointer from being used.
    automaticChecks_->setChecked(canCheck && updater->automaticallyChecksForUpdates());
    betaUpdates_->setChecked(canCheck && updater->receivesBetaUpdates());
    updatesReason_->setText(updater ? updater->unavailableReason() : QString());
    // Shown only when checks are impossible and there is a reason to give; without an updater the
    // text is empty and the label stays hidden.
    updatesReason_->setVisible(!canCheck && !updatesReason_->text().isEmpty());
}

}  // namespace tolvik
