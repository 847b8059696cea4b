#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

#include <cctype>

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
    if (json.is_array()) {
        Json converted = Json::array();
        for (const auto& element : json) converted.push_back(convertKeysFromSnakeCase(element));
        return converted;
    }
    if (!json.is_object()) return json;

    Json converted = Json::object();
    for (const auto& [key, value] : json.items()) {
        std::string name = convertFromSnakeCase(key);
        if (converted.contains(name) && name != key) continue;
        converted[name] = convertKeysFromSnakeCase(value);
    }
    return converted;
}

}  // namespace tolvik
