#include "Tolvik/Common/MessageBox.h"

#include <QMessageBox>

namespace tolvik {

QMessageBox* makeMessageBox() {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Tolvik"));
    // Only the two texts: the icon is a label too, and a wide icon column would
    // push the texts away from it.
    box->setStyleSheet(
        QStringLiteral("QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 360px; }"));
    return box;
}

}  // namespace tolvik
