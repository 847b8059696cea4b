#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

#include <cctype>
#include <iterator>
#include <string_view>
#include <utility>

namespace tolvik {

std::string convertFromSnakeCase(std::string_view key) {
    auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    auto last = key.find_last_not_of('_');
    std::string_view core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string_view::npos) return std::string(key);

    std::string result(key.substr(0, first));
    bool firstPiece = true;
    std::size_t start = 0;
    while (start <= core.size()) {
        auto end = core.find('_', start);
        if (end == std::string_view::npos) end = core.size();
        std::string_view piece = core.substr(start, end - start);
        if (!piece.empty()) {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                auto c = static_cast<unsigned char>(piece[i]);
                bool upper = !firstPiece && i == 0;
                result += static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
            }
            firstPiece = false;
        }
        start = end + 1;
    }
    result += key.substr(last + 1);
    return result;
}

Json convertKeysFromSnakeCase(const Json& json) {
    return convertKeysFromSnakeCase(Json(json));
}

namespace {

// convertFromSnakeCase(key) != key: an underscore between other characters.
bool changesUnderConversion(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return false;
    const auto last = key.find_last_not_of('_');
    return key.substr(first, last - first + 1).find('_') != std::string_view::npos;
}

// Renames the members in place: the map's nodes are moved under their new
// keys, so no value is copied or moved and an object without snake-case keys
// costs one scan.
void convertInPlace(Json& json) {
    if (json.is_array()) {
        for (auto& element : json) convertInPlace(element);
        return;
    }
    if (!json.is_object()) return;

    // Keys in the object's order, so a name already in camelCase ("fooBar")
    // comes before its snake-case twin ("foo_bar") and wins, and of two
    // snake-case twins the first one does. A converted name never changes
    // again, so renamed members cannot be mistaken for ones still to rename.
    auto& members = json.get_ref<Json::object_t&>();
    for (auto member = members.begin(); member != members.end();) {
        if (!changesUnderConversion(member->first)) {
            convertInPlace(member->second);
            ++member;
            continue;
        }
        const auto next = std::next(member);
        auto node = members.extract(member);
        member = next;
        node.key() = convertFromSnakeCase(node.key());
        if (members.contains(node.key())) continue;
        const auto placed = members.insert(std::move(node)).position;
        // A member placed ahead is converted when the walk reaches it.
        if (next == members.end() || placed->first < next->first) convertInPlace(placed->second);
    }
}

}  // namespace

Json convertKeysFromSnakeCase(Json&& json) {
    Json converted = std::move(json);
    convertInPlace(converted);
    return converted;
}

}  // namespace tolvik
