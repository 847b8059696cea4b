/*
 * Reads JSON-RPC messages from text and writes the answers to them. A body first goes to a small
 * reader that walks the text once and takes only plain shapes; whatever it declines is read again
 * by the full JSON parser, so declining costs time but loses no message. The plain reader
 * therefore has to give up wherever its result could differ from the parser's. On the way out, a
 * result's finished JSON text is placed between an opening and a closing piece, while errors are
 * built as a small tree and then serialized.
 */
#include "TolvikCore/MCP/JSONRPC.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tolvik {

namespace {

// The integer test holds for signed and unsigned values alike but not for floating-point ones, so
// 7 is an id and 7.0 is not.
bool isValidRequestID(const Json& id) {
    return id.is_string() || id.is_number_integer();
}

// Whether the arrays and objects of `text` nest deeper than `limit`; text that
// is no JSON may give either answer, as it is refused anyway. Brackets inside
// strings do not count.
bool nestsDeeperThan(std::string_view text, int limit) {
    // Only the count of open brackets is kept, not their kinds. With a limit of 64, the 64th open
    // level passes and the 65th ends the scan.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            // A backslash at the very end just moves `i` past the text and ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

// Reads the plain shapes of JSON that JSONRPCMessage::parsePlain takes; false
// for anything else, valid JSON or not.
class PlainReader {
public:
    // Counts the message's own object as level 1. In {"params":{"a":{"b":{}}}} the innermost
    // object is level 4 and is still read; one more level inside it is refused. This also bounds
    // the recursion between `value` and `object`.
    static constexpr int deepest = 4;

    explicit PlainReader(std::string_view text) : text_(text) {}

    bool atEnd() {
        skipSpace();
        return pos_ == text_.size();
    }
    // Consumes `c` only when it comes next. On a mismatch only white space has been passed, so the
    // caller can go on to try another character.
    bool take(char c) {
        skipSpace();
        if (pos_ == text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool peek(char c) {
        skipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    // A string of printable ASCII without escapes, as it stands.
    bool string(std::string_view& out) {
        // The view points into the reader's text, without the quotes. An escape, a control byte or
        // a non-ASCII byte stops the loop before the closing quote and gives false. The position
        // has then moved already, so after a false the whole read has to be abandoned.
        if (!take('"')) return false;
        const auto start = pos_;
        while (pos_ < text_.size() && isPlainStringByte(text_[pos_])) ++pos_;
        if (pos_ == text_.size() || text_[pos_] != '"') return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }
    // `depth`: the levels of objects around the value. With no `out`, the
    // value is only read over, and an object's repeated members go unnoticed.
    bool value(Json* out, int depth) {
        skipSpace();
        if (pos_ == text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') {
            std::string_view text;
            if (!string(text)) return false;
            if (out) *out = std::string(text);
            return true;
        }
        if (c == '{') return object(out, depth + 1);
        if (c == '-' || (c >= '0' && c <= '9')) return integer(out);
        // What follows the word is not looked at here: in "truex" the word is taken, and the
        // caller fails on the "x", where it needs a comma, a brace or the end.
        for (std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(pos_).starts_with(word)) {
                pos_ += word.size();
                if (out) *out = word == "null" ? Json(nullptr) : Json(word == "true");
                return true;
            }
        }
        // An opening square bracket ends up here too, which is how arrays are left to the document
        // reader.
        return false;
    }
    // The text of the value that starts here (after any space), read over.
    bool valueText(std::string_view& out, int depth) {
        skipSpace();
        // The start is taken after the space is skipped, and `value` stops right behind the last
        // byte it reads, so the text has no space around it: from ` {"a": 1} ,` comes `{"a": 1}`.
        const auto start = pos_;
        if (!value(nullptr, depth)) return false;
        out = text_.substr(start, pos_ - start);
        return true;
    }

private:
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // Printable ASCII but the quote and the backslash: what a plain string
    // holds. A table, as every byte of every string is looked up.
    static bool isPlainStringByte(char c) {
        static constexpr auto table = [] {
            std::array<bool, 256> plain{};
            for (int byte = 0x20; byte <= 0x7E; ++byte) plain[byte] = byte != '"' && byte != '\\';
            return plain;
        }();
        return table[static_cast<unsigned char>(c)];
    }
    // At most 18 digits, so it fits either type the document reader picks
    // (unsigned when not negative); no leading zero, fraction or exponent.
    bool integer(Json* out) {
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        const auto start = pos_;
        // A longer run of digits may wrap around in this unsigned sum, which is harmless, as the
        // digit count checked below refuses it. The largest accepted value, eighteen nines, is
        // below the signed 64-bit maximum of about 9.22e18.
        std::uint64_t magnitude = 0;
        while (pos_ < text_.size() && isDigit(text_[pos_]))
            magnitude = magnitude * 10 + (text_[pos_++] - '0');
        const auto digits = pos_ - start;
        if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return false;
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
            return false;
        // "-0" is left to the document reader.
        if (negative && magnitude == 0) return false;
        if (!out) return true;
        // The stored type matters as well as the value: 5 becomes an unsigned number and -5 a
        // signed one, as the document reader would store them, and `jsonRPCResultFrame` picks its
        // conversion by that type.
        if (negative)
            *out = -static_cast<std::int64_t>(magnitude);
        else
            *out = magnitude;
        return true;
    }
    bool object(Json* out, int depth) {
        if (depth > deepest || !take('{')) return false;
        if (out) *out = Json::object();
        if (take('}')) return true;
        do {
            std::string_view name;
            if (!string(name) || !take(':')) return false;
            // `continue` in a do-while jumps to the condition, so the comma is still taken before
            // the next member is read. After a comma another name must follow, which refuses
            // {"a":1,}.
            if (!out) {
                if (!value(nullptr, depth)) return false;
                continue;
            }
            Json member;
            if (!value(&member, depth)) return false;
            // `emplace` does not replace an existing member, so a repeated name shows as false.
            // Such an object goes to the document reader, which settles what the repetition means.
            if (!out->emplace(std::string(name), std::move(member)).second) return false;
        } while (take(','));
        return take('}');
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// The method and params of the result are views into `body`, which must outlive them; the id is a
// value of its own. Members may come in any order, so the kind is decided only after the closing
// brace, by whether an id was seen. A body without a method, such as a response, gives nothing.
std::optional<JSONRPCMessage::Plain> JSONRPCMessage::readPlain(std::string_view body) {
    PlainReader reader(body);
    if (!reader.take('{')) return std::nullopt;
    std::optional<std::string_view> method;
    std::optional<Json> id;
    std::optional<std::string_view> params;
    if (!reader.peek('}')) {
        do {
            std::string_view name;
            if (!reader.string(name) || !reader.take(':')) return std::nullopt;
            if (name == "method") {
                if (method) return std::nullopt;
                std::string_view text;
                if (!reader.peek('"') || !reader.string(text)) return std::nullopt;
                method = text;
            } else if (name == "id") {
                Json member;
                // An id may be any plain value at this point, even an object or null; the check
                // after the loop narrows it to a string or an integer.
                if (id || !reader.value(&member, 1)) return std::nullopt;
                id = std::move(member);
            } else if (name == "params") {
                std::string_view text;
                if (params || !reader.valueText(text, 1)) return std::nullopt;
                params = text;
            } else if (!reader.value(nullptr, 1)) {
                // A repeated member of no meaning here leaves the message as it is.
                return std::nullopt;
            }
        } while (reader.take(','));
    }
    // `atEnd` allows trailing white space but nothing else, so a second value after the object is
    // refused.
    if (!reader.take('}') || !reader.atEnd() || !method) return std::nullopt;
    if (id && !isValidRequestID(*id)) return std::nullopt;

    Plain message;
    message.kind = id ? Kind::request : Kind::notification;
    message.method = *method;
    message.params = params;
    if (id) message.id = std::move(*id);
    return message;
}

// Runs in two passes: `readPlain` checks the whole body first, so params are built only for a body
// that is otherwise acceptable. The message owns its strings and does not depend on `body`
// afterwards.
std::optional<JSONRPCMessage> JSONRPCMessage::parsePlain(std::string_view body) {
    auto plain = readPlain(body);
    if (!plain) return std::nullopt;
    JSONRPCMessage message;
    if (plain->params) {
        // Read again, now built, with its repeated members refused.
        PlainReader reader(*plain->params);
        // The same depth of 1 as in the first pass, so the nesting limit falls at the same level
        // for both.
        if (!reader.value(&message.params, 1) || !reader.atEnd()) return std::nullopt;
    }
    message.kind = plain->kind;
    message.method = std::string(plain->method);
    message.id = std::move(plain->id);
    return message;
}

// `values` needs at least as many places as `names`, all empty on entry, because a filled place
// counts as a repeated member. On false some places may be filled already and are not to be used.
// Members with other names are read over and may repeat.
bool plainMembers(std::string_view object, std::span<const std::string_view> names,
                  std::span<std::optional<std::string_view>> values) {
    PlainReader reader(object);
    if (!reader.take('{')) return false;
    if (!reader.peek('}')) {
        do {
            std::string_view name;
            std::string_view value;
            if (!reader.string(name) || !reader.take(':') || !reader.valueText(value, 1)) return false;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (name != names[i]) continue;
                if (values[i]) return false;
                values[i] = value;
            }
        } while (reader.take(','));
    }
    return reader.take('}') && reader.atEnd();
}

// The constructor is private, so these functions are where a code and its matching prefix are
// joined; `detail` is copied into the message.
MCPError MCPError::parseError(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::parseError, "Parse error: " + std::string(detail));
}
MCPError MCPError::invalidRequest(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::invalidRequest, "Invalid Request: " + std::string(detail));
}
MCPError MCPError::methodNotFound(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::methodNotFound, "Method not found: " + std::string(detail));
}
MCPError MCPError::invalidParams(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::invalidParams, "Invalid params: " + std::string(detail));
}
MCPError MCPError::internalError(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::internalError, "Internal error: " + std::string(detail));
}

