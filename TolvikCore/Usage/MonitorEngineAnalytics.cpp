#include <algorithm>
#include <cstddef>
#include <exception>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "TolvikCore/Usage/MonitorEngineAnalytics.h"

#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/AnalyticsQueries.h"
#include "TolvikCore/Usage/GraphQLResponse.h"
#include "TolvikCore/Usage/ViewerAccounts.h"
#include "TolvikCore/Usage/WorkersUsageAccount.h"

namespace tolvik {

namespace {

// What a log line says about one attempt. The query name and the account tag
// name the query without its text, which only says what we ask.
struct AttemptLabels {
    std::string queryName;
    std::string account;
    std::string budget;
};

AttemptLabels labelsOf(const std::string& query, const AnalyticsVariables& variables, bool accountBased) {
    static const std::regex namePattern(R"(query\s+(\w+))");
    AttemptLabels labels{"?", "?", accountBased ? "account-based" : "user"};
    std::smatch match;
    if (std::regex_search(query, match, namePattern)) labels.queryName = match[1].str();
    if (auto tag = variables.find("accountTag"); tag != variables.end()) labels.account = tag->second;
    return labels;
}

HTTPRequest graphQLPost(const CloudflareAPI& api, const std::string& query,
                        const AnalyticsVariables& variables, const std::string& accessToken,
                        bool accountBased) {
    Json variablesObject = Json::object();
    for (const auto& [name, value] : variables) variablesObject[name] = value;
    Json body = Json::object();
    body["query"] = query;
    body["variables"] = variablesObject;
    // dump() throws on text that is not UTF-8; nothing is sent then.
    std::string serialized = body.dump();

    HTTPHeaders headers{{"Authorization", "Bearer " + accessToken},
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json"}};
    if (accountBased) headers["X-Rate-Limit-Type"] = "account-based";
    return HTTPRequest("POST", api.baseURL.appendingPath("graphql"), std::move(headers),
                       std::move(serialized));
}

// The analytics API says "budget" in the code of an exhausted budget; older
// answers only say so in the message, in one of the documented wordings of
// that limit ("rate limiter budget depleted", "quota exceeded, please repeat
// your request in the next minute"). "limit reached, please try reduced time
// period" is no such limit: it asks for a smaller query, which the account's
// budget would refuse all the same.
bool isRateLimitError(const GraphQLMessage& error) {
    if (error.extensions && error.extensions->code == "budget") return true;
    const std::string message = toLower(error.message);
    return message.find("rate limit") != std::string::npos ||
           message.find("quota exceeded, please repeat your request in the next minute") != std::string::npos;
}

bool hasRateLimitError(const std::vector<GraphQLMessage>& errors) {
    return std::any_of(errors.begin(), errors.end(), isRateLimitError);
}

std::vector<std::string> messagesOf(const std::vector<GraphQLMessage>& errors) {
    std::vector<std::string> messages;
    for (const auto& error : errors) messages.push_back(error.message);
    return messages;
}

// Judges the errors of an answer whose data cannot be used.
[[noreturn]] void throwAnswerErrors(int status, const std::vector<GraphQLMessage>& errors,
                                    const AttemptLabels& labels) {
    if (hasRateLimitError(errors)) {
        std::vector<std::string> entries;
        for (const auto& error : errors) {
            std::string code = error.extensions && error.extensions->code ? *error.extensions->code : "-";
            entries.push_back("[" + code + "] " + error.message);
        }
        logError(LogCategory::graphql, labels.queryName + " for account " + labels.account +
                                           " was rate limited by the " + labels.budget +
                                           " budget: " + join(entries, " | "));
        throw CloudflareError::analyticsRateLimited();
    }
    throw CloudflareError::api(status, messagesOf(errors));
}

}  // namespace

template <class D>
Task<D> graphQLRequest(CloudflareAPI api, std::string query, AnalyticsVariables variables,
                       std::string accessToken, bool accountBased) {
    HTTPRequest request = graphQLPost(api, query, variables, accessToken, accountBased);
    AttemptLabels labels = labelsOf(query, variables, accountBased);
    logDebug(LogCategory::graphql, labels.queryName + " for account " + labels.account + " against the " +
                                       labels.budget + " budget");

    HTTPResponse response = co_await api.send(std::move(request));
    if (!CloudflareAPI::isSuccessStatus(response.status)) throw CloudflareError::api(response.status);

    // Read as leniently as the REST answers: one odd string or row costs
    // only itself (rows left out are also counted in the data's problem).
    GraphQLResponse<D> answer;
    DecodingNotes notes;
    try {
        CollectDecodingNotes collect(notes);
        answer = decodeValue<GraphQLResponse<D>>(
            convertKeysFromSnakeCase(parseJson(response.body, InvalidUTF8::replace)));
    } catch (const std::exception& error) {
        throw CloudflareError::decoding(error.what());
    }
    api.readingLog->report("graphql " + labels.queryName, notes, LogCategory::graphql);

    const bool hasErrors = answer.errors && !answer.errors->empty();
    if (answer.data && !(hasErrors && hasRateLimitError(*answer.errors))) {
        // Cloudflare answers what it can when part of a query fails (an
        // error for some groups, null where a value should be): the figures
        // it did give are kept, and what went wrong is reported beside them.
        const std::size_t unreadable = answer.data->unreadableRows();
        if (hasErrors) {
            answer.data->problem = CloudflareError::api(response.status, messagesOf(*answer.errors));
        } else if (unreadable > 0) {
            answer.data->problem = CloudflareError::decoding(
                fmt::format("{} part(s) of the answer could not be read and were left out", unreadable));
        }
        co_return std::move(*answer.data);
    }
    if (answer.errors) throwAnswerErrors(response.status, *answer.errors, labels);
    throw CloudflareError::api(response.status);
}

template <class D>
Task<D> analyticsQuery(CloudflareAPI api, std::string query, AnalyticsVariables variables,
                       std::string accessToken) {
    // The user's analytics budget is spent first; only when Cloudflare says it
    // is exhausted does the query draw once on the account's own budget.
    try {
        co_return co_await graphQLRequest<D>(api, query, variables, accessToken, false);
    } catch (const CloudflareError& error) {
        if (!error.is(CloudflareError::Kind::analyticsRateLimited)) throw;
    }
    co_return co_await graphQLRequest<D>(std::move(api), std::move(query), std::move(variables),
                                         std::move(accessToken), true);
}

// The data types of the usage queries.
#define TOLVIK_ANALYTICS_DATA(D)                                                                           \
    template Task<D> graphQLRequest<D>(CloudflareAPI, std::string, AnalyticsVariables, std::string, bool); \
    template Task<D> analyticsQuery<D>(CloudflareAPI, std::string, AnalyticsVariables, std::string);

TOLVIK_ANALYTICS_DATA(ViewerAccounts<WorkersUsageAccount>)
TOLVIK_ANALYTICS_DATA(ViewerAccounts<DurableObjectsGroups>)
TOLVIK_ANALYTICS_DATA(ViewerAccounts<BrowserRunGroups>)
TOLVIK_ANALYTICS_DATA(ViewerAccounts<StreamGroups>)
TOLVIK_ANALYTICS_DATA(ViewerAccounts<OperationsAndStorageGroups>)

#undef TOLVIK_ANALYTICS_DATA

}  // namespace tolvik
