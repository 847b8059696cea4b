#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The one error of every decoder. `path` locates the value in the document
// ("items[2].plan"; empty for the document itself), `description` says what was
// wrong ("missing", "expected a string, found number"). what() is
// "path: description", or the description alone for the document itself.
struct DecodingError : std::runtime_error {
    std::string path;
    std::string description;
    DecodingError(std::string path, std::string description);
};

// "items" + "[2].plan" -> "items[2].plan"; "a" + "b" -> "a.b"; either side may be empty.
std::string joinDecodingPath(std::string_view outer, std::string_view inner);

// Throws DecodingError(path, "expected an object, found <type>") unless `json` is an object.
void requireObject(const Json& json, std::string_view path);

// Arrays and objects nest at most this deep in a document we read. Real
// answers and stored documents stay below a dozen levels; the limit keeps the
// recursive work on a document (key conversion, copies, comparison, writing)
// far from the end of the stack.
inline constexpr std::size_t maximumJsonDepth = 128;

// What a decode let pass instead of refusing the document: text that was not
// UTF-8 (parseJson with InvalidUTF8::replace) and records left out of their
// lists (LeftOutWhenUnreadable). Filled through CollectDecodingNotes.
struct DecodingNotes {
    // A string held bytes that are not UTF-8, or an escaped half of a UTF-16
    // pair standing alone ("\ud800"); each was read as U+FFFD.
    bool replacedInvalidUTF8 = false;
    // One entry per element left out: where it stood in its list or map and
    // why it could not be read ("[2].createdOn: missing").
    std::vector<std::string> leftOut;
    // The same elements, for those that go on to stand in for them: a record
    // left out is not a record gone, so what it stood for keeps what was
    // last read of it, found by its id where that could be read.
    struct LeftOutRecord {
        // Its index in its list; 0 in a map.
        std::size_t position = 0;
        // A map element's key, or the record's own identifier (LeftOutWhenUnreadable
        // types name it with `idKey`), when it is a string that needed no repair.
        std::optional<std::string> id;
        bool operator==(const LeftOutRecord&) const = default;
    };
    std::vector<LeftOutRecord> leftOutRecords;

    bool empty() const { return !replacedInvalidUTF8 && leftOut.empty(); }
    bool operator==(const DecodingNotes&) const = default;
};

// While it lives, what the decoders on this thread let pass is noted in
// `notes` (the innermost collector counts). Decoders reached through
// from_json take no context of their own; without a collector they let the
// same things pass and say nothing.
class CollectDecodingNotes {
public:
    explicit CollectDecodingNotes(DecodingNotes& notes);
    ~CollectDecodingNotes();
    CollectDecodingNotes(const CollectDecodingNotes&) = delete;
    CollectDecodingNotes& operator=(const CollectDecodingNotes&) = delete;

private:
    DecodingNotes* previous_;
};

// Whether `text` holds a NUL byte. No JSON text does (in a string it must be
// escaped), but the JSON library takes one for the end of its input and
// accepts whatever follows: "[1]\0garbage" would read as [1]. Every reader
// of JSON text refuses such text before it parses.
bool holdsNULByte(std::string_view text);

// Throws DecodingError(key, "held text that is not UTF-8") when `value` holds
// U+FFFD in a document parseJson had to repair (InvalidUTF8::replace, under
// CollectDecodingNotes). For what the engine puts into a request path or
// query (an account id, a script name, a tag): a repaired one names nothing
// Cloudflare knows, so its record is left out instead of being asked for. A
// U+FFFD of its own in such a document is refused too; no identifier of
// Cloudflare's holds one.
void refuseRepairedIdentifier(std::string_view value, std::string_view key);

