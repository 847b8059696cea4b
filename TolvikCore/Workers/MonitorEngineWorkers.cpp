#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Async/TaskGroup.h"
#include "TolvikCore/Cloudflare/RememberedAnswer.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/MonitorEngineBudget.h"
#include "TolvikCore/Support/LocaleFormat.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Workers/ActivityStatusMap.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/DeploymentsResult.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/MonitorEngineWorkers.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {

namespace {

// Cloudflare's limit of script ids in one latest-builds request.
constexpr std::size_t latestBuildsBatchSize = 20;
constexpr int historyPageSize = 10;
// How long a Worker's Builds list may be refused before a Build it showed in
// progress is no longer taken as running. A passing refusal (an outage, an
// authentication hiccup) changes nothing; a lasting one (Builds disconnected,
// the permission removed) must not leave the Build "building" and polled every
// 10 seconds for as long as Tolvik runs.
constexpr double buildsRefusalGiveUp = 600;

int latestBuildsRequests(std::size_t tags) {
    return static_cast<int>((tags + latestBuildsBatchSize - 1) / latestBuildsBatchSize);
}

bool isInProgressBuild(const Build& build) {
    return isInProgress(build.status);
}

// Both absent, or the same Build in the same status.
bool isSameBuild(const Build* a, const Build* b) {
    if (!a || !b) return !a && !b;
    return a->id == b->id && a->status == b->status;
}

const Build* latestOf(const std::optional<std::string>& tag,
                      const std::optional<std::map<std::string, Build>>& latestBuilds) {
    if (!tag || !latestBuilds) return nullptr;
    auto entry = latestBuilds->find(*tag);
    return entry == latestBuilds->end() ? nullptr : &entry->second;
}

// A Worker with the date and the collation key of its name it is sorted by,
// made once rather than at every comparison.
struct SortedWorker {
    std::optional<Date> lastActivityAt;
    std::string nameKey;
    const Worker* worker;
};

// Names the collation holds equal are ordered by their bytes.
bool namedFirst(const SortedWorker& a, const SortedWorker& b) {
    if (const int order = a.nameKey.compare(b.nameKey)) return order < 0;
    return a.worker->name < b.worker->name;
}

bool comesFirst(const SortedWorker& a, const SortedWorker& b) {
    const auto& aDate = a.lastActivityAt;
    const auto& bDate = b.lastActivityAt;
    if (aDate && bDate) {
        if (*aDate != *bDate) return *aDate > *bDate;
        return namedFirst(a, b);
    }
    if (aDate != bDate) return aDate.has_value();
    return namedFirst(a, b);
}

bool isListed(const std::vector<Account>& accounts, const std::string& accountID) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const Account& account) { return account.id == accountID; });
}

// The stored Workers by name, for a pass that looks up every script of the
// list: one sorted array rather than a node per Worker. Of equal names the
// first in the list is found.
class StoredByName {
public:
    explicit StoredByName(const std::vector<Worker>* workers) {
        if (!workers) return;
        entries_.reserve(workers->size());
        for (const auto& worker : *workers) entries_.emplace_back(worker.name, &worker);
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
    }

    const Worker* find(std::string_view name) const {
        auto entry = std::lower_bound(entries_.begin(), entries_.end(), name,
                                      [](const Entry& a, std::string_view b) { return a.first < b; });
        return entry != entries_.end() && entry->first == name ? entry->second : nullptr;
    }

private:
    using Entry = std::pair<std::string_view, const Worker*>;
    std::vector<Entry> entries_;
};

bool isNoBuildsAnswer(const CloudflareError& error) {
    return error.is(CloudflareError::Kind::api) && (error.status() == 403 || error.status() == 404);
}

}  // namespace

struct MonitorEngine::RememberedListAnswers {
    RememberedAnswer<std::vector<ScriptRecord>> scripts;
    // By the batch's comma-separated tags.
    std::map<std::string, RememberedAnswer<LatestBuildsResult>> latestBuilds;
};

MonitorEngine::RememberedListAnswers& MonitorEngine::rememberedAnswersOf(const std::string& accountID) {
    auto& answers = rememberedListAnswers[accountID];
    if (!answers) answers = std::make_shared<RememberedListAnswers>();
    return *answers;
}

