// The tool catalogue with its schemas, and the dispatcher.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/MCP/MCPEndpoint.h"

namespace tolvik {

namespace {

using Members = std::initializer_list<std::pair<const char*, OrderedJson>>;

// Takes the type as JSON rather than as a string, so that a caller can pass one name, "number", or
// a list such as ["string", "null"]. A null description leaves the member out instead of writing
// it empty.
OrderedJson typed(OrderedJson type, const char* description = nullptr) {
    OrderedJson schema = OrderedJson::object();
    schema["type"] = std::move(type);
    if (description) schema["description"] = description;
    return schema;
}

OrderedJson stringSchema(const char* description = nullptr) {
    return typed("string", description);
}
// The value may be null, which is separate from the key being absent: a nullable member can still
// be listed as required, and then has to be written as null when there is nothing to tell.
OrderedJson nullableString(const char* description = nullptr) {
    return typed(OrderedJson::array({"string", "null"}), description);
}
OrderedJson nullableNumber(const char* description = nullptr) {
    return typed(OrderedJson::array({"number", "null"}), description);
}
// In JSON Schema format adds to the string type and doesn't replace it; many validators treat it
// as a note and don't check the text against it.
OrderedJson dateTime(const char* description = nullptr) {
    OrderedJson schema = stringSchema(description);
    schema["format"] = "date-time";
    return schema;
}
// format applies to strings alone, so it doesn't get in the way of null here.
OrderedJson nullableDateTime() {
    OrderedJson schema = nullableString();
    schema["format"] = "date-time";
    return schema;
}
// Expects a JSON array of the allowed strings. The description is added last instead of being
// passed to stringSchema, so that it is set after the values it explains.
OrderedJson enumerated(OrderedJson values, const char* description = nullptr) {
    OrderedJson schema = stringSchema();
    schema["enum"] = std::move(values);
    if (description) schema["description"] = description;
    return schema;
}
// Says nothing about length, so an empty list is valid wherever this is used.
OrderedJson arrayOf(OrderedJson items) {
    OrderedJson schema = typed("array");
    schema["items"] = std::move(items);
    return schema;
}

// Builds the name-to-schema map that objectSchema puts under "properties". Elements of an
// initializer_list are const, so each schema is copied here, even one the caller moved into the
// list. If a name came twice, the later schema would replace the earlier one.
OrderedJson properties(Members members) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, schema] : members) object[name] = schema;
    return object;
}

// An object schema; with `required` absent no "required" member is written.
OrderedJson objectSchema(OrderedJson members, std::optional<std::vector<std::string>> required = std::nullopt,
                         const char* description = nullptr) {
    OrderedJson schema = typed("object", description);
    schema["properties"] = std::move(members);
    // An absent list and an empty one differ: nullopt writes no "required" at all, while an empty
    // vector would write an empty array. Without the member, JSON Schema treats each property as
    // optional.
    if (required) schema["required"] = *required;
    return schema;
}

// Input schemas refuse members they do not name.
OrderedJson inputSchema(OrderedJson members,
                        std::optional<std::vector<std::string>> required = std::nullopt) {
    OrderedJson schema = objectSchema(std::move(members), std::move(required));
    // With an empty member map, as list_accounts and get_usage_alerts pass, this leaves {} as the
    // one valid argument object. callTool doesn't consult the schema; it hands the arguments on as
    // they came.
    schema["additionalProperties"] = false;
    return schema;
}

// Turns a property map into the list of its keys, for results whose members must all be present:
// {"date", "text", "level"} as properties gives the same three names as required. A member added
// to such a map becomes required at once, so the code that writes the result has to write it in
// each case, as null if need be.
std::vector<std::string> requiredNames(const OrderedJson& members) {
    std::vector<std::string> names;
    for (const auto& [name, schema] : members.items()) names.push_back(name);
    return names;
}

// A function-local static, like the other schemas here: built once, at the first call, with
// initialization that C++ makes thread-safe. Callers get a const reference and copy it into their
// own schema, so none of them can alter the shared one.
const OrderedJson& planSchema() {
    static const OrderedJson schema = enumerated({"free", "paid"});
    return schema;
}
// This is the bare value list, not a schema. Callers wrap it with enumerated, which lets
// activitySchema add a description that get_build_log's build_status does without.
const OrderedJson& buildStatusEnum() {
    static const OrderedJson values = {"queued", "building", "succeeded", "failed", "cancelled", "skipped"};
    return values;
}

