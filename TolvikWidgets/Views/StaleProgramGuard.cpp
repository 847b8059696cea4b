/*
 * Compares the version compiled into the running program with the one in the information file on
 * disk, and replaces the process through execv when they differ. setRestartArguments has to run
 * first for the new process to get the same arguments. An environment variable carries the target
 * version across the restart, and shouldRestart reads it to stop a loop.
 */
#include "TolvikWidgets/Views/StaleProgramGuard.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikWidgets/WidgetBundleInfo.h"

namespace tolvik {

namespace {

constexpr const char* versionKey = "version";
constexpr const char* buildKey = "build";
// Set in the environment of a restarted process: the version it was started for.
constexpr const char* restartedForVariable = "TOLVIK_WIDGET_RESTARTED_FOR";

// Empty until setRestartArguments runs; quitIfAppReplaced then falls back to the executable's path
// as the only argument.
std::vector<std::string>& restartArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::filesystem::path executablePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // A replaced binary's link reads "<path> (deleted)": the new one sits at <path>.
    std::string text = path.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

std::string textOr(const nlohmann::json& info, const char* key) {
    auto found = info.find(key);
    if (found == info.end() || !found->is_string()) return "?";
    return found->get<std::string>();
}

}  // namespace

std::string bundleVersionString(const std::optional<nlohmann::json>& info) {
    if (!info || !info->is_object()) return "? (?)";
    return textOr(*info, versionKey) + " (" + textOr(*info, buildKey) + ")";
}

// Goes through the same formatter as the file on disk, so equal values give equal texts for
// replacedVersion to compare.
const std::string& runningBundleVersion() {
    static const std::string version = bundleVersionString(nlohmann::json{
        {versionKey, widget_bundle::version},
        {buildKey, widget_bundle::build},
    });
    return version;
}

std::filesystem::path bundleInfoFile() {
    const auto executable = executablePath();
    if (executable.empty()) return {};
    // The first parent_path drops the program's name and the second its directory:
    // /usr/bin/program leads to /usr/share/tolvik/tolvik-widget.json.
    return executable.parent_path().parent_path() / "share" / "tolvik" / "tolvik-widget.json";
}

std::optional<std::string> replacedVersion(const std::filesystem::path& infoFile, std::string_view running) {
    if (infoFile.empty()) return std::nullopt;
    std::ifstream stream(infoFile, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (stream.bad() || tolvik::holdsNULByte(bytes)) return std::nullopt;
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // turns into "no news".
    nlohmann::json info = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (info.is_discarded() || !info.is_object()) return std::nullopt;
    std::string onDisk = bundleVersionString(info);
    // Any difference counts, not just a higher version: running 1.4 (27) against 1.4 (26) on disk
    // is a replacement too.
    if (onDisk == running) return std::nullopt;
    return onDisk;
}

bool shouldRestart(std::string_view onDisk, const std::optional<std::string>& restartedFor) {
    return !(restartedFor && *restartedFor == onDisk);
}

void setRestartArguments(int argc, char** argv) {
    // Copies the texts, so later changes to argv do not reach the restart.
    restartArguments().assign(argv, argv + argc);
}

void quitIfAppReplaced() {
    const std::string& running = runningBundleVersion();
    auto onDisk = replacedVersion(bundleInfoFile(), running);
    if (!onDisk) return;
    std::optional<std::string> restartedFor;
    if (const char* value = std::getenv(restartedForVariable)) restartedFor = value;
    if (!shouldRestart(*onDisk, restartedFor)) return;

    logNotice(LogCategory::widget, "Replaced by " + *onDisk + " while running " + running + "; restarting");
    const auto executable = executablePath();
    if (!executable.empty()) {
        // Must be set before execv, because the new program inherits this environment. The 1
        // overwrites the value left by an earlier restart.
        setenv(restartedForVariable, onDisk->c_str(), 1);
        // This local copy owns the characters that the argv pointers below refer to, so it must
        // stay alive and unchanged until execv.
        std::vector<std::string> arguments = restartArguments();
        if (arguments.empty()) arguments.push_back(executable.string());
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // Returns only on failure. Control then falls through to _Exit, which ends the process
        // without running destructors or atexit handlers.
        execv(executable.c_str(), argv.data());
    }
    // No binary to start: end, as a widget host would end a stale extension.
    std::_Exit(0);
}

}  // namespace tolvik
