/*
 * Reads JSON text in place by moving one position forward, with the caller asking for the value it
 * expects next instead of getting a document tree. Containers are opened with beginObject or
 * beginArray, then nextMember or nextElement is called until it returns false, and each entry's
 * value must be read or skipped before the next call. Position, nesting depth, the first-entry
 * flag and the scratch buffer are shared by these calls. Whatever does not fit ends in a thrown
 * Unreadable with nothing rewound, and finish confirms that only whitespace is left.
 */
#include "TolvikCore/Support/JsonReader.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is no hexadecimal digit, so callers must test the sign before
// using the result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the length by range and spreads the bits over the bytes: U+00E9 becomes C3 A9, U+1F600
// becomes F0 9F 98 80. It does not check for surrogates or values above U+10FFFF, so the caller
// must have ruled them out.
void appendUTF8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at text[pos] (a byte of 0x80
// or above), or 0. Overlong forms, UTF-16 surrogates and code points beyond
// U+10FFFF are not well-formed.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) {
    // Past the end this reads as 0, which is outside every range tested below, so a sequence cut
    // off by the end of the text counts as ill-formed.
    auto byte = [&](std::size_t i) -> unsigned {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u;
    };
    auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
    const unsigned lead = byte(0);
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
        // After E0, a second byte below A0 would encode something under U+0800, which fits in two
        // bytes. After ED, one above 9F would give a surrogate: ED A0 80 is U+D800.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
        // The same idea for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F,
        // since F4 8F BF BF is U+10FFFF.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

}  // namespace

void JsonReader::fail() {
    throw Unreadable{};
}

void JsonReader::skipWhitespace() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++pos_;
    }
}

// Peeks: whitespace is consumed but the returned character is not, so callers can choose a branch
// and still scan the value from its first character.
char JsonReader::next() {
    skipWhitespace();
    if (pos_ >= text_.size()) fail();
    return text_[pos_];
}

// Compares without skipping whitespace, so the position must already be on the first letter.
// Letters that trail the literal, as in "nullx", are refused by the nextEntry or finish call that
// follows.
void JsonReader::expectLiteral(std::string_view literal) {
    if (text_.substr(pos_, literal.size()) != literal) fail();
    pos_ += literal.size();
}

// When false, the value is still unread and the caller can go on to read it as its real type.
bool JsonReader::skipNull() {
    if (next() != 'n') return false;
    expectLiteral("null");
    return true;
}

bool JsonReader::readBool() {
    const char c = next();
    if (c == 't') {
        expectLiteral("true");
        return true;
    }
    if (c == 'f') {
        expectLiteral("false");
        return false;
    }
    fail();
}

// The view points into the input when the string has no escapes, otherwise into scratch_, where
// the next escaped string, even a skipped one, overwrites it. Copy the result if it must outlive
// further reading.
std::string_view JsonReader::readString() {
    if (next() != '"') fail();
    return scanString();
}

std::string_view JsonReader::scanString() {
    ++pos_;  // the opening quote
    const std::size_t start = pos_;
    // Plain text is handed out where it stands; only escapes need a copy.
    bool copying = false;
    while (true) {
        if (pos_ >= text_.size()) fail();
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            const std::string_view plain = text_.substr(start, pos_ - start);
            ++pos_;
            return copying ? std::string_view(scratch_) : plain;
        }
        // Control characters must be escaped in JSON; this also refuses a raw NUL byte inside a
        // string.
        if (c < 0x20) fail();
        if (c < 0x80 && c != '\\') {
            if (copying) scratch_ += static_cast<char>(c);
            ++pos_;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(text_, pos_);
            if (length == 0) fail();
            if (copying) scratch_.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        // An escape.
        if (!copying) {
            // The first escape moves the plain text read so far into the buffer, dropping what an
            // earlier string left there; from here on each branch must append too.
            scratch_.assign(text_.substr(start, pos_ - start));
            copying = true;
        }
        if (pos_ + 1 >= text_.size()) fail();
        const char escaped = text_[pos_ + 1];
        pos_ += 2;
        switch (escaped) {
            case '"':
                scratch_ += '"';
                continue;
            case '\\':
                scratch_ += '\\';
                continue;
            case '/':
                scratch_ += '/';
                continue;
            case 'b':
                scratch_ += '\b';
                continue;
            case 'f':
                scratch_ += '\f';
                continue;
            case 'n':
                scratch_ += '\n';
                continue;
            case 'r':
                scratch_ += '\r';
                continue;
            case 't':
                scratch_ += '\t';
                continue;
            case 'u':
                break;
            default:
                fail();
        }
        auto readUnit = [&]() -> std::uint32_t {
            if (pos_ + 4 > text_.size()) fail();
            std::uint32_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int digit = hexValue(text_[pos_ + static_cast<std::size_t>(i)]);
                if (digit < 0) fail();
                unit = unit * 16 + static_cast<std::uint32_t>(digit);
            }
            pos_ += 4;
            return unit;
        };
        std::uint32_t codePoint = readUnit();
        // A low surrogate that comes first has no partner.
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) fail();
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate stands only before a low one.
            if (text_.substr(pos_, 2) != "\\u") fail();
            pos_ += 2;
            const std::uint32_t low = readUnit();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUTF8(scratch_, codePoint);
    }
}

