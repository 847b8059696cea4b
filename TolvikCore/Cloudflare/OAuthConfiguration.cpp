/*
 * Supplies the release and debug OAuth configurations and hashes them. Each is built on the first
 * call and then shared by reference for the rest of the program. The debug one starts as a copy of
 * the release one, so a change to the client id, scopes or endpoints reaches both.
 */
#include "TolvikCore/Cloudflare/OAuthConfiguration.h"

#include <stdexcept>

#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

namespace {

// For addresses put together from build settings and literals, where a parse failure is a
// programming error and not something a caller could recover from.
Url constantURL(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) throw std::logic_error("OAuth configuration: invalid URL " + text);
    return *url;
}

constexpr const char* dashboardOrigin = "https://dash.cloudflare.com";

}  // namespace

const OAuthConfiguration& OAuthConfiguration::tolvik() {
    // The initializers are matched to the members by position, so reordering the struct's fields
    // means reordering these too. If one of the URLs fails to parse, the static stays unset and
    // the next call tries again.
    static const OAuthConfiguration configuration{
        buildinfo::oauthClientID,
        constantURL(buildinfo::oauthRedirectURI),
        constantURL(std::string(buildinfo::urlScheme) + "://oauth/callback"),
        "",
        {"offline_access", "account-settings.read", "user-details.read", "workers-scripts.metadata_read",
         "workers-ci.read", "workers-observability.read", "d1.read", "stream.read"},
        constantURL(std::string(dashboardOrigin) + "/oauth2/auth"),
        constantURL(std::string(dashboardOrigin) + "/oauth2/token"),
        constantURL(std::string(dashboardOrigin) + "/oauth2/revoke"),
    };
    return configuration;
}

const OAuthConfiguration& OAuthConfiguration::tolvikDebug() {
    static const OAuthConfiguration configuration = [] {
        // A copy, so the two changes below leave the shared release configuration untouched.
        OAuthConfiguration debug = tolvik();
        debug.appCallbackURI = constantURL(std::string(buildinfo::urlScheme) + "-debug://oauth/callback");
        debug.statePrefix = "debug.";
        return debug;
    }();
    return configuration;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::OAuthConfiguration>::operator()(
    const tolvik::OAuthConfiguration& configuration) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, configuration.clientID);
    tolvik::hashCombineValue(seed, configuration.redirectURI);
    tolvik::hashCombineValue(seed, configuration.appCallbackURI);
    tolvik::hashCombineValue(seed, configuration.statePrefix);
    // The number of scopes separates the list from the endpoints after it. Scopes are hashed in
    // order, as equality also depends on their order.
    tolvik::hashCombine(seed, configuration.scopes.size());
    for (const auto& scope : configuration.scopes) tolvik::hashCombineValue(seed, scope);
    tolvik::hashCombineValue(seed, configuration.authorizationEndpoint);
    tolvik::hashCombineValue(seed, configuration.tokenEndpoint);
    tolvik::hashCombineValue(seed, configuration.revocationEndpoint);
    return seed;
}
