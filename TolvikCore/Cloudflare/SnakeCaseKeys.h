#pragma once

#include <string>
#include <string_view>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// Cloudflare writes its keys in snake case; our decoders read field names.
// "result_info" -> "resultInfo", "external_script_id" -> "externalScriptId",
// "build_uuid" -> "buildUuid", "success" unchanged. Leading and trailing
// underscores are kept ("_private_key" -> "_privateKey"), empty pieces between
// underscores are dropped. Case mapping is ASCII only.
std::string convertFromSnakeCase(std::string_view key);

// The same rule applied to every object key at every depth, so the decoders of
// the records inside an answer read camelCase names too. When two keys of one
// object convert to the same name, the one that was already in that form wins.
Json convertKeysFromSnakeCase(const Json& json);
// The same for a document nobody needs afterwards (a freshly parsed answer):
// its values are moved into the result instead of copied.
Json convertKeysFromSnakeCase(Json&& json);

}  // namespace tolvik