Task<void> MonitorEngine::refreshWorkers(std::string accountID, bool full) {
    // Reads are numbered in the order they are sent: what this one shows is
    // weighed against what later reads showed by the time it answers.
    const std::uint64_t read = ++workerReadCount;
    TokenBody<WorkersFetch> body = [this, accountID, full](std::string token) {
        return fetchWorkers(accountID, std::move(token), full);
    };
    std::optional<WorkersFetch> fetch;
    std::string failure;
    try {
        fetch = co_await authorizedAccountCall<WorkersFetch>(accountID, body);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "an unknown failure";
    }
    // The authorized call has done its own bookkeeping (backoff,
    // re-authorization); a failed refresh keeps the previous list. One that
    // fails pass after pass is said once, not every 15 seconds.
    if (!fetch && failingWorkersRefresh.insert(accountID).second) {
        logWarning(LogCategory::engine,
                   fmt::format("Couldn't refresh the Workers of account {}: {}", accountID, failure));
    } else if (fetch && failingWorkersRefresh.erase(accountID) > 0) {
        logInfo(LogCategory::engine, fmt::format("The Workers of account {} refresh again", accountID));
    }
    // The account may have left the list (its user removed, or no longer
    // reaching it) while the refresh ran: its Workers are not brought back,
    // nor its answers kept.
    if (!isListed(accounts(), accountID)) {
        rememberedListAnswers.erase(accountID);
        co_return;
    }
    if (!fetch) co_return;

    // Workers left over by a silent pass are caught up silently: what
    // happened before anybody watched them is not news.
    const bool silent = isSilentPass(accountID);
    std::map<std::string, bool> carriedBefore;
    if (auto entry = carriedOverWorkers.find(accountID); entry != carriedOverWorkers.end()) {
        carriedBefore = std::move(entry->second);
        carriedOverWorkers.erase(entry);
    }
    std::set<std::string> catchUpSilently;
    for (const auto& [name, leftBySilentPass] : carriedBefore) {
        if (leftBySilentPass) catchUpSilently.insert(name);
    }
    for (const auto& name : fetch->carriedOver) {
        auto before = carriedBefore.find(name);
        carriedOverWorkers[accountID][name] = silent || (before != carriedBefore.end() && before->second);
    }

    auto stored = workersByAccount().find(accountID);
    if (stored != workersByAccount().end() && fetch->fetched.empty() &&
        fetch->kept.size() == stored->second.size() && !silent) {
        // Walking every activity misses the cache on each baseline node; once
        // matched, the pair stays matched until one side is written.
        bool matches = matchedBaseline.contains(accountID);
        if (!matches) {
            auto baseline = persisted.baseline.find(accountID);
            matches =
                baseline != persisted.baseline.end() && matchesStatusMap(stored->second, baseline->second);
            if (matches) matchedBaseline.insert(accountID);
        }
        if (matches) {
            // Every stored Worker kept and nothing new: the pass has nothing to
            // announce, store or tell observers.
            polledEpoch[accountID] = onlineEpoch;
            co_return;
        }
    }

    // The new list: the kept Workers as they are stored now (a build poll may
    // have brought one up to date meanwhile), then the ones just read.
    auto workers = std::make_shared<std::vector<Worker>>();
    workers->reserve(fetch->kept.size() + fetch->fetched.size());
    if (stored != workersByAccount().end()) {
        std::unordered_map<std::string_view, const Worker*> byName;
        for (const auto& worker : stored->second) byName.emplace(worker.name, &worker);
        for (const auto& name : fetch->kept) {
            if (auto known = byName.find(name); known != byName.end()) workers->push_back(*known->second);
        }
    }
    for (auto& worker : fetch->fetched) workers->push_back(std::move(worker));

    // A Worker as it is stored (kept, or read again unchanged) is no newer
    // than the read behind it. One that a later read has judged already (a
    // Build poll answered while this refresh was under way) is left to it.
    std::map<std::string, std::uint64_t> reads;
    PassScope scope;
    scope.recordsLeftOut = fetch->recordsLeftOut;
    {
        std::unordered_map<std::string_view, const Worker*> storedByName;
        if (stored != workersByAccount().end()) {
            for (const auto& worker : stored->second) storedByName.emplace(worker.name, &worker);
        }
        for (const auto& worker : *workers) {
            std::string id = worker.id();
            std::uint64_t from = read;
            auto known = storedByName.find(worker.name);
            if (known != storedByName.end() && *known->second == worker) {
                auto storedRead = storedWorkerRead.find(id);
                from = storedRead == storedWorkerRead.end() ? 0 : storedRead->second;
            }
            std::uint64_t& judged = judgedWorkerRead[id];
            if (judged > from) {
                scope.unjudgedWorkers.insert(id);
            } else {
                judged = from;
            }
            if (buildsRefused.contains(id)) scope.buildsUnread = true;
            // Read or kept, its lists left records out.
            if (partlyReadWorkers.contains(id)) scope.recordsLeftOut = true;
            reads.emplace(std::move(id), from);
        }
    }

    // Change detection sees the new list while the old one is still stored.
    co_await detectActivityChanges(workers, accountID, std::move(catchUpSilently), std::move(scope));
    if (!isListed(accounts(), accountID)) co_return;

    // A later read may have judged some Workers during the notices: they stay
    // as that read stored them (it stores them itself when it has not yet).
    if (auto now = workersByAccount().find(accountID); now != workersByAccount().end()) {
        std::unordered_map<std::string_view, const Worker*> storedByName;
        for (const auto& worker : now->second) storedByName.emplace(worker.name, &worker);
        for (auto& worker : *workers) {
            const std::string id = worker.id();
            if (judgedWorkerRead[id] > reads.at(id)) {
                if (auto newer = storedByName.find(worker.name); newer != storedByName.end()) {
                    worker = *newer->second;
                    continue;
                }
            }
            storedWorkerRead[id] = reads.at(id);
        }
    } else {
        for (const auto& [id, from] : reads) storedWorkerRead[id] = from;
    }
    forgetWorkerReads(accountID, reads);
    matchedBaseline.erase(accountID);
    mutate(workersByAccount_, EngineProperty::workersByAccount,
           [&](auto& byAccount) { byAccount[accountID] = std::move(*workers); });
}

