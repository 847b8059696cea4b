#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvik {

// The widget program may run for days. When a package update replaces it on
// disk meanwhile, the old process would go on drawing with the old code; the
// guard notices at the start of each provider call and starts the program anew
// from the binary now on disk (there is no widget host here to do it for us).

// "<version> (<build>)" of a bundle information object, "?" for a value that is
// missing or not a string: 1.4 (27); without an object ? (?).
std::string bundleVersionString(const std::optional<nlohmann::json>& info);

// The version text of the running program (its compiled-in bundle information),
// built once.
const std::string& runningBundleVersion();

// The installed program's information file: <bin>/../share/tolvik/tolvik-widget.json
// beside the running executable (the build tree has the same layout).
std::filesystem::path bundleInfoFile();

// The version text on disk when it differs from `running`; none when they agree
// or the file can't be read, isn't JSON or holds no object (a file in the middle
// of being replaced is taken as no news).
std::optional<std::string> replacedVersion(const std::filesystem::path& infoFile, std::string_view running);

// Whether to restart for `onDisk`: not when this process was itself started for
// that same version (`restartedFor`, passed down in the environment), which
// would mean the binary on disk is still the old one and a restart would only
// loop.
bool shouldRestart(std::string_view onDisk, const std::optional<std::string>& restartedFor);

// Returns when the program on disk is the running one; otherwise logs and
// replaces this process with the program on disk (same arguments). Should that
// fail, the process ends with status 0.
void quitIfAppReplaced();

// The arguments to restart with; main() records them before anything else.
void setRestartArguments(int argc, char** argv);

}  // namespace tolvik
