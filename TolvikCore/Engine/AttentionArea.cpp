/*
 * Maps AttentionArea to its stored text and back. The JSON functions go through the same two text
 * functions, so a new area needs its text in both of them.
 */
#include "TolvikCore/Engine/AttentionArea.h"

#include <string>

namespace tolvik {

std::string_view rawValue(AttentionArea area) {
    switch (area) {
        case AttentionArea::usage:
            return "usage";
        case AttentionArea::deployments:
            return "deployments";
    }
    // Reached only by a value that is none of the enumerators.
    return "usage";
}

std::optional<AttentionArea> attentionAreaFromRawValue(std::string_view text) {
    if (text == "usage") return AttentionArea::usage;
    if (text == "deployments") return AttentionArea::deployments;
    return std::nullopt;
}

void to_json(Json& json, const AttentionArea& area) {
    json = std::string(rawValue(area));
}

void from_json(const Json& json, AttentionArea& area) {
    auto text = decodeValue<std::string>(json);
    auto read = attentionAreaFromRawValue(text);
    // Thrown before the assignment, so an unknown text leaves area as it was.
    if (!read) throw DecodingError("", "no attention area named \"" + text + "\"");
    area = *read;
}

}  // namespace tolvik
