#pragma once

#include <optional>
#include <string_view>

#include "TolvikCore/Support/Url.h"

namespace tolvik {

// Where a development run points one of Cloudflare's origins elsewhere (a local
// stand-in for Cloudflare): the URL in the environment variable `variable`,
// when it is absolute, has a host, no user information, query or fragment, and
// is https, or plain http to a loopback host (127.0.0.0/8, ::1, localhost).
// Tokens and authorization codes travel to these origins, so plain http to any
// other host is refused. Nothing when the variable is unset or empty; an
// unusable value is logged (on every read) and ignored.
std::optional<Url> endpointOverride(std::string_view variable);

// True for a host that names this machine's loopback interface.
bool isLoopbackHost(std::string_view host);

// The origin of Cloudflare's dashboard: TOLVIK_DASHBOARD_BASE (see
// endpointOverride), else https://dash.cloudflare.com.
Url dashboardBaseURL();

}  // namespace tolvik
