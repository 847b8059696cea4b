#include "Tolvik/Common/MessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace tolvik {

QMessageBox* makeMessageBox(QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Tolvik"));
    // Only the two texts: the icon is a label too, and a wide icon column would
    // push the texts away from it.
    box->setStyleSheet(
        QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 360px; }"));
    return box;
}

DestructiveConfirmation askBeforeDestroying(QWidget* parent, const QString& question,
                                            const QString& consequence, const QString& proceed,
                                            const QString& keep) {
    QMessageBox* box = makeMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setText(question);
    box->setInformativeText(consequence);
    QPushButton* proceedButton = box->addButton(proceed, QMessageBox::DestructiveRole);
    QPushButton* keepButton = box->addButton(keep, QMessageBox::RejectRole);
    box->setDefaultButton(keepButton);
    box->setEscapeButton(keepButton);
    return {box, proceedButton, keepButton};
}

}  // namespace tolvik