// Marks each tool as read-only, so a tool that changes something can't be built with this as it
// stands. openWorld is left to the caller: get_build_log passes true, the other five false.
MCPTool makeTool(const char* name, const char* title, const char* description, OrderedJson input,
                 OrderedJson output, bool openWorld) {
    MCPToolAnnotations annotations;
    annotations.readOnlyHint = true;
    annotations.openWorldHint = openWorld;
    return MCPTool{name, title, description, std::move(input), std::move(output), annotations};
}

}  // namespace

// Shared by list_workers, list_deployments and get_build_log. get_usage words its own account_id
// because it also takes "all", which these three don't offer.
const OrderedJson& MCPEndpoint::accountIDProperty() {
    static const OrderedJson schema =
        stringSchema("The Account to read; the one shown in Tolvik when omitted.");
    return schema;
}

const OrderedJson& MCPEndpoint::workerProperty() {
    static const OrderedJson schema = stringSchema("The Worker's script name, as list_workers names it.");
    return schema;
}

// Built from UsageService::allCases(), so a Service added there appears in the schemas without an
// edit here. The same list serves the service member of a Usage item and the service filter of
// get_usage, so a value read from a result can be passed back as an argument.
const OrderedJson& MCPEndpoint::serviceEnum() {
    static const OrderedJson values = [] {
        OrderedJson list = OrderedJson::array();
        for (UsageService service : UsageService::allCases()) list.push_back(serviceIdentifier(service));
        return list;
    }();
    return values;
}

const OrderedJson& MCPEndpoint::billingPeriodSchema() {
    static const OrderedJson schema = objectSchema(properties({
                                                       {"kind", enumerated({"daily", "monthly"})},
                                                       {"start", dateTime()},
                                                       {"end", dateTime("When the Quota resets.")},
                                                   }),
                                                   std::vector<std::string>{"kind", "start", "end"});
    return schema;
}

// The five nullable members (quota, remaining, percent and the two overage prices) are the ones
// missing from required, so leaving them out is as valid as null. A reader must handle both. By
// the descriptions, 120 used of a Quota of 100 has level exceeded and remaining 0, not -20.
const OrderedJson& MCPEndpoint::usageItemSchema() {
    static const OrderedJson schema = objectSchema(
        properties({
            {"id", stringSchema("service.metric, e.g. kv.writes")},
            {"service", enumerated(serviceEnum())},
            {"metric", stringSchema()},
            {"used", typed("number")},
            {"quota", nullableNumber()},
            {"remaining", nullableNumber("Never below 0.")},
            {"unit", enumerated({"count", "bytes", "milliseconds", "minutes", "gigabyte_seconds"})},
            {"percent", nullableNumber()},
            {"level", enumerated({"normal", "warning", "exceeded"}, "warning from 80%, exceeded from 100%.")},
            {"billed_beyond_quota", typed("boolean")},
            {"overage_unit_price", nullableNumber("US dollars per unit beyond the Quota.")},
            {"estimated_overage_cost", nullableNumber("US dollars so far.")},
            {"period", billingPeriodSchema()},
            {"resets", typed("boolean", "False for storage, which is the size kept right now.")},
        }),
        std::vector<std::string>{"id", "service", "metric", "used", "unit", "level", "billed_beyond_quota",
                                 "period", "resets"});
    return schema;
}

// One Account's Usage, with its state beside the items, so that an empty items list can be told
// apart: not_fetched means nothing was read yet, and hidden names what was left out on purpose.
// The two lists within hidden are optional; the members on the outer level are all required.
const OrderedJson& MCPEndpoint::accountUsageSchema() {
    static const OrderedJson schema = [] {
        OrderedJson errors =
            typed("object",
                  "Services whose last refresh failed, with why: rate_limited, unauthorized or "
                  "failed. Their items are the last known values.");
        // The keys are Services, so errors works as a map and lists no properties; this line only
        // requires that the values are strings. The three reasons stand in the description and
        // aren't enforced as an enum.
        errors["additionalProperties"] = stringSchema();
        OrderedJson members = properties({
            {"account_id", stringSchema()},
            {"account_name", stringSchema()},
            {"workers_plan", planSchema()},
            {"plan_source", enumerated({"chosen", "assumed", "paid_ended"})},
            {"status",
             enumerated({"fetched", "not_fetched"},
                        "not_fetched: Tolvik hasn't read this Account's Usage yet, so items is empty.")},
            {"fetched_at", nullableDateTime()},
            {"items", arrayOf(usageItemSchema())},
            {"hidden",
             objectSchema(properties({
                              {"services", arrayOf(stringSchema())},
                              {"usages", arrayOf(stringSchema())},
                          }),
                          std::nullopt,
                          "Services and Usages the user hid in Tolvik. They aren't read, so they have "
                          "no data; they aren't 0.")},
            {"errors", std::move(errors)},
        });
        // members is copied, not moved: the order in which C++ evaluates function arguments is
        // unspecified, so a move could empty it before requiredNames reads it. The other calls
        // that pair a map with requiredNames copy for the same reason.
        return objectSchema(members, requiredNames(members));
    }();
    return schema;
}

