#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Usage/WidgetDataSink.h"

namespace tolvik {

struct WidgetData;

// Writes the widget data into the folder shared with the widget program
// (AppGroup.h): atomically, so the widget never reads half a file; no data
// removes the file. Failures are logged (category "widget") and not retried.
void writeWidgetData(const std::optional<WidgetData>& data);

// Asks the widget program to reload its timelines (it watches the shared
// folder for the reload file). Failures are logged.
void requestWidgetReload();

// Shares the application's language with the widget program: "en", "zh-Hans",
// or nothing (removes the key) while the application follows the system.
void writeSharedLanguage(const std::optional<std::string>& code);

// The widget data port: writeWidgetData, then, when asked, a reload request
// (also when the write failed).
class AppGroupWidgetDataSink final : public WidgetDataSink {
public:
    void write(const std::optional<WidgetData>& data, bool reload) override;
};

}  // namespace tolvik
