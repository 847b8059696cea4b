#pragma once

#include <QString>
#include <optional>

namespace tolvik {

// The folder that the application and the widget program share (the stand-in for
// an app-group container): $XDG_DATA_HOME/<group>, with XDG's default
// ~/.local/share when XDG_DATA_HOME is unset or not absolute. The application
// writes into it, the widget program only reads and watches it:
//   WidgetData.json      the current widget data, replaced whole by a rename
//   WidgetReload         replaced (by a rename, content free) to ask the widget
//                        program for a new timeline
//   SharedDefaults.ini   the group's defaults (QSettings INI), key "language":
//                        "en" or "zh-Hans", absent while following the system
namespace app_group {
inline constexpr const char* widgetDataFileName = "WidgetData.json";
inline constexpr const char* widgetReloadFileName = "WidgetReload";
inline constexpr const char* sharedDefaultsFileName = "SharedDefaults.ini";
inline constexpr const char* languageKey = "language";
}  // namespace app_group

// The container of `groupIdentifier`, whether or not it exists yet; none for an
// identifier that is empty or not a single folder name, or without a home.
std::optional<QString> appGroupContainer(const QString& groupIdentifier);

// The base folder the containers live in (XDG_DATA_HOME or its default).
std::optional<QString> appGroupBaseFolder();

}  // namespace tolvik