void MonitorEngine::forgetWorkerReads(const std::string& accountID,
                                      const std::map<std::string, std::uint64_t>& kept) {
    const std::string prefix = accountID + "/";
    auto gone = [&](const auto& entry) {
        return entry.first.starts_with(prefix) && !kept.contains(entry.first);
    };
    std::erase_if(judgedWorkerRead, gone);
    std::erase_if(storedWorkerRead, gone);
    std::erase_if(buildsRefused, gone);
    std::erase_if(partlyReadWorkers,
                  [&](const std::string& id) { return id.starts_with(prefix) && !kept.contains(id); });
}

Task<MonitorEngine::WorkersFetch> MonitorEngine::fetchWorkers(std::string accountID, std::string token,
                                                              bool full) {
    const std::string poll = workersPollKey(accountID);
    const bool hasPrevious = !full && workersByAccount().contains(accountID);

    const CloudflareAPI::PathSegments scriptsPath{"accounts", accountID, "workers", "scripts"};
    const HTTPResponse scriptsResponse = co_await api.send(api.getRequest(scriptsPath, {}, token));
    // Shared with the remembered answer: read, never changed.
    const auto scriptsAnswer = rememberedAnswersOf(accountID).scripts.decode(scriptsResponse);
    api.readingLog->report("accounts/{account}/workers/scripts", scriptsAnswer->notes);
    static const std::vector<ScriptRecord> noScripts;
    const std::vector<ScriptRecord>& scripts = scriptsAnswer->result ? *scriptsAnswer->result : noScripts;

    std::optional<std::map<std::string, Build>> latestBuilds;
    // Tags whose latest Build was left out as unreadable: not "no Build", so
    // their Workers are read again rather than kept ("*": any of them).
    std::set<std::string> unreadableLatest;
    if (hasPrevious) {
        std::vector<std::string> tags;
        tags.reserve(scripts.size());
        for (const auto& script : scripts) {
            if (script.tag) tags.push_back(*script.tag);
        }
        const int batches = latestBuildsRequests(tags.size());
        // Without room for the batches this pass goes on as if it had no
        // latest Builds, without marking them unavailable: a later pass reads them.
        if (batches <= requestsAvailable(token, poll)) {
            try {
                latestBuilds =
                    co_await fetchLatestBuilds(accountID, std::move(tags), token, &unreadableLatest);
            } catch (const CancelledError&) {
                throw;
            } catch (...) {
                // Without latest Builds the refresh still runs: unchanged scripts
                // keep their Workers, and the scheduler's full refreshes catch up.
            }
            if (latestBuilds) {
                latestBuildsUnavailable.erase(accountID);
            } else {
                latestBuildsUnavailable.insert(accountID);
            }
        }
    }

    // Decided against the list as it is stored now, without copying it: the
    // kept Workers are taken from it when the pass stores its result.
    WorkersFetch fetch;
    std::vector<const ScriptRecord*> toFetch;
    std::vector<std::optional<Worker>> lastRead;
    const auto isLatestUnread = [&](const std::optional<std::string>& tag) {
        return tag && (unreadableLatest.contains("*") || unreadableLatest.contains(*tag));
    };
    {
        const auto stored = workersByAccount().find(accountID);
        const StoredByName storedByName(stored == workersByAccount().end() ? nullptr : &stored->second);
        static const std::map<std::string, bool> noneCarried;
        const auto carriedEntry = carriedOverWorkers.find(accountID);
        const auto& carried = carriedEntry == carriedOverWorkers.end() ? noneCarried : carriedEntry->second;
        std::vector<const ScriptRecord*> later;
        fetch.kept.reserve(scripts.size());
        for (const auto& script : scripts) {
            const Worker* known = storedByName.find(script.id);
            const bool wasCarried = carried.contains(script.id);
            if (hasPrevious && known && !wasCarried && known->modifiedOn == script.modifiedOn &&
                !isLatestUnread(script.tag) && !partlyReadWorkers.contains(known->id()) &&
                (canReuse(*known, script.tag, latestBuilds) ||
                 isRefusedAsBefore(known->id(), script.tag, latestBuilds))) {
                fetch.kept.push_back(script.id);
            } else {
                // What an earlier pass left over goes first, so every script
                // is read in the end however little budget each pass finds.
                (wasCarried ? toFetch : later).push_back(&script);
            }
        }
        toFetch.insert(toFetch.end(), later.begin(), later.end());

        // A script left out of the list is no script gone: its Worker stays as
        // last read, and where a left-out script's name could not be read, so
        // does every Worker the list no longer names.
        const ListGaps gaps = ListGaps::of(scriptsAnswer->notes);
        fetch.recordsLeftOut = gaps.any();
        if (stored != workersByAccount().end()) {
            if (gaps.any()) {
                std::set<std::string_view> listed;
                for (const auto& script : scripts) listed.insert(script.id);
                for (const auto& worker : stored->second) {
                    if (!listed.contains(worker.name) && (gaps.withoutID || gaps.ids.contains(worker.name)))
                        fetch.kept.push_back(worker.name);
                }
            }
        }

        // Each script read costs its Deployments and, when tagged, its Builds.
        // What the budget does not hold now waits for a later pass; a Worker
        // known already stays as it is until then.
        int available = requestsAvailable(token, poll);
        std::size_t affordable = 0;
        for (; affordable < toFetch.size(); ++affordable) {
            const int cost = toFetch[affordable]->tag ? 2 : 1;
            if (cost > available) break;
            available -= cost;
        }
        for (std::size_t i = affordable; i < toFetch.size(); ++i) {
            const std::string& name = toFetch[i]->id;
            if (storedByName.find(name)) fetch.kept.push_back(name);
            fetch.carriedOver.push_back(name);
        }
        toFetch.resize(affordable);

        // Each Worker to read as it shows now: its Builds stand in when
        // Cloudflare refuses its Builds list for a while, its records for
        // those an answer leaves out.
        lastRead.resize(toFetch.size());
        for (std::size_t i = 0; i < toFetch.size(); ++i) {
            if (const Worker* worker = storedByName.find(toFetch[i]->id)) lastRead[i] = *worker;
        }
    }

    TaskGroup<Worker> group(executor);
    for (std::size_t i = 0; i < toFetch.size(); ++i)
        group.add(fetchWorker(accountID, token, *toFetch[i], std::move(lastRead[i])));

    // next() cancels and awaits the other children before it rethrows a
    // child's failure, so nothing of a failed refresh is still in flight.
    fetch.fetched.reserve(toFetch.size());
    while (auto worker = co_await group.next()) fetch.fetched.push_back(std::move(*worker));

    // What the latest Builds showed of a Worker whose list was refused just now:
    // until that moves, asking for the list again is no use.
    if (latestBuilds) {
        for (const auto& worker : fetch.fetched) {
            auto refusal = buildsRefused.find(worker.id());
            if (refusal == buildsRefused.end() || isLatestUnread(worker.tag)) continue;
            const Build* latest = latestOf(worker.tag, latestBuilds);
            refusal->second.latestRead = true;
            refusal->second.latest = latest ? std::optional<Build>(*latest) : std::nullopt;
        }
    }
    co_return fetch;
}