// Extends a copy of the Usage item schema, so a member added there reaches alerts too and the
// shared schema stays unchanged. The Account is named in each alert because alerts from several
// Accounts stand in one flat list.
const OrderedJson& MCPEndpoint::alertItemSchema() {
    static const OrderedJson schema = [] {
        OrderedJson alert = usageItemSchema();
        alert["properties"]["account_id"] = stringSchema();
        alert["properties"]["account_name"] = stringSchema();
        // The copy's required list is replaced, not appended to, so that the Account members come
        // first: these two and then the nine inherited names, eleven in all.
        OrderedJson required = OrderedJson::array({"account_id", "account_name"});
        for (const auto& name : usageItemSchema()["required"]) required.push_back(name);
        alert["required"] = std::move(required);
        return alert;
    }();
    return schema;
}

// One shape for Deployments and Builds, so that both can stand in a single list; kind tells them
// apart. Only what both have is required. status and source aren't nullable, so an entry without
// one must leave out the key, where members such as branch may also be null.
const OrderedJson& MCPEndpoint::activitySchema() {
    static const OrderedJson schema = objectSchema(
        properties({
            {"kind", enumerated({"deployment", "build"})},
            {"id", stringSchema()},
            {"created_on", dateTime()},
            {"source",
             stringSchema("Deployments: wrangler, dashboard, api, terraform, rollback, or as Cloudflare "
                          "names it.")},
            {"author_email", nullableString()},
            {"message", nullableString()},
            {"status", enumerated(buildStatusEnum(), "Builds.")},
            {"started_on", nullableDateTime()},
            {"stopped_on", nullableDateTime()},
            {"branch", nullableString()},
            {"commit_hash", nullableString()},
            {"commit_message", nullableString()},
            {"author", nullableString()},
        }),
        std::vector<std::string>{"kind", "id", "created_on"});
    return schema;
}

const MCPTool& MCPEndpoint::listAccountsTool() {
    static const MCPTool tool = [] {
        // Kept in a variable because it is used twice, as the properties and as the source of the
        // required names.
        OrderedJson account = properties({
            {"id", stringSchema()},
            {"name", stringSchema()},
            {"user", stringSchema("The email of the User it belongs to, or its User ID.")},
            {"is_current", typed("boolean", "Whether Tolvik currently shows this Account.")},
            {"workers_plan", planSchema()},
            {"plan_source",
             enumerated({"chosen", "assumed", "paid_ended"},
                        "chosen: set by the user; assumed: none set, so Free; paid_ended: Workers "
                        "Paid ended, so Free.")},
            {"needs_reauthorization",
             typed("boolean",
                   "No signed-in User can read it until one re-authorizes in Tolvik; its "
                   "data may be out of date.")},
            {"usage_fetched_at", nullableDateTime()},
        });
        // The list sits under an "accounts" member because MCP's structured tool output is a JSON
        // object, not a bare array. The other list tools wrap theirs in the same way.
        return makeTool(
            "list_accounts", "List Accounts",
            "The Cloudflare Accounts Tolvik monitors, with the User each belongs to, its Workers plan "
            "and whether it's the Account shown in Tolvik. Use an id as account_id in other tools.",
            inputSchema(OrderedJson::object()),
            objectSchema(properties({{"accounts", arrayOf(objectSchema(account, requiredNames(account)))}}),
                         std::vector<std::string>{"accounts"}),
            false);
    }();
    return tool;
}

