// list_accounts, get_usage and get_usage_alerts, with the account resolution
// that every tool taking "account_id" shares.

#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/MCP/MCPToolArguments.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {

namespace {

// Both the account errors and list_accounts' summary use this sentence, so an empty list reads the
// same in either place.
constexpr const char* noAccountYet = "Tolvik doesn't monitor any Account yet.";

std::string_view planSourceWord(PlanSource source) {
    switch (source) {
        case PlanSource::chosen:
            return "chosen";
        case PlanSource::assumed:
            return "assumed";
        case PlanSource::paidEnded:
            return "paid_ended";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a new
    // PlanSource. This line only catches a value outside the three named ones, and treats it as
    // not chosen by the user.
    return "assumed";
}

// Both rate limits become one word, and each kind without a case of its own becomes "failed".
// getUsage puts the same word in the structured errors and in the summary, so the two agree.
std::string_view errorKind(const CloudflareError& error) {
    switch (error.kind()) {
        case CloudflareError::Kind::rateLimited:
        case CloudflareError::Kind::analyticsRateLimited:
            return "rate_limited";
        case CloudflareError::Kind::unauthorized:
            return "unauthorized";
        default:
            return "failed";
    }
}

// This goes at the end of an error message so the agent can pick a valid id for its next call,
// e.g. "Accounts Tolvik monitors: a1 (Shop), b2 (Blog)."
std::string monitoredAccountsSentence(const std::vector<Account>& accounts) {
    if (accounts.empty()) return noAccountYet;
    std::vector<std::string> entries;
    for (const auto& account : accounts) entries.push_back(account.id + " (" + account.name + ")");
    return "Accounts Tolvik monitors: " + join(entries, ", ") + ".";
}

// These are the same identifiers usageFilter compares against, so a name copied from its error
// message is accepted on the next call.
std::string serviceList() {
    std::vector<std::string> names;
    for (UsageService service : UsageService::allCases())
        names.emplace_back(MCPEndpoint::serviceIdentifier(service));
    return join(names, ", ");
}

std::string joinLines(const std::vector<std::string>& lines) {
    return join(lines, "\n");
}

}  // namespace

// An id that is given must match exactly; an unknown one throws and never falls back to the
// current account, as the agent would then get another account's figures under the wrong id. Only
// a call without account_id uses the current account. The value "all" has no meaning here:
// getUsage handles it before calling this.
Account MCPEndpoint::resolveAccount(const Json& arguments) const {
    const auto& accounts = engine.accounts();
    if (auto id = stringArgument(arguments, "account_id")) {
        for (const auto& account : accounts) {
            if (account.id == *id) return account;
        }
        throw MCPToolError("Tolvik doesn't monitor an Account " + inQuotes(*id) + ". " +
                           monitoredAccountsSentence(accounts));
    }
    if (const auto& current = engine.currentAccountID()) {
        for (const auto& account : accounts) {
            if (account.id == *current) return account;
        }
    }
    throw MCPToolError("Tolvik doesn't monitor any Account yet; sign in to Cloudflare in Tolvik first.");
}

CallToolResult MCPEndpoint::listAccounts(const Json&) const {
    OrderedJson objects = OrderedJson::array();
    std::vector<std::string> lines;
    for (const auto& account : engine.accounts()) {
        const auto owner = engine.user(account.ownerUserID);
        const std::string ownerText = owner ? owner->displayName() : account.ownerUserID;
        // Only when no user that reaches the account can read it any more.
        bool needsReauthorization = true;
        // The owner goes in first, so the list is never empty and the flag's initial true is
        // always tested against at least one user.
        std::vector<std::string> reachers{account.ownerUserID};
        reachers.insert(reachers.end(), account.alsoAccessibleVia.begin(), account.alsoAccessibleVia.end());
        for (const auto& userID : reachers) {
            auto user = engine.user(userID);
            // One reacher is enough to clear the flag: with an owner that needs re-authorization
            // and a second user that doesn't, the account counts as readable. An id the engine
            // finds no user for clears it too.
            if (!user || user->status != User::Status::needsReauthorization) needsReauthorization = false;
        }
        // With no current account the optional is empty and compares unequal to every id, so no
        // account is marked.
        const bool isCurrent = engine.currentAccountID() == account.id;
        const ResolvedWorkersPlan plan = engine.workersPlan(account.id);
        std::optional<Date> fetchedAt;
        // An account without an entry in the map is still listed, with an empty date.
        if (auto usage = engine.usageByAccount().find(account.id); usage != engine.usageByAccount().end())
            fetchedAt = usage->second.fetchedAt;

        OrderedJson object = OrderedJson::object();
        object["id"] = account.id;
        object["name"] = account.name;
        object["user"] = ownerText;
        object["is_current"] = isCurrent;
        object["workers_plan"] = plan.plan.rawValue();
        object["plan_source"] = planSourceWord(plan.source);
        object["needs_reauthorization"] = needsReauthorization;
        object["usage_fetched_at"] = dateValue(fetchedAt);
        objects.push_back(std::move(object));

        std::string line = account.id + " " + account.name + " (" + ownerText + ")";
        if (isCurrent) line += ", current";
        line += ", Workers " + std::string(plan.plan.rawValue()) + " plan (" +
                std::string(planSourceWord(plan.source)) + ")";
        if (needsReauthorization) line += ", needs re-authorization in Tolvik";
        lines.push_back(std::move(line));
    }
    // Without accounts the text is a sentence while the structured part still has "accounts", as
    // an empty array.
    return CallToolResult::success(lines.empty() ? noAccountYet : joinLines(lines),
                                   OrderedJson{{"accounts", std::move(objects)}});
}

// Nothing means no filter, while a set means only these usage ids. A service alone gives the ids
// of all its usages, and a service with a metric gives that one id. A metric alone is refused,
// because metric names are looked up within a service.
std::optional<std::set<std::string>> MCPEndpoint::usageFilter(const Json& arguments) const {
    const auto serviceText = stringArgument(arguments, "service");
    const auto metric = stringArgument(arguments, "metric");
    if (!serviceText && !metric) return std::nullopt;
    if (!serviceText)
        throw MCPToolError(R"(metric needs service, e.g. {"service": "kv", "metric": "writes"}.)");

    std::optional<UsageService> service;
    for (UsageService candidate : UsageService::allCases()) {
        // The comparison is exact, so "KV" doesn't find "kv".
        if (serviceIdentifier(candidate) == *serviceText) service = candidate;
    }
    if (!service)
        throw MCPToolError("There's no service " + inQuotes(*serviceText) + ". Services: " + serviceList() +
                           ".");

    std::set<std::string> usageIDs;
    std::vector<std::string> metricNames;
    for (const auto& usage : service->usages()) {
        // Each name is collected, also those that don't match, because the error below lists them
        // all.
        metricNames.push_back(usage.metric);
        if (!metric || usage.metric == *metric) usageIDs.insert(service->usageID(usage.metric));
    }
    // A metric that matched nothing leaves the set empty. Returned as it is, the set would drop
    // every item in getUsage, and a misspelt metric would look like an account without usage.
    if (usageIDs.empty())
        throw MCPToolError(*serviceText + " has no metric " + inQuotes(*metric) +
                           ". Its metrics: " + join(metricNames, ", ") + ".");
    return usageIDs;
}

// The structured JSON and the text summary are written side by side in one pass, so an item or
// error added to one belongs in the other too. The filter narrows only the items; the hidden names
// and the errors are given in full whatever service was asked for.
CallToolResult MCPEndpoint::getUsage(const Json& arguments) const {
    std::vector<Account> accounts;
    // An absent account_id compares unequal to "all" and so goes on to resolveAccount, which picks
    // the current account.
    if (stringArgument(arguments, "account_id") == "all")
        accounts = engine.accounts();
    else
        accounts.push_back(resolveAccount(arguments));
    // This throws on a bad service or metric, so it runs before any output is built.
    const auto filter = usageFilter(arguments);

    // What the user hid is the same for every account.
    const auto& hiddenServices = engine.hiddenServices();
    std::vector<std::string> hiddenNames;
    std::string hidden;
    {
        // The hidden part is serialized once and pasted into each account below. The block keeps
        // this writer apart from the later one of the same name.
        JsonWriter out(hidden, JsonWriter::InvalidUTF8::replace);
        out.beginObject();
        out.key("services");
        out.beginArray();
        for (UsageService service : UsageService::allCases()) {
            if (!hiddenServices.contains(service)) continue;
            out.string(serviceIdentifier(service));
            hiddenNames.emplace_back(serviceIdentifier(service));
        }
        out.endArray();
        out.key("usages");
        out.beginArray();
        for (UsageService service : UsageService::allCases()) {
            // A hidden service already covers its usages, so they aren't named again: with kv
            // hidden, "usages" holds no kv entry even if one of them is hidden by itself.
            if (hiddenServices.contains(service)) continue;
            for (const auto& usage : service.usages()) {
                const std::string id = service.usageID(usage.metric);
                // The engine's set is asked with the internal id, while the agent gets the form
                // mcpUsageID makes of it.
                if (!engine.hiddenUsages().contains(id)) continue;
                out.string(mcpUsageID(id));
                hiddenNames.push_back(mcpUsageID(id));
            }
        }
        out.endArray();
        out.endObject();
    }

    std::string structured;
    // The sizes here and for the text are estimates that save reallocations, not limits: three
    // accounts reserve 4096 * 3 + 256 = 12544 bytes, and the string still grows past that.
    structured.reserve(4096 * accounts.size() + 256);
    JsonWriter out(structured, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("accounts");
    out.beginArray();
    // The summary, one line each: an account's heading, its items, its errors.
    std::string text;
    text.reserve(1024 * accounts.size() + 256);
    // The break goes before a line and not after it, so the text neither starts nor ends with one.
    // Call it before appending each new line.
    const auto newLine = [&text] {
        if (!text.empty()) text += '\n';
    };
    for (const auto& account : accounts) {
        const ResolvedWorkersPlan plan = engine.workersPlan(account.id);
        std::optional<Date> fetchedAt;
        if (auto usage = engine.usageByAccount().find(account.id); usage != engine.usageByAccount().end())
            fetchedAt = usage->second.fetchedAt;

        newLine();
        text += account.name;
        text += " (";
        text += account.id;
        text += "), Workers ";
        text += plan.plan.rawValue();
        text += " plan (";
        text += planSourceWord(plan.source);
        text += "), ";
        if (fetchedAt) {
            Date::ISO8601Buffer buffer;
            text += "fetched ";
            text += fetchedAt->iso8601(buffer);
        } else {
            text += "Usage not fetched yet";
        }

        out.beginObject();
        out.key("account_id");
        out.string(account.id);
        out.key("account_name");
        out.string(account.name);
        out.key("workers_plan");
        out.string(plan.plan.rawValue());
        out.key("plan_source");
        out.string(planSourceWord(plan.source));
        out.key("status");
        // The status and fetched_at come from the same optional, so they can't disagree.
        out.string(fetchedAt ? "fetched" : "not_fetched");
        out.key("fetched_at");
        writeDate(out, fetchedAt);
        out.key("items");
        out.beginArray();
        for (const auto& item : engine.shownUsage(account.id)) {
            // Skipping here leaves the item out of both the JSON and the summary. The ids compared
            // are those usageFilter got from usageID.
            if (filter && !filter->contains(item.id())) continue;
            out.beginObject();
            writeUsageItemMembers(out, item);
            out.endObject();
            newLine();
            appendUsageLine(text, item);
        }
        out.endArray();
        out.key("hidden");
        // The text goes in unescaped, so it must be one complete JSON value, as the block above
        // leaves it.
        out.raw(hidden);

        // The map is ordered by service, which is the catalogue order; a
        // service appears in it once.
        out.key("errors");
        out.beginObject();
        // "errors" is written for each account, and is an empty object when the map has no entry
        // for it.
        if (auto found = engine.usageErrorsByAccount().find(account.id);
            found != engine.usageErrorsByAccount().end()) {
            for (const auto& [service, error] : found->second) {
                out.key(serviceIdentifier(service));
                out.string(errorKind(error));
                newLine();
                text += serviceIdentifier(service);
                text += " couldn't be read (";
                text += errorKind(error);
                text += "); showing the last known values";
            }
        }
        out.endObject();
        out.endObject();
        if (!hiddenNames.empty()) {
            newLine();
            text += "Hidden in Tolvik, so not read: ";
            text += join(hiddenNames, ", ");
        }
    }
    out.endArray();
    out.endObject();
    return CallToolResult::written(std::move(text), std::move(structured));
}

// It looks at every monitored account and ignores its arguments, so an account_id changes nothing.
// Which items count as alerts, and in what order they come, is up to UsageItem::alerts, which gets
// all accounts at once.
CallToolResult MCPEndpoint::getUsageAlerts(const Json&) const {
    std::vector<std::pair<Account, std::vector<UsageItem>>> candidates;
    for (const auto& account : engine.accounts())
        candidates.emplace_back(account, engine.shownUsage(account.id));

    std::string structured;
    JsonWriter out(structured, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("alerts");
    out.beginArray();
    std::vector<std::string> lines;
    for (const auto& [account, item] : UsageItem::alerts(candidates)) {
        out.beginObject();
        // This writes members only, into the object opened here, so the account's two keys can
        // follow in the same object. They must not repeat a key it writes.
        writeUsageItemMembers(out, item);
        out.key("account_id");
        out.string(account.id);
        out.key("account_name");
        out.string(account.name);
        out.endObject();
        lines.push_back(account.name + " (" + account.id + "): " + usageLine(item));
    }
    out.endArray();
    out.endObject();
    // Without alerts the agent reads a plain sentence, and "alerts" is an empty array.
    return CallToolResult::written(lines.empty() ? "No Usage is near its Quota." : joinLines(lines),
                                   std::move(structured));
}

}  // namespace tolvik
