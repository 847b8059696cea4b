/*
 * Converts the services' display order between stored text and a vector, and reorders such a
 * vector when one service is dragged onto another; the functions share no state and work on values
 * alone.
 */
#include "Tolvik/Display/ServiceOrder.h"

#include <algorithm>

namespace tolvik {

std::vector<UsageService> parseServiceOrder(std::string_view text) {
    std::vector<UsageService> order;
    std::size_t start = 0;
    // With <= an empty text, or one ending in a comma, gets a last pass that finds no name and
    // breaks.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) {
            if (auto service = UsageService::fromRawValue(text.substr(start, end - start)))
                order.push_back(*service);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (UsageService service : UsageService::allCases())
        if (std::find(order.begin(), order.end(), service) == order.end()) order.push_back(service);
    return order;
}

std::string formatServiceOrder(const std::vector<UsageService>& order) {
    std::string text;
    for (UsageService service : order) {
        if (!text.empty()) text += ',';
        text += service.rawValue();
    }
    return text;
}

std::vector<UsageService> movingService(std::vector<UsageService> order, UsageService dragged,
                                        UsageService target) {
    if (dragged == target) return order;
    const auto from = std::find(order.begin(), order.end(), dragged);
    const auto to = std::find(order.begin(), order.end(), target);
    if (from == order.end() || to == order.end()) return order;
    // Moving A onto C in A,B,C rotates left to B,C,A; moving C onto A rotates right to C,A,B.
    // Either way the dragged service ends at the target's old index.
    if (from < to)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    return order;
}

}  // namespace tolvik
