#pragma once

#include <QString>
#include <optional>

namespace tolvik {

// What the application shares with the widget program: one folder under
// $XDG_DATA_HOME named by the build's app group. The application writes into
// it; the widget program only reads (and watches the folder for changes).
//
//   WidgetData.json     the current widget data; written atomically (a reader
//                       sees the old or the new file whole); absent while there
//                       is none
//   WidgetReload        rewritten whenever the application asks the widgets to
//                       reload their timelines; its content does not matter
//   SharedDefaults.ini  key "language": "en" or "zh-Hans", absent while the
//                       application follows the system language

inline constexpr char widgetDataFileName[] = "WidgetData.json";
inline constexpr char widgetReloadFileName[] = "WidgetReload";
inline constexpr char sharedDefaultsFileName[] = "SharedDefaults.ini";
inline constexpr char sharedLanguageKey[] = "language";

// The build's app group (the folder's name); empty when the build sets none or
// sets something that is not a single plain folder name.
const QString& appGroupIdentifier();

// The application's URL scheme: the build's, else "tolvik".
const QString& urlScheme();

// The shared folder, made user-only when it does not exist yet; nothing without
// an app group, without a data home, or when the folder cannot be made.
std::optional<QString> appGroupContainer();

// <container>/WidgetData.json; nothing without a container.
std::optional<QString> widgetDataFilePath();

// The language the application shares ("en", "zh-Hans"); nothing while it
// follows the system language or when nothing can be read.
std::optional<QString> readSharedLanguage();

}  // namespace tolvik
