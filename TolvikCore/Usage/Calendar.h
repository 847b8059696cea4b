#pragma once

#include <functional>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// The user's Gregorian calendar: which wall-clock day and time an instant falls on
// in one time zone. Texts meant for the user ("Resets today at 7:00 PM") are
// worked out in it; billing periods are not (they are always UTC).
class Calendar {
public:
    // Seconds east of UTC in force at an instant (daylight saving included).
    using UTCOffset = std::function<int(Date)>;

    struct Components {
        int year = 2001;
        int month = 1;  // 1...12
        int day = 1;    // 1...31
        int hour = 0;
        int minute = 0;
        bool operator==(const Components&) const = default;
    };

    explicit Calendar(UTCOffset offset);

    static Calendar utc();
    static Calendar fixedOffset(int secondsEastOfUTC);
    // The time zone of this process (TZ, else /etc/localtime).
    static Calendar current();

    int utcOffset(Date date) const;
    // Wall-clock date and time of `date` in this calendar's time zone. Throws
    // std::domain_error for a non-finite date.
    Components components(Date date) const;
    // True when `date` lies on the wall-clock day that follows the day of `reference`
    // (the next calendar day, whatever its length under daylight saving).
    bool isInNextDay(Date date, Date reference) const;
    bool isInSameDay(Date date, Date reference) const;

private:
    UTCOffset offset_;
};

}  // namespace tolvik
