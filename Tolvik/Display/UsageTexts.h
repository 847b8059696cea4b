#pragma once

#include <QString>

#include "TolvikCore/Cloudflare/CloudflareError.h"

namespace tolvik {

// "< $0.01" below a cent, else "≈ $1,234.50" in US notation whatever the locale.
QString overageEstimateText(double amount);
// What the user reads for a failed Cloudflare call.
QString cloudflareErrorMessage(const CloudflareError& error);

}  // namespace tolvik