// All three arguments are optional. That metric needs service is said only in the description:
// {"metric": "writes"} alone satisfies the schema. The result is a list even for a single Account,
// so "all" and one Account are read the same way.
const MCPTool& MCPEndpoint::getUsageTool() {
    static const MCPTool tool = makeTool(
        "get_usage", "Get Usage",
        "Usage of a Cloudflare Account in the current Billing Period: for each Usage, how much is used, its "
        "Quota, "
        "what's left and when it resets. Call it before work that may use many requests, reads, writes or "
        "storage.",
        inputSchema(properties({
            {"account_id", stringSchema("The Account to read, or \"all\" for every Account; the one shown in "
                                        "Tolvik when omitted.")},
            {"service", enumerated(serviceEnum(), "Only this Service's Usage.")},
            {"metric", stringSchema("Only this Usage of the service, e.g. writes. Needs service.")},
        })),
        objectSchema(properties({{"accounts", arrayOf(accountUsageSchema())}}),
                     std::vector<std::string>{"accounts"}),
        false);
    return tool;
}

// Takes no Account, since it covers them all, and returns alertItemSchema entries instead of
// grouping by Account as get_usage does. An empty alerts array is a normal answer, not a failure.
const MCPTool& MCPEndpoint::getUsageAlertsTool() {
    static const MCPTool tool =
        makeTool("get_usage_alerts", "Get Usage Alerts",
                 "Usage near or past its Quota in every Account Tolvik monitors: warning from 80%, exceeded "
                 "from 100%, most "
                 "severe first. These are the Usages Tolvik alerts about: hidden ones and Usage billed "
                 "beyond an included "
                 "allowance aren't listed (get_usage shows those). Empty when nothing needs attention.",
                 inputSchema(OrderedJson::object()),
                 objectSchema(properties({{"alerts", arrayOf(alertItemSchema())}}),
                              std::vector<std::string>{"alerts"}),
                 false);
    return tool;
}

const MCPTool& MCPEndpoint::listWorkersTool() {
    static const MCPTool tool = [] {
        // A Worker without history has null here. The activity branch demands an object, so a
        // value can match only one of the two, as oneOf needs.
        OrderedJson latest = OrderedJson::object();
        latest["oneOf"] = OrderedJson::array({activitySchema(), typed("null")});
        // listWorkers writes these six members by hand, with null for a missing date or activity.
        // A change to either place needs the same change in the other, because requiredNames makes
        // all of them mandatory.
        OrderedJson worker = properties({
            {"name", stringSchema("The Worker's script name.")},
            {"last_activity_at", nullableDateTime()},
            {"latest", std::move(latest)},
            {"has_build_in_progress", typed("boolean")},
            {"muted", typed("boolean", "The Worker or its Account is muted in Tolvik: no notifications.")},
            {"dashboard_url", stringSchema()},
        });
        return makeTool(
            "list_workers", "List Workers",
            "The Workers of an Account, most recently deployed or built first, each with its latest "
            "Deployment or Build and whether a Build is running.",
            inputSchema(properties({{"account_id", accountIDProperty()}})),
            objectSchema(properties({
                             {"account_id", stringSchema()},
                             {"workers", arrayOf(objectSchema(worker, requiredNames(worker)))},
                         }),
                         std::vector<std::string>{"account_id", "workers"}),
            false);
    }();
    return tool;
}

// worker is the one required argument. The three output members match what listDeployments writes,
// and history reuses the activity shape that list_workers gives for latest.
const MCPTool& MCPEndpoint::listDeploymentsTool() {
    static const MCPTool tool =
        makeTool("list_deployments", "List Deployments",
                 "A Worker's latest Deployments and Builds, newest first and mixed, so a release reads in "
                 "order. A Deployment "
                 "made by a Build shows as that Build. At most 10.",
                 inputSchema(properties({{"account_id", accountIDProperty()}, {"worker", workerProperty()}}),
                             std::vector<std::string>{"worker"}),
                 objectSchema(properties({
                                  {"account_id", stringSchema()},
                                  {"worker", stringSchema()},
                                  {"history", arrayOf(activitySchema())},
                              }),
                              std::vector<std::string>{"account_id", "worker", "history"}),
                 false);
    return tool;
}

