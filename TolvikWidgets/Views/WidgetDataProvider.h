#pragma once

#include <QLocale>
#include <QString>
#include <functional>
#include <optional>

#include "Tolvik/Display/AppGroup.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/WidgetData.h"

namespace tolvik {

// One drawing of the widget: the moment it stands for and what was read then.
struct WidgetDataEntry {
    Date date;
    std::optional<WidgetData> data;  // none when there is no usable data file
    bool isPlaceholder = false;      // drawn redacted

    bool operator==(const WidgetDataEntry&) const = default;
};

// When the widget asks for its next timeline: at a date, or only when the
// application signals a reload.
struct ReloadPolicy {
    std::optional<Date> after;  // none: never by itself

    static ReloadPolicy never() { return {}; }
    static ReloadPolicy atDate(Date date) { return {date}; }
    bool operator==(const ReloadPolicy&) const = default;
};

struct WidgetTimeline {
    WidgetDataEntry entry;  // the one entry
    ReloadPolicy policy;
};

// <container>/WidgetData.json; none without a container. Read anew on each call.
std::optional<QString> widgetDataFileURL();
// The file decoded as a whole; none when it is missing, unreadable or rejected
// anywhere (a file is never shown in part). Nothing is logged: the next call
// simply reads again.
std::optional<WidgetData> loadWidgetData();
// The application's language from the group's defaults ("en", "zh-Hans"); none
// while it follows the system.
std::optional<QString> sharedLanguage();
// The locale of every text the widget shows: the shared language, else the
// system's locale.
QLocale widgetLocale();

// `resource` in `locale`'s language: English is the key itself, without any
// lookup; other languages look it up in the catalogue (a text without a
// translation, or a language without a catalogue, gives the key). Main thread:
// switching the catalogue's language re-applies it for the process.
QString localizedText(const LocalizedStringResource& resource, const QLocale& locale);

// The placeholder's and the preview's data: account "acme-production" with five
// usages (one over its quota, one at 82 %), fetched 180 s before `now`. Built from
// the `now` of its first use and kept for the life of the process, so an old
// preview turns stale like real data does.
const WidgetData& sampleWidgetData(Date now);

// The timeline provider. Holds nothing between calls but its clock; every call
// first lets the stale-program guard restart a replaced program.
class WidgetDataProvider {
public:
    explicit WidgetDataProvider(std::function<Date()> clock = &Date::now);

    // The sample, redacted; never touches the file.
    WidgetDataEntry placeholder() const;
    // The sample in a preview (even when a file exists), else the file.
    WidgetDataEntry snapshot(bool isPreview) const;
    // The file (never the sample), with the policy of its data.
    WidgetTimeline timeline() const;

    // Never without a fetch time; else at the later of now + 15 minutes and the
    // moment the data turns stale (the former on a tie).
    static ReloadPolicy reloadPolicy(const std::optional<WidgetData>& data, Date now);

private:
    std::function<Date()> clock_;
};

}  // namespace tolvik