std::optional<JSONRPCMessage> JSONRPCMessage::parse(std::string_view body) {
    if (auto message = parsePlain(body)) return message;
    return parseDocument(body);
}

std::optional<JSONRPCMessage> JSONRPCMessage::parseDocument(std::string_view body) {
    // The parser keeps its own stack, but what is done with its value later
    // does not; invalid UTF-8 is a parse error like any other.
    if (nestsDeeperThan(body, maximumNesting) || holdsNULByte(body)) return std::nullopt;
    Json json = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a failed parse gives a discarded value. That is no object either, so
    // this one test covers broken text, arrays and bare values.
    if (!json.is_object()) return std::nullopt;

    JSONRPCMessage message;
    auto method = json.find("method");
    auto id = json.find("id");
    if (method != json.end()) {
        if (!method->is_string()) return std::nullopt;
        message.method = method->get<std::string>();
        auto params = json.find("params");
        // Params of any JSON type are accepted here, arrays included. Moving them out leaves the
        // found `id` iterator valid, as no member is removed.
        if (params != json.end()) message.params = std::move(*params);
        // Only a missing id makes a notification. {"method":"x","id":null} has an id, so it falls
        // through to the check below and is refused.
        if (id == json.end()) {
            message.kind = Kind::notification;
            return message;
        }
        if (!isValidRequestID(*id)) return std::nullopt;
        message.kind = Kind::request;
        message.id = std::move(*id);
        return message;
    }
    // Without a method the message can only be a response. The result or error just has to be
    // present: the message keeps the id but not their contents.
    if (!json.contains("result") && !json.contains("error")) return std::nullopt;
    if (id == json.end() || !(isValidRequestID(*id) || id->is_null())) return std::nullopt;
    message.kind = Kind::response;
    message.id = std::move(*id);
    return message;
}

