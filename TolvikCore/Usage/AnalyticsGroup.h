#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// One row of an analytics dataset as the usage queries request it. The map
// keys are the dataset's field names as the query asked for them ("requests"
// in sum, "storedBytes" in max, "actionType" in dimensions).
struct AnalyticsGroup {
    std::optional<std::map<std::string, double>> sum;
    std::optional<std::map<std::string, double>> max;
    std::optional<std::map<std::string, std::string>> dimensions;

    // The value of `key` in sum; 0 when sum or the key is missing.
    double sumValue(const std::string& key) const;
    // The dimension `key`, when present.
    std::optional<std::string> dimension(const std::string& key) const;

    bool operator==(const AnalyticsGroup&) const = default;
};

// A map that is present must hold only numbers (sum, max) or only strings
// (dimensions); a null inside one fails the row, since a silently dropped
// value would turn into a wrong amount (see readRows).
void from_json(const Json& json, AnalyticsGroup& group);

// The rows of the list `key` of an account object. The list must be there,
// but Cloudflare answers part of a query when part of it fails: a row that
// does not decode (a null dimension, say) or a list answered with null is left
// out, counted in `unreadable` and noted (see DecodingNotes), so the other rows
// keep their figures.
template <class Row>
std::vector<Row> readRows(const Json& account, std::string_view key, std::size_t& unreadable) {
    requireObject(account, "");
    auto found = account.find(std::string(key));
    if (found == account.end()) throw DecodingError(std::string(key), "missing");
    if (found->is_null()) {
        ++unreadable;
        return {};
    }
    if (!found->is_array()) return decodeValue<std::vector<Row>>(*found, key);  // throws: not a list
    std::vector<Row> rows;
    rows.reserve(found->size());
    std::size_t index = 0;
    for (const auto& element : *found) {
        auto row = detail::decodeOrLeaveOut<Row>(element, joinDecodingPath(key, detail::indexPath(index)),
                                                 index, nullptr);
        ++index;
        if (row) {
            rows.push_back(std::move(*row));
        } else {
            ++unreadable;
        }
    }
    return rows;
}

}  // namespace tolvik
