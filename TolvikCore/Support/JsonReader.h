#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvik {

// Reads one JSON text front to back, for decoders that fill their records
// straight from the text instead of building a document first (the answers
// the engine reads again and again).
//
// It only ever takes what parseJson would take and read alike: anything it is
// not sure of — a syntax error, bad UTF-8, nesting deeper than
// maximumJsonDepth, a number it does not read exactly (beyond a double, or an
// integer field written as 3.0), an escaped key, a byte order mark — throws
// JsonReader::Unreadable, and the caller judges the text through parseJson
// and its usual decoders instead. So errors keep their one description, and
// this reader can be strict where the general path is lenient.
//
//   JsonReader reader(text);
//   reader.beginObject();
//   std::string_view key;
//   while (reader.nextMember(key)) {
//       if (key == "id") id = reader.readString(); else reader.skipValue();
//   }
//   reader.finish();
class JsonReader {
public:
    // Not an error of the text as such: "read it the general way".
    struct Unreadable {};

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Whether the next value is null; consumes it if so.
    bool skipNull();
    bool readBool();
    // The string's text; valid until the next call. Its escapes are resolved.
    std::string_view readString();
    // An integer written as one ("12", "-3") that fits an int.
    int readInt();
    // Any value, checked as thoroughly as a read one.
    void skipValue();

    // '{', then nextMember() until it returns false (after the '}'). `key` is
    // the member's name as written (a name with escapes is Unreadable); the
    // member's value must be read or skipped before the next call.
    void beginObject();
    bool nextMember(std::string_view& key);

    // '[', then nextElement() until it returns false (after the ']'); each
    // element must be read or skipped before the next call.
    void beginArray();
    bool nextElement();

    // Nothing but whitespace after the document's value.
    void finish();

private:
    [[noreturn]] static void fail();
    void skipWhitespace();
    char next();  // the next byte after whitespace, not consumed; fails at the end
    void expectLiteral(std::string_view literal);
    std::string_view scanString();
    std::string_view scanNumber(bool& integral);
    void enter();
    // Past the separator before the next entry, or past `closing` (false).
    bool nextEntry(char closing);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    // Whether the container just opened has no member or element yet.
    bool first_ = false;
    std::string scratch_;
};

}  // namespace tolvik
