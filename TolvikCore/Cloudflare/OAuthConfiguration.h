#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Url.h"

namespace tolvik {

// Who we are to Cloudflare's OAuth service and where its endpoints are. The
// engine keeps the configuration it was given unchanged.
struct OAuthConfiguration {
    std::string clientID;             // sent as "client_id"
    Url redirectURI;                  // the https page registered with Cloudflare
    Url appCallbackURI;               // where that page forwards the browser; recognises the callback
    std::string statePrefix;          // put in front of every OAuth state value
    std::vector<std::string> scopes;  // in order; joined with single spaces
    Url authorizationEndpoint;
    Url tokenEndpoint;
    Url revocationEndpoint;

    // The application's configuration: client id and redirect page from the
    // build settings, Cloudflare's dashboard endpoints, the eight read scopes.
    static const OAuthConfiguration& tolvik();
    // The same with the debug callback scheme and the state prefix "debug.", so
    // a debug build's callback is never taken for the release build's.
    static const OAuthConfiguration& tolvikDebug();

    bool operator==(const OAuthConfiguration&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::OAuthConfiguration> {
    std::size_t operator()(const tolvik::OAuthConfiguration& configuration) const noexcept;
};
