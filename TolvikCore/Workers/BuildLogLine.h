#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// One line of a Build's log as the Build Log window shows it and the MCP tool
// filters it.
struct BuildLogLine {
    enum class Level { warning, error };

    Date date;         // when the build step wrote the line
    std::string text;  // cleaned (see cleanedText)

    // Computed on every read from the text alone; absent for an ordinary line.
    // Leading white space, a clock time ("12:34:56" or "1:02:03.456" followed
    // by white space) and the status symbols ✘ ✖ × ▲ ⚠ are cut off; then the
    // body is an error when, lower-cased, it begins with "[error]", "error:",
    // "error during", "npm error", "npm err!", "err_pnpm_", "elifecycle" or
    // "failed:", when it begins with a JavaScript error name ("TypeError: ",
    // case kept), or when it holds a TypeScript error (" - error ts",
    // "): error ts"); a warning when it begins with "[warn]", "[warning]",
    // "warning:", "warn " or "npm warn", or holds " - warning ts". Errors win.
    std::optional<Level> level() const;

    // A wire message as a line's text: every terminal control sequence
    // (ESC "[" parameters intermediates final) removed, then every carriage
    // return. Nothing else is trimmed; line feeds and tabs stay.
    static std::string cleanedText(std::string_view message);

    bool operator==(const BuildLogLine&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::BuildLogLine> {
    std::size_t operator()(const tolvik::BuildLogLine& line) const noexcept;
};