// Parses a whole document. A syntax error (a NUL byte anywhere included), a
// number beyond a double ("1e999") or nesting deeper than maximumJsonDepth
// throws DecodingError with an empty path and the reason. So does a string holding text that is not UTF-8,
// unless `invalidUTF8` is InvalidUTF8::replace (answers from outside, where
// one odd string must not cost the whole document): then each maximal subpart
// of an ill-formed sequence, and each escaped half of a UTF-16 pair standing
// alone, reads as U+FFFD, and the collecting DecodingNotes say so. Outside
// strings such bytes stay a syntax error.
Json parseJson(std::string_view text, InvalidUTF8 invalidUTF8 = InvalidUTF8::refuse);

// Throws DecodingError("", "nested deeper than <levels> levels") when arrays
// and objects nest deeper than `levels` in `json` (a scalar is level 0, an
// empty array level 1). For values that did not come through parseJson.
void requireDepthAtMost(const Json& json, std::size_t levels);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class T>
struct IsSet : std::false_type {};
template <class U, class C, class A>
struct IsSet<std::set<U, C, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class U, class C, class A>
struct IsStringMap<std::map<std::string, U, C, A>> : std::true_type {};
template <class U, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, U, H, E, A>> : std::true_type {};

[[noreturn]] void throwTypeMismatch(std::string_view expected, const Json& found);
// Notes an element left out of its list or map (see DecodingNotes).
void noteLeftOut(const DecodingError& error, DecodingNotes::LeftOutRecord record);
// The string member `key` of an element that could not be read, unless it
// is absent, no string, or repaired.
std::optional<std::string> readableIdentifier(const Json& element, const char* key);
// `text`, unless refuseRepairedIdentifier refuses it.
std::optional<std::string> unlessRepaired(const std::string& text);
// "[index]". Out of line and without string concatenation: g++ 12 at -O3 warns
// falsely (-Wrestrict) about an inlined "[" + std::to_string(i) + "]".
std::string indexPath(std::size_t index);
// The JSON library's message without its "[json.exception.x.y] " prefix.
std::string describeJsonException(const std::exception& error);

template <class T>
T decodeIntegral(const Json& json) {
    using Limits = std::numeric_limits<T>;
    if (json.is_number_unsigned()) {
        auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(value);
    } else if (json.is_number_integer()) {
        auto value = json.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (value >= static_cast<std::int64_t>(Limits::min()) &&
                value <= static_cast<std::int64_t>(Limits::max()))
                return static_cast<T>(value);
        } else {
            if (value >= 0 && static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(Limits::max()))
                return static_cast<T>(value);
        }
    } else if (json.is_number_float()) {
        // 3.0 is an integer; 3.5, NaN and 1e300 are not.
        double value = json.get<double>();
        if (std::isfinite(value) && std::trunc(value) == value &&
            value >= static_cast<double>(Limits::min()) && value < std::ldexp(1.0, Limits::digits))
            return static_cast<T>(value);
    } else {
        throwTypeMismatch("an integer", json);
    }
    throw DecodingError("", "expected an integer in range, found " + json.dump());
}

}  // namespace detail

// Record types that are left out of a list or map they cannot be read in,
// with a note, instead of failing it whole: the other records of an answer
// are still good. A type opts in with
//     static constexpr bool leftOutWhenUnreadable = true;
// and may name the member that identifies it, so that a left-out element's
// id is noted where it can be read:
//     static constexpr const char* idKey = "id";
template <class T>
concept LeftOutWhenUnreadable = T::leftOutWhenUnreadable;

template <class T>
T decodeValue(const Json& json, std::string_view pathForErrors = "");

namespace detail {

// The element as T, or nothing when it does not decode: it is then noted as
// left out, under `path`, at `position` in its list or under the map key
// `key`. A key is the element's identifier, so one that had to be repaired
// costs the element too.
template <class T>
std::optional<T> decodeOrLeaveOut(const Json& element, std::string_view path, std::size_t position,
                                  const std::string* key) {
    try {
        if (key) refuseRepairedIdentifier(*key, path);
        return decodeValue<T>(element, path);
    } catch (const DecodingError& error) {
        DecodingNotes::LeftOutRecord record{position, std::nullopt};
        if (key) {
            record.id = unlessRepaired(*key);
        } else if constexpr (requires { T::idKey; }) {
            record.id = readableIdentifier(element, T::idKey);
        }
        noteLeftOut(error, std::move(record));
        return std::nullopt;
    }
}

// An element of a list (`key` null) or map: one of a LeftOutWhenUnreadable
// type is added only when it decodes, any other must decode.
template <class T, class Add>
void decodeElement(const Json& element, std::string_view path, std::size_t position, const std::string* key,
                   Add add) {
    if constexpr (LeftOutWhenUnreadable<T>) {
        if (auto value = decodeOrLeaveOut<T>(element, path, position, key)) add(std::move(*value));
    } else {
        add(decodeValue<T>(element, path));
    }
}

}  // namespace detail

