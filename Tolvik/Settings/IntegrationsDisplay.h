#pragma once

#include <QString>
#include <QUrl>
#include <optional>
#include <string>

#include "Tolvik/Platform/MCPListener.h"
#include "TolvikCore/Support/Date.h"

namespace tolvik {

// What the Integrations pane decides, apart from its widgets.

// The port field keeps the ASCII digits of what was typed or pasted, at most
// five of them.
QString filteredPortText(const QString& text);

// The outcome of committing the port field (Return, or the field losing
// focus) while the engine's port is `currentPort`.
struct PortCommit {
    // The text names a port of EngineFace::mcpPorts. Otherwise the pane
    // says which ports it may be and puts the current port back.
    bool accepted = false;
    // The port to hand to the engine: accepted and different from the current.
    std::optional<int> portToSet;
    bool operator==(const PortCommit&) const = default;
};
PortCommit evaluatePortCommit(const QString& text, int currentPort);

// The listener's status row: a green dot with "Running", a warning in orange
// ("Port in use", "Couldn't start: …"), or a quiet "Off".
struct ListenerStatusLook {
    enum class Style { running, warning, off };
    Style style = Style::off;
    QString text;
    bool operator==(const ListenerStatusLook&) const = default;
};
ListenerStatusLook listenerStatusLook(const MCPListener::Status& status);

// A token as the pane shows it: its first four characters, "••••" and its
// last four. Too short a value to keep anything hidden shows only the dots.
QString maskedToken(const std::string& token);

// "Not since launch", or how long ago the integration's last request came.
QString lastUsedText(const std::optional<Date>& lastUsed, Date now);

// The page behind "More…": the address of the applied language when it is an
// https address, else the English page. Nothing else is ever opened from it.
QUrl mcpDocumentationURL();
bool isDocumentationLink(const QUrl& url);

// The launcher's link to our extension.
QUrl raycastExtensionDeepLink();

}  // namespace tolvik
