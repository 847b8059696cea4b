#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

#include <cctype>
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

Json convertKeysFromSnakeCase(Json&& json) {
    if (json.is_array()) {
        for (auto& element : json) element = convertKeysFromSnakeCase(std::move(element));
        return std::move(json);
    }
    if (!json.is_object()) return std::move(json);

    // Keys in the object's order, so a name already in camelCase ("fooBar")
    // comes before its snake-case twin ("foo_bar") and wins.
    Json converted = Json::object();
    for (auto member = json.begin(); member != json.end(); ++member) {
        const std::string& key = member.key();
        std::string name = convertFromSnakeCase(key);
        if (name != key && converted.contains(name)) continue;
        converted[std::move(name)] = convertKeysFromSnakeCase(std::move(member.value()));
    }
    return converted;
}

}  // namespace tolvik
