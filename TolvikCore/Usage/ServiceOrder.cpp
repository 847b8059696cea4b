/*
 * Converts the service order between its comma-joined text and a list. Parsing completes the list
 * from the catalogue, so a service missing from older text still appears.
 */
#include "TolvikCore/Usage/ServiceOrder.h"

#include <algorithm>

namespace tolvik {

std::vector<UsageService> parseServiceOrder(std::string_view stored) {
    std::vector<UsageService> order;
    std::size_t start = 0;
    // The bound includes the size itself: empty text or a trailing comma leaves start there, where
    // substr still gives an empty piece instead of throwing.
    while (start <= stored.size()) {
        const auto comma = stored.find(',', start);
        const auto piece =
            stored.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (auto service = UsageService::fromRawValue(piece)) order.push_back(*service);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (UsageService service : UsageService::allCases()) {
        if (std::find(order.begin(), order.end(), service) == order.end()) order.push_back(service);
    }
    return order;
}

std::string formatServiceOrder(const std::vector<UsageService>& order) {
    std::string text;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0) text += ',';
        text += order[i].rawValue();
    }
    return text;
}

}  // namespace tolvik