// Checks the JSON number grammar and returns the matched text. `integral` turns false on a
// fraction or exponent, whatever the value, so 3.0 is not integral. After a leading 0 the scan
// stops: in "01" the 1 is left over and fails the next call.
std::string_view JsonReader::scanNumber(bool& integral) {
    const std::size_t start = pos_;
    integral = true;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !isDigit(text_[pos_])) fail();
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integral = false;
        ++pos_;
        if (pos_ >= text_.size() || !isDigit(text_[pos_])) fail();
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integral = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !isDigit(text_[pos_])) fail();
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    // A number read as exactly as the general parser reads it: anything that
    // is out of a double's range (either way) is left to that parser, which
    // refuses an overflow and takes an underflow as 0.
    if (!integral || number.size() > 18) {
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size()) fail();
    }
    return number;
}

int JsonReader::readInt() {
    const char c = next();
    if (c != '-' && !isDigit(c)) fail();
    bool integral = false;
    const std::string_view number = scanNumber(integral);
    // Stricter than decodeIntegral, which accepts 3.0 as 3; here 3.0 and 1e2 both fail.
    if (!integral) fail();
    long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) fail();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) fail();
    return static_cast<int>(value);
}

// Depth 128 is still accepted and 129 fails, the same limit parseJson applies. It also bounds the
// recursion in skipValue.
void JsonReader::enter() {
    if (++depth_ > maximumJsonDepth) fail();
    ++pos_;
    first_ = true;
}

void JsonReader::beginObject() {
    if (next() != '{') fail();
    enter();
}

bool JsonReader::nextEntry(char closing) {
    const char c = next();
    if (c == closing) {
        ++pos_;
        --depth_;
        // One flag serves all levels: the container just closed was itself an entry of its parent,
        // so the parent's next entry needs a comma.
        first_ = false;
        return false;
    }
    if (!first_) {
        if (c != ',') fail();
        // A comma before a closing bracket is not noticed here; the entry then read starts with
        // that bracket and fails as a key or value.
        ++pos_;
    }
    first_ = false;
    return true;
}

bool JsonReader::nextMember(std::string_view& key) {
    if (!nextEntry('}')) return false;
    const char c = next();
    if (c != '"') fail();
    key = scanString();
    // Escaped names are rare enough to leave to the general path, which
    // compares them after resolving their escapes (only they are copied).
    if (key.data() == scratch_.data()) fail();
    if (next() != ':') fail();
    ++pos_;
    return true;
}

void JsonReader::beginArray() {
    if (next() != '[') fail();
    enter();
}

bool JsonReader::nextElement() {
    return nextEntry(']');
}

// Skipped values pass the same checks as read ones, so malformed text fails even in members the
// caller ignores.
void JsonReader::skipValue() {
    switch (next()) {
        case '{': {
            beginObject();
            std::string_view key;
            while (nextMember(key)) skipValue();
            return;
        }
        case '[':
            beginArray();
            while (nextElement()) skipValue();
            return;
        case '"':
            scanString();
            return;
        case 't':
            expectLiteral("true");
            return;
        case 'f':
            expectLiteral("false");
            return;
        case 'n':
            expectLiteral("null");
            return;
        default: {
            bool integral = false;
            scanNumber(integral);
            return;
        }
    }
}

void JsonReader::finish() {
    skipWhitespace();
    if (pos_ != text_.size()) fail();
}

}  // namespace tolvik
