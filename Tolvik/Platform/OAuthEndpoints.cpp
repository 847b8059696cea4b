/*
 * Builds the sign-in configuration on the first call and hands out that same object afterwards, so
 * a later change of the variable doesn't move the endpoints; canSignIn() looks the variable up
 * again.
 */
#include "Tolvik/Platform/OAuthEndpoints.h"

#include "TolvikCore/Support/EndpointOverride.h"

namespace tolvik {

const OAuthConfiguration& applicationOAuthConfiguration() {
    static const OAuthConfiguration configuration = [] {
        OAuthConfiguration result = OAuthConfiguration::tolvik();
        if (auto base = endpointOverride("TOLVIK_OAUTH_BASE")) {
            result.authorizationEndpoint = base->appendingPath("oauth2/auth");
            result.tokenEndpoint = base->appendingPath("oauth2/token");
            result.revocationEndpoint = base->appendingPath("oauth2/revoke");
        }
        return result;
    }();
    return configuration;
}

bool canSignIn(const OAuthConfiguration& configuration) {
    const std::string& id = configuration.clientID;
    // One character other than '0' is enough: "0a0" passes, "000" and an empty id don't.
    const bool placeholder = id.find_first_not_of('0') == std::string::npos;
    return !placeholder || endpointOverride("TOLVIK_OAUTH_BASE").has_value();
}

}  // namespace tolvik