Task<std::map<std::string, Build>> MonitorEngine::fetchLatestBuilds(std::string accountID,
                                                                    std::vector<std::string> tags,
                                                                    std::string token,
                                                                    std::set<std::string>* unreadable) {
    std::map<std::string, Build> latest;
    std::set<std::string> batches;
    for (std::size_t start = 0; start < tags.size(); start += latestBuildsBatchSize) {
        std::size_t end = std::min(start + latestBuildsBatchSize, tags.size());
        std::string ids;
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) ids += ',';
            ids += tags[i];
        }
        const CloudflareAPI::PathSegments path{"accounts", accountID, "builds", "builds", "latest"};
        const CloudflareAPI::Query query{{"external_script_ids", ids}};
        const HTTPResponse response = co_await api.send(api.getRequest(path, query, token));
        const auto answer = rememberedAnswersOf(accountID).latestBuilds[ids].decode(response);
        api.readingLog->report("accounts/{account}/builds/builds/latest", answer->notes);
        batches.insert(std::move(ids));
        if (unreadable) {
            const ListGaps gaps = ListGaps::of(answer->notes);
            unreadable->insert(gaps.ids.begin(), gaps.ids.end());
            if (gaps.withoutID) unreadable->insert("*");
        }
        if (!answer->result) continue;
        for (const auto& [tag, record] : answer->result->builds) {
            // The trigger names the script the Build really belongs to.
            std::string key = tag;
            if (record.trigger && record.trigger->externalScriptId) key = *record.trigger->externalScriptId;
            latest.insert_or_assign(std::move(key), Build::fromRecord(record));
        }
    }
    // Batches of earlier lists are not asked again.
    if (auto found = rememberedListAnswers.find(accountID); found != rememberedListAnswers.end())
        std::erase_if(found->second->latestBuilds,
                      [&](const auto& entry) { return !batches.contains(entry.first); });
    co_return latest;
}

