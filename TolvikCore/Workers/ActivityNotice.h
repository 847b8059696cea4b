#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Cloudflare/EngineNotification.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

// What a change of one activity is worth telling the user. startWithdrawn:
// the Build was skipped, which is no news, so the start told of it is taken
// back instead of being replaced by an end.
enum class ActivityNotice { start, end, deployed, startWithdrawn };

// The notice due for an activity whose remembered word was `previousStatus`
// (absent: the activity is new). A Build is announced when first seen (as
// started or, when already finished, as ended) and when it leaves queued or
// building; queued -> building and changes after the end are not news. A
// skipped Build is never announced: leaving queued or building it withdraws
// its start, first seen skipped it is nothing. A Deployment is news only when
// new.
std::optional<ActivityNotice> activityNotice(const Activity& activity,
                                             const std::optional<std::string>& previousStatus);

// The notification for `notice` of `activity` in `worker`'s history. Its
// identifier is the activity id, so a Build's end notice replaces its start
// notice. `now` measures a Build that reported no stop yet.
EngineNotification makeActivityNotification(ActivityNotice notice, const Activity& activity,
                                            const Worker& worker, const std::string& accountName, Date now);

// The text before the first line break of any kind (LF, VT, FF, CR, NEL,
// U+2028, U+2029); a message starting with a break gives "".
std::string firstLine(std::string_view text);

// Minutes and seconds with narrow unit labels ("1m 15s", "75m", "42s"), zero
// units left out, fractions of a second dropped; hours are never used.
std::string durationText(double seconds);

}  // namespace tolvik
