#include "Tolvik/Platform/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tolvik {

void copySecretToClipboard(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(passwordManagerHintType), QByteArrayLiteral("secret"));
    // The clipboard takes the data over and drops what it held before.
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace tolvik
