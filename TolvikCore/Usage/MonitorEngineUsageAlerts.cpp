#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/LocaleFormat.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/ShownText.h"
#include "TolvikCore/Usage/Calendar.h"
#include "TolvikCore/Usage/MonitorEngineUsageAlerts.h"

namespace tolvik {

namespace {

constexpr std::array<double, 2> alertThresholds{UsageItem::warningFraction, UsageItem::exceededFraction};
constexpr std::string_view storageMetric = "storage";

// An item billed beyond its quota is an allowance, not a limit: nothing to warn of.
std::vector<double> thresholdsOf(const UsageItem& item) {
    if (item.isBilledBeyondQuota) return {};
    return {alertThresholds.begin(), alertThresholds.end()};
}

CloudflareError asCloudflareError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudflareError& cloudflare) {
        return cloudflare;
    } catch (const std::exception& other) {
        return CloudflareError::transport(other.what());
    } catch (...) {
        return CloudflareError::transport("unknown error");
    }
}

}  // namespace

void MonitorEngine::recordUsageError(std::exception_ptr error, UsageService service,
                                     const std::string& accountID) {
    CloudflareError recorded = error ? asCloudflareError(error) : CloudflareError::transport("unknown error");
    logError(LogCategory::usage, fmt::format("{} usage for account {} couldn't be read: {}",
                                             service.rawValue(), accountID, recorded.description()));
    mutate(usageErrorsByAccount_, EngineProperty::usageErrorsByAccount,
           [&](auto& errors) { errors[accountID].insert_or_assign(service, recorded); });
    if (recorded.is(CloudflareError::Kind::analyticsRateLimited)) {
        // Keyed by the serving user: every account that user serves shares the
        // exhausted budget.
        const std::string key = requestUser(accountID).value_or(accountID);
        analyticsBackoffUntil.insert_or_assign(key, clock->now() + analyticsPauseSeconds);
    }
}

std::string usageAlertKey(const std::string& accountID, const UsageItem& item, double threshold) {
    // Storage has no period: its mark lasts while the amount stays above the threshold.
    std::string period = item.metric == storageMetric
                             ? std::string("current")
                             : fmt::format("{:.0f}", std::trunc(item.period.start.unixTime()));
    return fmt::format("{}|{}|{}|{:.0f}", accountID, item.id(), period, std::round(threshold * 100));
}

std::vector<std::string> usageAlertKeys(const UsageItem& item, const std::string& accountID) {
    std::vector<std::string> keys;
    const double fraction = item.fraction().value_or(0);
    for (double threshold : thresholdsOf(item)) {
        if (item.metric == storageMetric && threshold > fraction) continue;
        keys.push_back(usageAlertKey(accountID, item, threshold));
    }
    return keys;
}

Task<void> MonitorEngine::notifyUsageThresholds(AccountUsage usage, std::string accountID) {
    const std::string prefix = accountID + "|";
    std::set<std::string> valid;
    for (const auto& item : usage.items) {
        for (auto& key : usageAlertKeys(item, accountID)) valid.insert(std::move(key));
    }
    // A usage the plan counts but this usage lacks was not read this time
    // (its own request failed); it was not reset, so its marks stand.
    std::set<std::string> unread;
    for (UsageService service : UsageService::allCases()) {
        for (const auto& metric : service.usages()) {
            if (metric.availability.includes(usage.plan)) unread.insert(service.usageID(metric.metric));
        }
    }
    for (const auto& item : usage.items) unread.erase(item.id());
    // Marks of a period that has passed (or of an item that is gone from the
    // plan or now billed) are dropped, so the next period can alert again.
    if (std::erase_if(persisted.usageAlertsSent, [&](const std::string& key) {
            if (!key.starts_with(prefix) || valid.contains(key)) return false;
            const std::string_view rest = std::string_view(key).substr(prefix.size());
            return !unread.contains(std::string(rest.substr(0, rest.find('|'))));
        }) > 0)
        persistedChanged();

    // A muted account marks nothing, so an alert still due comes after unmuting.
    if (!isMutedAccount(accountID)) {
        std::string accountName = accountID;
        for (const auto& account : accounts()) {
            if (account.id == accountID) {
                accountName = account.name;
                break;
            }
        }
        std::set<std::string> silent;
        if (auto entry = observeSilently.find(accountID); entry != observeSilently.end())
            silent = entry->second;

        for (std::size_t index = 0; index < usage.items.size(); ++index) {
            const UsageItem item = usage.items[index];
            const std::optional<double> fraction = item.fraction();
            if (!fraction) continue;
            std::vector<double> crossed;
            for (double threshold : thresholdsOf(item)) {
                if (threshold <= *fraction) crossed.push_back(threshold);
            }
            std::optional<double> alert;
            for (double threshold : crossed) {
                if (!persisted.usageAlertsSent.contains(usageAlertKey(accountID, item, threshold)))
                    alert = threshold;
            }
            if (!alert) continue;
            // Lower thresholds crossed at the same time are marked without a notice
            // of their own: only the highest is announced.
            for (double threshold : crossed) {
                if (persisted.usageAlertsSent.insert(usageAlertKey(accountID, item, threshold)).second)
                    persistedChanged();
            }
            if (isHidden(item) || silent.contains(item.id())) continue;

            // The threshold (never the measured fraction) as the user's locale
            // writes a percentage, in the title's language.
            constexpr const char* titleText = "%s %s reached %s";
            std::string percent = formatPercent(*alert, languageOf(titleText));
            std::string title = tr(titleText, {std::string(item.service.name()), item.metricName(), percent});
            std::optional<std::string> detail;
            if (*alert >= 1.0) {
                detail = tr("Limit reached");
            } else if (item.metric != storageMetric) {
                detail = item.period.resetDescription(clock->now(), Calendar::current());
            }
            const std::string account = isolatedPiece(accountName);
            std::string body = detail ? account + " · " + *detail : account;
            EngineNotification notification("usage-" + accountID + "-" + item.id(), "usage-" + accountID,
                                            std::move(title), std::move(body),
                                            NotificationTarget::usage(accountID));
            if (persisted.notificationsEnabled) co_await notifications->post(std::move(notification));
        }

        if (auto entry = observeSilently.find(accountID); entry != observeSilently.end()) {
            for (const auto& item : usage.items) entry->second.erase(item.id());
        }
    }
}

}  // namespace tolvik
