#include "Tolvik/Shell/LaunchAtLoginQuestion.h"

#include <QCheckBox>
#include <QMessageBox>

#include "Tolvik/Common/MessageBox.h"
#include "Tolvik/Common/Preferences.h"
#include "Tolvik/Display/QtText.h"

namespace tolvik {

namespace {

const QString didAskKey = QStringLiteral("didAskLaunchAtLogin");

}  // namespace

QMessageBox* askToOpenAtLoginOnce(Preferences& preferences, std::function<void(bool)> apply) {
    // An answer that cannot be kept would be asked for again at every start.
    if (preferences.unreadable() || preferences.value(didAskKey, false).toBool()) return nullptr;
    // Stored before anything shows: quitting with the box open counts as asked.
    preferences.setValue(didAskKey, true);
    preferences.sync();
    if (preferences.isWriteFailing()) return nullptr;

    QMessageBox* box = makeMessageBox();
    box->setIcon(QMessageBox::Question);
    box->setText(qtr("Open Tolvik at login?"));
    box->setInformativeText(
        qtr("Tolvik keeps an eye on your Builds, Deployments and Usage from the system tray. Opening it at "
            "login means you won't miss a notification."));
    // A question: the user ticks the box, it is not ticked for them.
    auto* checkbox = new QCheckBox(qtr("Open Tolvik at login"));
    checkbox->setChecked(false);
    box->setCheckBox(checkbox);
    box->addButton(qtr("Continue"), QMessageBox::AcceptRole);
    box->setModal(false);
    QObject::connect(box, &QMessageBox::finished, box,
                     [checkbox, apply = std::move(apply)](int) { apply(checkbox->isChecked()); });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

}  // namespace tolvik
