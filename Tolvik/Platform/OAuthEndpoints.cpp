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

}  // namespace tolvik
