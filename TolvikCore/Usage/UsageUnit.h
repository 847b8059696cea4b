#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tolvik {

class JsonWriter;

// The unit of an item's used amount, quota and price.
enum class UsageUnit { count, bytes, milliseconds, minutes, gigabyteSeconds };

// Stored as a case object: {"count":{}}, {"bytes":{}}, ...
void to_json(nlohmann::json& json, const UsageUnit& unit);
void to_json(nlohmann::ordered_json& json, const UsageUnit& unit);
// The same stored form, written as text.
void writeJson(JsonWriter& out, UsageUnit unit);
void from_json(const nlohmann::json& json, UsageUnit& unit);

}  // namespace tolvik