const MCPTool& MCPEndpoint::getBuildLogTool() {
    static const MCPTool tool = [] {
        // null has to appear both in the type and in the enum below: a value must satisfy both
        // keywords, so leaving it out of either would make a line without a level invalid.
        OrderedJson level = typed(OrderedJson::array({"string", "null"}));
        level["enum"] = OrderedJson::array({"error", "warning", nullptr});
        OrderedJson line = properties({
            {"date", dateTime()},
            {"text", stringSchema("Without terminal colors.")},
            {"level", std::move(level)},
        });
        // Made for reading in steps: the caller passes cursor back until is_complete is true.
        // has_more means there is more to read at once; when it is false and is_complete is too,
        // the Build may still add lines.
        OrderedJson result = properties({
            {"account_id", stringSchema()},
            {"worker", stringSchema()},
            {"build_id", stringSchema()},
            {"build_status", enumerated(buildStatusEnum())},
            {"lines", arrayOf(objectSchema(line, requiredNames(line)))},
            {"cursor", nullableString("Pass it back to read the lines after these.")},
            {"has_more", typed("boolean", "More lines were already there than one call reads.")},
            {"is_complete", typed("boolean", "The Build finished and every line is in.")},
        });
        return makeTool(
            "get_build_log", "Get Build Log",
            "The Build Log of one of a Worker's Builds, e.g. to find why it failed; list_deployments gives "
            "Build "
            "IDs. Reads up to 10 pages at a time: when has_more is true, or the Build is still running, call "
            "again "
            "with cursor to read on. level keeps only error or warning lines, which saves context on long "
            "logs.",
            inputSchema(properties({
                            {"account_id", accountIDProperty()},
                            {"worker", workerProperty()},
                            {"build_id", stringSchema()},
                            {"cursor", stringSchema("Read on after the cursor a previous call returned.")},
                            {"level", enumerated({"error", "warning"},
                                                 "Only lines tagged [error], or [warn]/[warning].")},
                        }),
                        std::vector<std::string>{"worker", "build_id"}),
            objectSchema(result, requiredNames(result)), true);
    }();
    return tool;
}

// The order here is the order of the catalogue. A tool has to be both here and in callTool: listed
// only here, a call to it ends as an unknown tool; handled only there, clients never learn of it.
const std::vector<MCPTool>& MCPEndpoint::tools() {
    static const std::vector<MCPTool> catalogue{listAccountsTool(),    getUsageTool(),
                                                getUsageAlertsTool(),  listWorkersTool(),
                                                listDeploymentsTool(), getBuildLogTool()};
    return catalogue;
}

// The catalogue can't change while the program runs, so its JSON text is made once and reused for
// each tools/list request.
const std::string& MCPEndpoint::toolsListResult() {
    static const std::string text = MCPServer::toolsListResult(tools());
    return text;
}

// Picks the method by exact name. Both parameters are taken by value so that they live in the
// coroutine's frame while get_build_log is suspended; a reference could outlive what it refers to.
Task<CallToolResult> MCPEndpoint::callTool(std::string name, Json arguments) {
    // A call may come without arguments; the methods below then see an empty object and need no
    // case for null.
    if (arguments.is_null()) arguments = Json::object();
    std::optional<MCPToolError> failure;
    try {
        if (name == "list_accounts") co_return listAccounts(arguments);
        if (name == "get_usage") co_return getUsage(arguments);
        if (name == "get_usage_alerts") co_return getUsageAlerts(arguments);
        // Without arguments there is no Account to resolve, so {} goes to the variant for the
        // current Account; {"account_id": "..."} goes to listWorkers.
        if (name == "list_workers")
            co_return arguments.empty() ? listWorkersOfCurrentAccount() : listWorkers(arguments);
        if (name == "list_deployments") co_return listDeployments(arguments);
        // The one tool that suspends. Awaiting inside the try block means that an MCPToolError
        // thrown after a suspension is caught here as well.
        if (name == "get_build_log") co_return co_await getBuildLog(std::move(arguments));
    } catch (const MCPToolError& error) {
        // Copied, because the caught exception doesn't outlive the handler. Other exception types
        // aren't caught and reach the caller.
        failure = error;
    }
    // A tool's own error, such as an unknown Worker, becomes a failed result whose message the
    // client can read and act on. An unknown tool name is a protocol error instead, thrown below;
    // that line is reached only when no name matched.
    if (failure) co_return CallToolResult::failure(failure->message);
    throw MCPError::invalidParams("Unknown tool: " + name);
}

}  // namespace tolvik
