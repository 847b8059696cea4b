#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/BuildLogLine.h"
#include "TolvikCore/Workers/Worker.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/ScriptedTransport.h"

namespace tolvik {

// Readable failure messages: lines by their text and time.
inline void PrintTo(const BuildLogLine& line, std::ostream* out) {
    *out << "\"" << line.text << "\"@" << line.date.unixTime();
}
inline void PrintTo(const CachedBuildLog& entry, std::ostream* out) {
    *out << "{" << entry.lines.size() << " lines";
    if (!entry.lines.empty())
        *out << " \"" << entry.lines.front().text << "\"...\"" << entry.lines.back().text << "\"";
    *out << ", cursor " << entry.cursor.value_or("(none)") << ", "
         << (entry.isComplete ? "complete" : "incomplete") << ", " << entry.linesAfterCursor
         << " after the cursor}";
}

}  // namespace tolvik

namespace tolvik::testing {

inline const std::string accountID = "a1";
inline const std::string otherAccountID = "a2";

// An engine with one signed-in user "u1" who owns account "a1" (and "a2").
struct BuildLogFixture : EngineFixture {
    BuildLogFixture() {
        seedUser(*this, "u1");
        seedAccount(*this, Account{accountID, "Account 1", "u1", {}});
        seedAccount(*this, Account{otherAccountID, "Account 2", "u1", {}});
    }

    static std::string logURL(const std::string& buildID, std::optional<std::string> cursor = std::nullopt) {
        std::string url = apiURL("accounts/" + accountID + "/builds/builds/" + buildID + "/logs");
        if (cursor) url += "?cursor=" + *cursor;
        return url;
    }

    std::size_t logRequestCount() const { return transport->requests().size(); }

    // The cursor query of every request sent so far ("" for none), in order.
    std::vector<std::string> sentCursors() const {
        std::vector<std::string> cursors;
        for (const auto& request : transport->requests())
            cursors.push_back(request.url.queryValue("cursor").value_or(""));
        return cursors;
    }

    // Fills the user's request window so that no further request fits.
    void spendRequestBudget(const std::string& userID = "u1") {
        HTTPRequest sent("GET", *Url::parse(apiURL("user")),
                         {{"Authorization", "Bearer " + seededAccessToken(userID)}});
        for (int i = 0; i < 1200; ++i) seed(engine).requestLog()->record(sent, clock->now());
    }
};

// Line i of every test log: written i seconds after 1970 began.
inline BuildLogLine logLine(int i) {
    return BuildLogLine{Date::fromUnix(i), "step " + std::to_string(i)};
}
inline std::vector<BuildLogLine> logLines(int first, int last) {
    std::vector<BuildLogLine> lines;
    for (int i = first; i <= last; ++i) lines.push_back(logLine(i));
    return lines;
}

// A page of logLine(first...last) as Cloudflare sends it.
inline HTTPResponse logPage(int first, int last, std::optional<bool> truncated = std::nullopt,
                            std::optional<std::string> cursor = std::nullopt) {
    Json lines = Json::array();
    for (int i = first; i <= last; ++i) lines.push_back(Json::array({i * 1000, "step " + std::to_string(i)}));
    Json result = {{"lines", lines}};
    if (truncated) result["truncated"] = *truncated;
    if (cursor) result["cursor"] = *cursor;
    return ScriptedTransport::envelope(result);
}
inline HTTPResponse emptyLogPage() {
    return ScriptedTransport::envelope(Json::object());
}

// A Build's log on Cloudflare's side, growing while the Build runs. It is read
// in pages of `pageSize` lines; a page followed by more lines says truncated
// and names the next page's position ("page-1", "page-2", ...), while the last
// page of the log names none. Asking again from a position gives everything
// after it as the log is now.
class GrowingLog {
public:
    GrowingLog(EngineFixture& f, std::string buildID, std::size_t pageSize)
        : f_(f), buildID_(std::move(buildID)), pageSize_(pageSize) {
        publish();
    }

    void grow(int count) {
        length_ += count;
        publish();
    }

    std::vector<BuildLogLine> lines() const { return logLines(1, length_); }

private:
    void publish() {
        const std::size_t length = static_cast<std::size_t>(length_);
        for (std::size_t page = 0; page == 0 || page * pageSize_ < length; ++page) {
            const std::size_t first = page * pageSize_ + 1;
            const std::size_t last = std::min(length, (page + 1) * pageSize_);
            const bool truncated = length > (page + 1) * pageSize_;
            std::optional<std::string> cursor;
            if (truncated) cursor = "page-" + std::to_string(page + 1);
            std::optional<std::string> from;
            if (page > 0) from = "page-" + std::to_string(page);
            f_.transport->respond(
                "GET", BuildLogFixture::logURL(buildID_, from),
                logPage(static_cast<int>(first), static_cast<int>(last), truncated, cursor));
        }
    }

    EngineFixture& f_;
    std::string buildID_;
    std::size_t pageSize_;
    int length_ = 0;
};

inline Build makeBuild(std::string id, Build::Status status) {
    Build build;
    build.id = std::move(id);
    build.status = status;
    build.createdOn = Date::fromUTC(2026, 1, 1);
    build.branch = "main";
    return build;
}

inline Worker makeWorker(std::string account, std::string name, std::vector<Build> builds) {
    Worker worker;
    worker.name = std::move(name);
    worker.accountID = std::move(account);
    worker.tag = "tag-" + worker.name;
    for (auto& build : builds) worker.history.emplace_back(std::move(build));
    return worker;
}

// Sets the account's Workers as a Workers poll would.
inline void seedWorkers(EngineFixture& f, const std::string& account, std::vector<Worker> workers) {
    seed(f.engine).mutate<EngineProperty::workersByAccount>(
        [&](auto& byAccount) { byAccount[account] = std::move(workers); });
}

// A later Workers poll that saw the Build in another status.
inline void pollReports(EngineFixture& f, const std::string& buildID, Build::Status status) {
    seed(f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) {
        for (auto& [account, workers] : byAccount) {
            for (auto& worker : workers) {
                for (auto& activity : worker.history) {
                    if (!activity.build() || activity.build()->id != buildID) continue;
                    Build changed = *activity.build();
                    changed.status = status;
                    if (!isInProgress(status)) changed.stoppedOn = f.clock->now();
                    activity = Activity(changed);
                }
            }
        }
    });
}

}  // namespace tolvik::testing
