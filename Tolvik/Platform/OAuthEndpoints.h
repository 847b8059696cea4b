#pragma once

#include "TolvikCore/Cloudflare/OAuthConfiguration.h"

namespace tolvik {

// The sign-in configuration the application runs with: the build's
// (OAuthConfiguration::tolvik()), with the authorization, token and revocation
// endpoints moved to <TOLVIK_OAUTH_BASE>/oauth2/auth, /oauth2/token and
// /oauth2/revoke when that variable names an origin endpointOverride accepts
// (a local stand-in for Cloudflare). Read once.
const OAuthConfiguration& applicationOAuthConfiguration();

// Whether signing in with `configuration` can work: it names a client id
// Cloudflare issued (the build's all-zero placeholder is none), or the OAuth
// endpoints are a local stand-in's (TOLVIK_OAUTH_BASE), which takes any.
bool canSignIn(const OAuthConfiguration& configuration);

}  // namespace tolvik