Task<Worker> MonitorEngine::fetchWorker(std::string accountID, std::string token, ScriptRecord script,
                                        std::optional<Worker> known) {
    CloudflareAPI::PathSegments path{"accounts", accountID, "workers", "scripts", script.id, "deployments"};
    CloudflareAPI::Query query{{"per_page", std::to_string(historyPageSize)}};
    auto answer = co_await api.get<DeploymentsResult>(path, query, token);
    api.readingLog->report("accounts/{account}/workers/scripts/{script}/deployments", answer.notes);
    ReadList<Deployment> deployments{{}, ListGaps::of(answer.notes)};
    if (answer.result) {
        for (const auto& record : answer.result->deployments)
            deployments.records.push_back(Deployment::fromRecord(record));
    }

    Worker worker;
    worker.name = script.id;
    worker.accountID = accountID;
    ReadList<Build> builds;
    if (script.tag) {
        // A sibling's failure has doomed the refresh: spare the request budget.
        co_await checkCancellation();
        auto read = co_await readBuilds(accountID, *script.tag, historyPageSize, token);
        if (read) {
            builds = std::move(*read);
            buildsRefused.erase(worker.id());
        } else {
            // A refusal (often passing: an authentication hiccup, a Builds
            // outage) is no proof the Builds are gone; keep what was known,
            // but no longer as running once the refusals have lasted.
            if (known) {
                for (const auto& activity : known->history) {
                    if (const Build* build = activity.build()) builds.records.push_back(*build);
                }
            }
            if (noteBuildsRefused(worker.id())) std::erase_if(builds.records, isInProgressBuild);
        }
    }
    worker.tag = script.tag;
    worker.modifiedOn = script.modifiedOn;
    if (deployments.gaps.any() || builds.gaps.any()) {
        partlyReadWorkers.insert(worker.id());
    } else {
        partlyReadWorkers.erase(worker.id());
    }
    auto merged =
        mergeReadHistory(std::move(deployments), std::move(builds), known ? &*known : nullptr, clock->now());
    worker.history = std::move(merged.history);
    worker.heldDeployments = std::move(merged.held);
    co_return worker;
}

Task<std::vector<Build>> MonitorEngine::fetchBuilds(std::string accountID, std::string tag, int pageSize,
                                                    std::string token) {
    // Accounts without Workers Builds answer 403 or 404: no Builds.
    auto builds = co_await readBuilds(std::move(accountID), std::move(tag), pageSize, std::move(token));
    if (!builds) co_return std::vector<Build>{};
    co_return std::move(builds->records);
}

