#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

namespace tolvik {

// Cloudflare writes its keys in snake case; our decoders read field names.
// "result_info" -> "resultInfo", "external_script_id" -> "externalScriptId",
// "build_uuid" -> "buildUuid", "success" unchanged. Leading and trailing
// underscores are kept ("_private_key" -> "_privateKey"), empty pieces between
// underscores are dropped. Case mapping is ASCII only.
std::string convertFromSnakeCase(std::string_view key);

// The index of the field in `fieldNames` that a member named `key` fills once
// its key is converted, or -1 for a member no field reads. For decoders that
// read straight from the text: no name is allocated for a usual key.
int fieldIndex(std::string_view key, std::initializer_list<std::string_view> fieldNames);

// Reads an object's members straight from the text into the fields named
// (at most 32): read(field) reads the value of a member that is not null,
// other members are skipped. A field twice, or in two spellings, throws
// JsonReader::Unreadable: the general path decides which one counts.
template <class Read>
void readFields(JsonReader& reader, std::initializer_list<std::string_view> fieldNames, Read read) {
    std::uint32_t seen = 0;
    reader.beginObject();
    std::string_view key;
    while (reader.nextMember(key)) {
        const int field = fieldIndex(key, fieldNames);
        if (field < 0) {
            reader.skipValue();
            continue;
        }
        const std::uint32_t bit = 1u << field;
        if (seen & bit) throw JsonReader::Unreadable{};
        seen |= bit;
        if (!reader.skipNull()) read(field);
    }
}

// The same rule applied to every object key at every depth, so the decoders of
// the records inside an answer read camelCase names too. When two keys of one
// object convert to the same name, the one that was already in that form wins.
Json convertKeysFromSnakeCase(const Json& json);
// The same for a document nobody needs afterwards (a freshly parsed answer):
// its values are moved into the result instead of copied.
Json convertKeysFromSnakeCase(Json&& json);

}  // namespace tolvik
