#pragma once

#include <QString>

namespace tolvik {

// The MIME type by which clipboard managers (Klipper, GPaste, CopyQ and
// others) recognise a password manager's copy; with the value "secret" they
// neither keep it in their history nor sync it elsewhere.
inline constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

// Replaces the clipboard's content with `text` (plain text), marked as a
// secret for clipboard managers. Everything we copy that holds a bearer token
// goes through here.
void copySecretToClipboard(const QString& text);

}  // namespace tolvik