Task<std::optional<ReadList<Build>>> MonitorEngine::readBuilds(std::string accountID, std::string tag,
                                                               int pageSize, std::string token) {
    CloudflareAPI::PathSegments path{"accounts", accountID, "builds", "workers", tag, "builds"};
    CloudflareAPI::Query query{{"per_page", std::to_string(pageSize)}};
    std::optional<CloudflareAPI::Envelope<std::vector<BuildRecord>>> answer;
    try {
        answer = co_await api.get<std::vector<BuildRecord>>(path, query, token);
    } catch (const CloudflareError& error) {
        if (!isNoBuildsAnswer(error)) throw;
    }
    if (!answer) co_return std::nullopt;
    api.readingLog->report("accounts/{account}/builds/workers/{tag}/builds", answer->notes);
    ReadList<Build> builds{{}, ListGaps::of(answer->notes)};
    if (answer->result) {
        for (const auto& record : *answer->result) builds.records.push_back(Build::fromRecord(record));
    }
    co_return builds;
}

bool canReuse(const Worker& worker, const std::optional<std::string>& tag,
              const std::optional<std::map<std::string, Build>>& latestBuilds) {
    if (!latestBuilds) return true;

    const Build* newest = nullptr;
    for (const auto& activity : worker.history) {
        if ((newest = activity.build())) break;
    }
    return isSameBuild(latestOf(tag, latestBuilds), newest);
}

bool MonitorEngine::isRefusedAsBefore(const std::string& workerID, const std::optional<std::string>& tag,
                                      const std::optional<std::map<std::string, Build>>& latestBuilds) const {
    auto refusal = buildsRefused.find(workerID);
    if (refusal == buildsRefused.end() || !refusal->second.latestRead || !latestBuilds) return false;
    const auto& before = refusal->second.latest;
    return isSameBuild(latestOf(tag, latestBuilds), before ? &*before : nullptr);
}

bool MonitorEngine::noteBuildsRefused(const std::string& workerID) {
    const Date now = clock->now();
    const Date since = buildsRefused.try_emplace(workerID, BuildsRefusal{now}).first->second.since;
    return now - since >= buildsRefusalGiveUp;
}

int workersRefreshCost(const std::vector<Worker>* known, bool full) {
    // The scripts list, and in a normal refresh the latest Builds of the known
    // tagged Workers. The Workers it then reads one by one (Deployments, and
    // Builds when tagged) are asked for once the list says which they are, and
    // what does not fit waits for a later refresh.
    if (full || !known) return 1;
    std::size_t tagged = 0;
    for (const auto& worker : *known) {
        if (worker.tag) ++tagged;
    }
    return 1 + latestBuildsRequests(tagged);
}

std::vector<const Worker*> MonitorEngine::workersInOrder(const std::string& accountID) const {
    auto entry = workersByAccount().find(accountID);
    if (entry == workersByAccount().end()) return {};
    std::vector<SortedWorker> keyed;
    keyed.reserve(entry->second.size());
    {
        const LocalizedNameOrder byName;
        for (const auto& worker : entry->second)
            keyed.push_back({worker.lastActivityAt(), byName.sortKey(worker.name), &worker});
    }
    std::stable_sort(keyed.begin(), keyed.end(), comesFirst);
    std::vector<const Worker*> sorted;
    sorted.reserve(keyed.size());
    for (const auto& item : keyed) sorted.push_back(item.worker);
    return sorted;
}

std::vector<Worker> MonitorEngine::workers(const std::string& accountID) const {
    const auto order = workersInOrder(accountID);
    std::vector<Worker> sorted;
    sorted.reserve(order.size());
    for (const Worker* worker : order) sorted.push_back(*worker);
    return sorted;
}

std::vector<Worker> MonitorEngine::currentWorkers() const {
    const auto& current = currentAccountID();
    if (!current) return {};
    return workers(*current);
}

bool MonitorEngine::hasLoadedCurrentWorkers() const {
    const auto& current = currentAccountID();
    return current && workersByAccount().count(*current) > 0;
}

std::optional<Worker> MonitorEngine::worker(const std::string& workerID) const {
    for (const auto& [accountID, list] : workersByAccount()) {
        for (const auto& candidate : list) {
            if (candidate.id() == workerID) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tolvik