// For the id 7 the first piece is {"jsonrpc":"2.0","id":7,"result": and the second the closing
// brace. The unsigned test comes first because the integer test is true for unsigned values as
// well, and those above the signed maximum would not survive a signed conversion.
std::pair<std::string, std::string> jsonRPCResultFrame(const Json& id) {
    constexpr std::string_view opening = R"({"jsonrpc":"2.0","id":)";
    constexpr std::string_view closing = R"(,"result":)";
    // An integer id, as nearly every client sends, is written without the
    // serializer: the same digits at a fraction of the cost.
    const std::string idText = id.is_number_unsigned()  ? std::to_string(id.get<std::uint64_t>())
                               : id.is_number_integer() ? std::to_string(id.get<std::int64_t>())
                                                        : serializeJSON(id);
    std::string before;
    before.reserve(opening.size() + idText.size() + closing.size());
    before += opening;
    before += idText;
    before += closing;
    return {std::move(before), "}"};
}

// `result` goes in unchecked, so it must be one complete JSON value; an empty text would make the
// answer invalid JSON.
std::string jsonRPCResultText(const Json& id, std::string_view result) {
    const auto [before, after] = jsonRPCResultFrame(id);
    std::string answer;
    answer.reserve(before.size() + result.size() + after.size());
    answer += before;
    answer += result;
    answer += after;
    return answer;
}

// The id is written as given. A null one stays null, which JSON-RPC uses when the request's id
// could not be read.
OrderedJson jsonRPCError(const Json& id, int code, std::string message) {
    OrderedJson answer = OrderedJson::object();
    answer["jsonrpc"] = "2.0";
    answer["error"] = OrderedJson{{"code", code}, {"message", std::move(message)}};
    answer["id"] = OrderedJson(id);
    return answer;
}

// An indent of -1 puts everything on one line. The replacing handler is named because the
// library's default one throws on invalid UTF-8.
std::string serializeJSON(const OrderedJson& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
}

std::string serializeJSON(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace tolvik
