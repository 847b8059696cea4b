#pragma once

#include <string>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"

namespace tolvik {

// The analytics requests of a usage refresh. They read no engine state: they
// work only with the client copy and the values they are given, so a refresh
// can run many at once.

// One analytics POST on the user's budget, or on the account's budget when
// `accountBased`. Returns the answer's data; throws CloudflareError
// (analyticsRateLimited when the answer reports an exhausted budget).
// Defined for the data types of the usage queries only.
template <class D>
Task<D> graphQLRequest(CloudflareAPI api, std::string query, AnalyticsVariables variables,
                       std::string accessToken, bool accountBased);
// graphQLRequest on the user's budget; once more on the account's budget
// when the first answer says the user's is exhausted.
template <class D>
Task<D> analyticsQuery(CloudflareAPI api, std::string query, AnalyticsVariables variables,
                       std::string accessToken);

}  // namespace tolvik
