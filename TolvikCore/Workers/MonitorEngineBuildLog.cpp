// Build Logs: finding a Build, reading pages under the request budget, and the
// cache of the logs read so far.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Workers/BuildLogPage.h"
#include "TolvikCore/Workers/BuildLogPosition.h"

namespace tolvik {

std::optional<MonitorEngine::FoundBuild> MonitorEngine::build(const std::string& buildID,
                                                              const std::string& workerID) const {
    for (const auto& [accountID, workers] : workersByAccount()) {
        for (const auto& worker : workers) {
            if (worker.id() != workerID) continue;
            for (const auto& activity : worker.history) {
                const Build* found = activity.build();
                if (found && found->id == buildID) return FoundBuild{worker, *found};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Task<MonitorEngine::BuildLogPageRead> MonitorEngine::fetchBuildLogPage(std::string buildID,
                                                                       std::string accountID,
                                                                       std::optional<std::string> cursor) {
    if (!hasRequestBudget(1, requestUser(accountID))) throw CloudflareError::rateLimited();

    // The client encodes the ids as single path segments and the cursor as a
    // query value: both may come from a local agent.
    CloudflareAPI::PathSegments path{"accounts", accountID, "builds", "builds", buildID, "logs"};
    CloudflareAPI::Query query;
    if (cursor) query.emplace_back("cursor", *cursor);
    const CloudflareAPI client = api;
    TokenBody<CloudflareAPI::Envelope<BuildLogPage>> body = [client, path, query](std::string token) {
        return client.get<BuildLogPage>(path, query, std::move(token));
    };
    CloudflareAPI::Envelope<BuildLogPage> envelope =
        co_await authorizedAccountCall<CloudflareAPI::Envelope<BuildLogPage>>(accountID, body);
    api.readingLog->report("accounts/{account}/builds/builds/{build}/logs", envelope.notes);

    BuildLogPageRead read;
    if (!envelope.result) co_return read;
    if (envelope.result->lines) {
        read.lines.reserve(envelope.result->lines->size());
        for (const auto& line : *envelope.result->lines) read.lines.push_back(line.logLine());
    }
    read.cursor = std::move(envelope.result->cursor);
    read.truncated = envelope.result->truncated.value_or(false);
    co_return read;
}

void MonitorEngine::touchBuildLog(const std::string& buildID) {
    std::erase(buildLogCacheOrder, buildID);
    buildLogCacheOrder.push_back(buildID);
}

std::optional<CachedBuildLog> MonitorEngine::openCachedBuildLog(const std::string& buildID) {
    auto entry = buildLogCache.find(buildID);
    if (entry == buildLogCache.end()) return std::nullopt;
    touchBuildLog(buildID);
    return entry->second;
}

void MonitorEngine::storeBuildLog(const std::string& buildID, BuildLogLines lines,
                                  std::optional<std::string> cursor, bool isComplete,
                                  std::size_t linesAfterCursor) {
    buildLogCache[buildID] =
        CachedBuildLog{std::move(lines), std::move(cursor), isComplete, linesAfterCursor};
    touchBuildLog(buildID);
    while (buildLogCacheOrder.size() > buildLogCacheLimit) {
        buildLogCache.erase(buildLogCacheOrder.front());
        buildLogCacheOrder.erase(buildLogCacheOrder.begin());
    }
}

Task<MonitorEngine::BuildLogRead> MonitorEngine::readBuildLogFrom(Build build, std::string accountID,
                                                                  std::optional<BuildLogPosition> from) {
    // The status as known before the first request decides completeness: a
    // Build that ends meanwhile may still add lines after the last page read.
    const bool wasInProgress = isInProgress(build.status);
    const bool usesCache = !from;

    BuildLogLines lines;
    BuildLogPosition position = from.value_or(BuildLogPosition{});
    if (usesCache) {
        auto entry = buildLogCache.find(build.id);
        if (entry != buildLogCache.end()) {
            touchBuildLog(build.id);
            const CachedBuildLog& cached = entry->second;
            if (cached.isComplete)
                co_return BuildLogRead{cached.lines, cached.cursor, false, true, cached.linesAfterCursor};
            // Without a cursor the read starts over at the first page, whose
            // lines then replace the stored ones. The stored lines are shared,
            // not copied: a follower of the Build may keep them too.
            if (cached.cursor) {
                lines = cached.lines;
                position = BuildLogPosition{cached.cursor, cached.linesAfterCursor};
            }
        }
    }

    bool truncated = false;
    for (int page = 0; page < buildLogPagesPerRead; ++page) {
        BuildLogPageRead read = co_await fetchBuildLogPage(build.id, accountID, position.cursor);
        lines.append(position.take(std::move(read.lines), read.cursor));
        truncated = read.truncated;
        if (!truncated) break;
    }

    const bool isComplete = !wasInProgress && !truncated;
    // A finished Build whose log is still empty may get its lines late: only
    // a log with lines is kept as final.
    if (usesCache)
        storeBuildLog(build.id, lines, position.cursor, isComplete && !lines.empty(),
                      position.linesAfterCursor);
    co_return BuildLogRead{std::move(lines), position.cursor, truncated, isComplete,
                           position.linesAfterCursor};
}

}  // namespace tolvik