// Decodes `json` as T. Primitive types are checked strictly (no number as bool,
// no 2.5 as int); containers decode element by element so an error names the
// element ("[2]", "[\"key\"]" as ".key"), and leave out the elements of a
// LeftOutWhenUnreadable type that do not decode; other types use their
// from_json. Any failure becomes a DecodingError whose path is prefixed with
// pathForErrors.
template <class T>
T decodeValue(const Json& json, std::string_view pathForErrors) {
    try {
        if constexpr (std::is_same_v<T, Json>) {
            return json;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!json.is_boolean()) detail::throwTypeMismatch("a boolean", json);
            return json.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            return detail::decodeIntegral<T>(json);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!json.is_number()) detail::throwTypeMismatch("a number", json);
            return json.get<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!json.is_string()) detail::throwTypeMismatch("a string", json);
            return json.get<std::string>();
        } else if constexpr (detail::IsOptional<T>::value) {
            if (json.is_null()) return T{};
            return T{decodeValue<typename T::value_type>(json)};
        } else if constexpr (detail::IsVector<T>::value || detail::IsSet<T>::value) {
            if (!json.is_array()) detail::throwTypeMismatch("an array", json);
            T result;
            std::size_t index = 0;
            for (const auto& element : json) {
                detail::decodeElement<typename T::value_type>(
                    element, detail::indexPath(index), index, nullptr,
                    [&](typename T::value_type value) { result.insert(result.end(), std::move(value)); });
                ++index;
            }
            return result;
        } else if constexpr (detail::IsStringMap<T>::value) {
            if (!json.is_object()) detail::throwTypeMismatch("an object", json);
            T result;
            // Named, not a structured binding: clang before 16 cannot capture those.
            for (const auto& member : json.items()) {
                const auto& key = member.key();
                detail::decodeElement<typename T::mapped_type>(
                    member.value(), key, 0, &key,
                    [&](typename T::mapped_type value) { result.emplace(key, std::move(value)); });
            }
            return result;
        } else if constexpr (requires(T & value) { from_json(json, value); }) {
            // Our own types are read through their from_json directly: clang
            // refuses json.get<T>() for a class nested in another one (it
            // judges the class not default-constructible while reading the
            // enclosing class and keeps that verdict).
            T value{};
            from_json(json, value);
            return value;
        } else {
            return json.get<T>();
        }
    } catch (const DecodingError& error) {
        if (pathForErrors.empty()) throw;
        throw DecodingError(joinDecodingPath(pathForErrors, error.path), error.description);
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string(pathForErrors), detail::describeJsonException(error));
    }
}

// A member that must be present: absent or null -> DecodingError(key, "missing");
// a wrong type or a failure inside -> DecodingError with the key prefixed.
template <class T>
T requiredMember(const Json& object, std::string_view key) {
    requireObject(object, "");
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) throw DecodingError(std::string(key), "missing");
    return decodeValue<T>(*found, key);
}

// A member that may be absent: absent or null -> nullopt; present with a wrong
// type -> DecodingError (a wrong value is an error, not an absence).
template <class T>
std::optional<T> optionalMember(const Json& object, std::string_view key) {
    requireObject(object, "");
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return std::nullopt;
    return decodeValue<T>(*found, key);
}

// Writes the member only when the value is present (absent members stay absent).
template <class J, class T>
void setOptional(J& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace tolvik
