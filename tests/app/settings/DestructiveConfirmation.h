#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace tolvik::testing {

// What keeps a shown box from being Tolvik's destructive confirmation, or
// nothing when it is one: titled "Tolvik", a warning whose icon keeps its own
// width while the two texts read as paragraphs, the destructive button
// `proceed`, and `keep` taking Return and Escape.
inline QString destructiveConfirmationFault(const QMessageBox& box, const QString& proceed,
                                            const QString& keep) {
    if (box.windowTitle() != QStringLiteral("Tolvik")) return "window title " + box.windowTitle();
    if (box.icon() != QMessageBox::Warning) return QStringLiteral("not a warning");
    const auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (!icon) return QStringLiteral("no icon");
    if (icon->width() > 2 * icon->pixmap().deviceIndependentSize().width())
        return QStringLiteral("icon column %1 wide").arg(icon->width());
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        const auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
        if (!label || label->width() < 360) return QStringLiteral("%1 narrower than a paragraph").arg(name);
    }
    QAbstractButton* goAhead = nullptr;
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::DestructiveRole) goAhead = button;
    if (!goAhead || goAhead->text() != proceed) return QStringLiteral("no destructive button ") + proceed;
    if (!box.defaultButton() || box.defaultButton()->text() != keep)
        return QStringLiteral("the default is not ") + keep;
    if (box.escapeButton() != box.defaultButton()) return QStringLiteral("Escape does not keep");
    return {};
}

}  // namespace tolvik::testing
