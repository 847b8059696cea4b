#include <string>

#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/MonitorEngineIntegrations.h"
#include "TolvikCore/Support/Crypto.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

constexpr std::size_t integrationTokenLength = 43;

bool isBase64URLCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The token lines are pasted into a shell by the user: build them only from a
// token whose every character is inert there.
std::optional<std::string> usableToken(const std::optional<std::string>& token) {
    if (!token || !isIntegrationTokenForm(*token)) return std::nullopt;
    return token;
}

std::optional<std::string> loadToken(IntegrationTokenStore& store, std::string_view integrationName) {
    const auto stored = store.load();
    auto token = usableToken(stored);
    // Never the token itself: only that it was set aside.
    if (stored && !token)
        logNotice(LogCategory::mcp, "The stored " + std::string(integrationName) +
                                        " token is not of the form this application makes; it is not used.");
    return token;
}

}  // namespace

// Makes a token, saves it through the integration's store and publishes it. A
// failed save is the store's to swallow: the token still serves until the next
// launch, which then makes another.
void MonitorEngine::giveNewToken(Integration integration) {
    auto token = makeIntegrationToken();
    if (integration == Integration::mcp) {
        mcpTokens->save(token);
        assign(mcpToken_, EngineProperty::mcpToken, std::move(token));
    } else {
        raycastTokens->save(token);
        assign(raycastToken_, EngineProperty::raycastToken, std::move(token));
    }
}

bool isIntegrationTokenForm(std::string_view token) {
    if (token.size() != integrationTokenLength) return false;
    for (char c : token) {
        if (!isBase64URLCharacter(c)) return false;
    }
    return true;
}

std::string makeIntegrationToken() {
    return randomBase64URLString();
}

bool MonitorEngine::isServingIntegrations() const {
    return mcpEnabled() || raycastEnabled();
}

void MonitorEngine::setMCPEnabled(bool on) {
    if (on && !mcpToken()) giveNewToken(Integration::mcp);
    persisted.mcpEnabled = on;
    savePersisted();
    applyPersistedSettings();
}

void MonitorEngine::setRaycastEnabled(bool on) {
    if (on && !raycastToken()) giveNewToken(Integration::raycast);
    persisted.raycastEnabled = on;
    savePersisted();
    applyPersistedSettings();
}

bool MonitorEngine::setMCPPort(std::int64_t port) {
    if (!mcpPorts.contains(port)) return false;
    persisted.mcpPort = static_cast<int>(port);
    savePersisted();
    applyPersistedSettings();
    return true;
}

// The old token stops matching at once; the switch and the persisted state stay.
void MonitorEngine::regenerateMCPToken() {
    giveNewToken(Integration::mcp);
}

void MonitorEngine::regenerateRaycastToken() {
    giveNewToken(Integration::raycast);
}

std::optional<Integration> MonitorEngine::integrationForToken(std::string_view token) const {
    if (mcpEnabled() && mcpToken() && constantTimeEquals(token, *mcpToken())) return Integration::mcp;
    if (raycastEnabled() && raycastToken() && constantTimeEquals(token, *raycastToken()))
        return Integration::raycast;
    return std::nullopt;
}

void MonitorEngine::recordIntegrationUse(Integration integration) {
    auto now = clock->now();
    mutate(lastUsed_, EngineProperty::lastUsed, [&](auto& lastUsed) { lastUsed[integration] = now; });
}

std::optional<std::string> MonitorEngine::mcpCommand() const {
    auto token = usableToken(mcpToken());
    if (!token) return std::nullopt;
    return "claude mcp add --scope user --transport http Tolvik http://127.0.0.1:" +
           std::to_string(mcpPort()) + "/mcp --header \"Authorization: Bearer " + *token + "\"";
}

std::optional<std::string> MonitorEngine::mcpCodexCommand() const {
    auto token = usableToken(mcpToken());
    if (!token) return std::nullopt;
    // "\n" stays two characters: the shell's printf turns it into a line break.
    return "codex mcp remove Tolvik >/dev/null 2>&1; codex mcp add Tolvik --url http://127.0.0.1:" +
           std::to_string(mcpPort()) +
           R"(/mcp && printf '\n[mcp_servers.Tolvik.http_headers]\nAuthorization = "Bearer %s"\n' ')" +
           *token + R"(' >> "${CODEX_HOME:-$HOME/.codex}/config.toml")";
}

std::optional<std::string> MonitorEngine::raycastConnection(std::string_view scheme) const {
    auto token = usableToken(raycastToken());
    if (!token) return std::nullopt;
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(mcpPort()) + "?token=" + *token;
}

void MonitorEngine::loadIntegrationTokens() {
    assign(mcpToken_, EngineProperty::mcpToken, loadToken(*mcpTokens, "MCP"));
    assign(raycastToken_, EngineProperty::raycastToken, loadToken(*raycastTokens, "Raycast"));
    if (mcpEnabled() && !mcpToken()) giveNewToken(Integration::mcp);
    if (raycastEnabled() && !raycastToken()) giveNewToken(Integration::raycast);
}

void MonitorEngine::reloadIntegrationTokens() {
    const auto reload = [this](IntegrationTokenStore& store, Observed<std::optional<std::string>>& field,
                               EngineProperty property, std::string_view name) {
        if (auto stored = loadToken(store, name)) {
            assign(field, property, std::move(stored));
        } else if (field.get()) {
            // A store that still cannot be read refuses this itself.
            store.save(field.get());
        }
    };
    reload(*mcpTokens, mcpToken_, EngineProperty::mcpToken, "MCP");
    reload(*raycastTokens, raycastToken_, EngineProperty::raycastToken, "Raycast");
}

}  // namespace tolvik
