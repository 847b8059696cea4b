#pragma once

#include "TolvikCore/Cloudflare/OAuthConfiguration.h"

namespace tolvik {

// The sign-in configuration the application runs with: the build's
// (OAuthConfiguration::tolvik()), with the authorization, token and revocation
// endpoints moved to <TOLVIK_OAUTH_BASE>/oauth2/auth, /oauth2/token and
// /oauth2/revoke when that variable names an origin endpointOverride accepts
// (a local stand-in for Cloudflare). Read once.
const OAuthConfiguration& applicationOAuthConfiguration();

}  // namespace tolvik
