#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

// Appends compact JSON text to a string, value by value, without building a
// tree first. The text is exactly what the JSON library's dump() gives for the
// same values (no spaces, its number forms, its escapes, UTF-8 kept as it is),
// so a document written here reads and compares like one dumped from a tree.
//
// The writer does not order members: a caller that must match a dumped
// `Json` object writes its members in ascending byte order of their keys.
// Text that is not valid UTF-8 throws std::invalid_argument, as dump() refuses
// it; what was appended before stays in the string. A writer made to replace
// it writes what dump() with the replacing error handler writes instead.
class JsonWriter final {
public:
    using InvalidUTF8 = tolvik::InvalidUTF8;

    // Appends to whatever `out` holds already.
    explicit JsonWriter(std::string& out, InvalidUTF8 invalidUTF8 = InvalidUTF8::refuse)
        : out_(out), start_(out.size()), invalidUTF8_(invalidUTF8) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next value is this member's.
    void key(std::string_view name);

    void string(std::string_view text);
    // A value written elsewhere as compact JSON text, copied as it stands.
    void raw(std::string_view json);
    // Non-finite numbers are written as null, like the library does.
    void number(double value);
    void integer(std::int64_t value);
    void boolean(bool value);
    void null();
    // An empty object, the stored form's case objects ({"monthly":{}}).
    void caseObject(std::string_view caseName);

private:
    // A comma before every array element but the first; none after a key.
    char separator() const;
    void beginValue();
    void appendInteger(std::int64_t value);
    // `before`, the quoted text and `after` (each unless NUL) when the text
    // needs no escape; otherwise nothing, and false.
    bool appendIfPlain(char before, std::string_view text, char after);

    std::string& out_;
    std::size_t start_;
    InvalidUTF8 invalidUTF8_;
    bool afterKey_ = false;
};

}  // namespace tolvik
