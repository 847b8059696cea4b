/*
 * Answers now() with the current Date, keeping no state between calls.
 */
#include "TolvikCore/Cloudflare/SystemClock.h"

namespace tolvik {

Date SystemClock::now() const {
    return Date::now();
}

}  // namespace tolvik
