#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

#include <cctype>
#include <iterator>
#include <string_view>
#include <utility>

namespace tolvik {

namespace {

// Writes the conversion of a key whose core (key[first..last], without the
// leading and trailing underscores) holds an underscore, one byte at a time.
template <class Write>
void writeConverted(std::string_view key, std::size_t first, std::size_t last, Write write) {
    for (char c : key.substr(0, first)) write(c);
    bool firstPiece = true;
    bool pieceStart = true;
    for (char c : key.substr(first, last - first + 1)) {
        if (c == '_') {
            pieceStart = true;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        write(static_cast<char>(pieceStart && !firstPiece ? std::toupper(byte) : std::tolower(byte)));
        pieceStart = false;
        firstPiece = false;
    }
    for (char c : key.substr(last + 1)) write(c);
}

}  // namespace

std::string convertFromSnakeCase(std::string_view key) {
    auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    auto last = key.find_last_not_of('_');
    if (key.substr(first, last - first + 1).find('_') == std::string_view::npos) return std::string(key);
    std::string result;
    result.reserve(key.size());
    writeConverted(key, first, last, [&](char c) { result += c; });
    return result;
}

int fieldIndex(std::string_view key, std::initializer_list<std::string_view> fieldNames) {
    // Most keys are matched by their length alone; a snake-case one is
    // converted once, into the stack unless it is unusually long.
    const auto first = key.find_first_not_of('_');
    std::string_view name = key;
    char buffer[64];
    std::string longName;
    if (first != std::string_view::npos) {
        const auto last = key.find_last_not_of('_');
        if (key.substr(first, last - first + 1).find('_') != std::string_view::npos) {
            if (key.size() <= sizeof buffer) {
                std::size_t length = 0;
                writeConverted(key, first, last, [&](char c) { buffer[length++] = c; });
                name = std::string_view(buffer, length);
            } else {
                longName = convertFromSnakeCase(key);
                name = longName;
            }
        }
    }
    int index = 0;
    for (const auto fieldName : fieldNames) {
        if (name == fieldName) return index;
        ++index;
    }
    return -1;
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
