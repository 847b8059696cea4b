/*
 * Delivers log entries to one process-wide sink that can be swapped while threads are logging.
 * logMessage takes a shared pointer to the sink from a mutex-guarded slot, which gets the default
 * sink on first use, and writes through it with the slot unlocked. The default is journald when
 * its socket exists, and an entry the journal does not take goes to stderr. ScopedLogCapture swaps
 * in a recording sink and later puts back the one it displaced, so nested captures must end in the
 * reverse order of their start.
 */
#include "TolvikCore/Support/Log.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

namespace {

// Syslog numbers run against LogLevel: the smaller, the more severe. The return after the switch
// is reached only by a value outside the enumerators, which counts as info.
int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return 7;
        case LogLevel::info:
            return 6;
        case LogLevel::notice:
            return 5;
        case LogLevel::warning:
            return 4;
        case LogLevel::error:
            return 3;
        case LogLevel::fault:
            return 2;
    }
    return 6;
}

// One line per entry: control characters are escaped so that a message cannot
// break the line or forge another entry.
std::string escapeForLine(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Bytes from 0x80 up would be negative in a signed char and pass for controls below 0x20;
        // as unsigned they reach the last branch and UTF-8 stays intact.
        auto c = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\\') {
            // Doubled so that a backslash followed by "n" in the message stays distinct from an
            // escaped newline.
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            // High digit first: ESC, 0x1B, gives hex[1] and hex[11], written as \x1b.
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

void writeStderrLine(const LogEntry& entry) {
    static std::mutex mutex;
    std::string line = "tolvik[" + escapeForLine(entry.category) + "] " +
                       std::string(logLevelName(entry.level)) + ": " + escapeForLine(entry.message) + "\n";
    // Both sinks can end up here, so one mutex serves the process. The line is already built,
    // which keeps the lock to the output itself.
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Journald keeps fields structured; a message with a newline stays one entry.
class JournalSink final : public LogSink {
public:
    void write(const LogEntry& entry) override {
        // The iovec entries only point into these strings, so each must stay a live, unchanged
        // local until sd_journal_sendv returns.
        std::string message = "MESSAGE=" + entry.message;
        std::string priority = "PRIORITY=" + std::to_string(syslogPriority(entry.level));
        std::string identifier = "SYSLOG_IDENTIFIER=tolvik";
        std::string category = "TOLVIK_CATEGORY=" + entry.category;
        std::string subsystem = std::string("TOLVIK_SUBSYSTEM=") + buildinfo::appID;
        struct iovec fields[] = {
            {message.data(), message.size()},       {priority.data(), priority.size()},
            {identifier.data(), identifier.size()}, {category.data(), category.size()},
            {subsystem.data(), subsystem.size()},
        };
        if (sd_journal_sendv(fields, static_cast<int>(std::size(fields))) < 0) writeStderrLine(entry);
    }
};

class StderrSink final : public LogSink {
public:
    void write(const LogEntry& entry) override { writeStderrLine(entry); }
};

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};

// Built on first use, so code that logs during static initialisation finds a ready slot.
SinkSlot& sinkSlot() {
    static SinkSlot slot;
    return slot;
}

// The returned copy keeps the sink alive for a writer even if setLogSink replaces it meanwhile.
// makeDefaultLogSink runs under the lock here and must not log: the mutex is not recursive.
std::shared_ptr<LogSink> currentSink() {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.sink) slot.sink = makeDefaultLogSink();
    return slot.sink;
}

}  // namespace

LogSink::~LogSink() = default;

std::shared_ptr<LogSink> makeDefaultLogSink() {
    // With an error code the check does not throw; a failed check reads as "no socket" and selects
    // stderr.
    std::error_code error;
    if (std::filesystem::exists("/run/systemd/journal/socket", error)) return std::make_shared<JournalSink>();
    return std::make_shared<StderrSink>();
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = makeDefaultLogSink();
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    // Null if nothing was logged or installed before; handing that null back to setLogSink selects
    // the default again.
    auto previous = std::move(slot.sink);
    slot.sink = std::move(sink);
    return previous;
}

void logMessage(LogLevel level, std::string_view category, std::string_view message) {
    // The sink is written outside the slot's lock: a slow journal never blocks
    // installing another sink, and a sink may itself log.
    auto sink = currentSink();
    sink->write(LogEntry{level, std::string(category), std::string(message)});
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::warning:
            return "warning";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    return "info";
}

class ScopedLogCapture::CaptureSink final : public LogSink {
public:
    void write(const LogEntry& entry) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<LogEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// sink_ is declared before previous_ and so initialised first; swapping the members would install
// a null pointer.
ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CaptureSink>()), previous_(setLogSink(sink_)) {}

ScopedLogCapture::~ScopedLogCapture() {
    setLogSink(previous_);
}

std::vector<LogEntry> ScopedLogCapture::entries() const {
    return sink_->entries();
}

bool ScopedLogCapture::contains(std::string_view substring) const {
    // Searches a snapshot, so other threads can go on logging meanwhile.
    for (const auto& entry : sink_->entries()) {
        if (entry.message.find(substring) != std::string::npos) return true;
    }
    return false;
}

}  // namespace tolvik
