/*
 * Answers each request for the time straight from Date::now().
 */
#include "TolvikCore/Engine/SystemClock.h"

namespace tolvik {

Date SystemClock::now() const {
    return Date::now();
}

}  // namespace tolvik
