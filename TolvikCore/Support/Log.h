#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvik {

namespace LogCategory {
inline constexpr std::string_view auth = "auth";
inline constexpr std::string_view graphql = "graphql";
inline constexpr std::string_view usage = "usage";
inline constexpr std::string_view widget = "widget";
inline constexpr std::string_view mcp = "mcp";
inline constexpr std::string_view engine = "engine";
}  // namespace LogCategory

enum class LogLevel { debug, info, notice, warning, error, fault };

struct LogEntry {
    LogLevel level = LogLevel::info;
    std::string category;
    std::string message;
    bool operator==(const LogEntry&) const = default;
};

// Where log entries go. write() may be called from any thread, also
// concurrently; an implementation serialises itself.
class LogSink {
public:
    virtual ~LogSink();
    virtual void write(const LogEntry& entry) = 0;
};

// The sink used when none is installed: journald (SYSLOG_IDENTIFIER=tolvik, the
// category in TOLVIK_CATEGORY) when the journal socket exists, else stderr lines
// "tolvik[category] level: message" with control characters escaped.
std::shared_ptr<LogSink> makeDefaultLogSink();

// Installs the process-wide sink and returns the previous one; nullptr restores
// the default sink.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// Messages are written as given: callers never pass secrets (tokens, codes,
// authorization headers). Safe from any thread.
void logMessage(LogLevel level, std::string_view category, std::string_view message);
inline void logDebug(std::string_view category, std::string_view message) {
    logMessage(LogLevel::debug, category, message);
}
inline void logInfo(std::string_view category, std::string_view message) {
    logMessage(LogLevel::info, category, message);
}
inline void logNotice(std::string_view category, std::string_view message) {
    logMessage(LogLevel::notice, category, message);
}
inline void logWarning(std::string_view category, std::string_view message) {
    logMessage(LogLevel::warning, category, message);
}
inline void logError(std::string_view category, std::string_view message) {
    logMessage(LogLevel::error, category, message);
}
inline void logFault(std::string_view category, std::string_view message) {
    logMessage(LogLevel::fault, category, message);
}

std::string_view logLevelName(LogLevel level);

// For tests: captures every entry logged during its lifetime (from any thread)
// instead of writing it out, then puts the previous sink back. Captures nest.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // True when any captured message contains the text.
    bool contains(std::string_view substring) const;

private:
    class CaptureSink;
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace tolvik
