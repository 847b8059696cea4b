#include "TolvikCore/HTTPServer/HTTPWire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Support/Url.h"

namespace tolvik::HTTPWire {

namespace {

constexpr std::string_view blankLine = "\r\n\r\n";
constexpr std::string_view lineBreak = "\r\n";
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The size of the Unicode space separator other than the ASCII space whose
// encoding starts at `at`, with `left` bytes from there (U+00A0, U+1680,
// U+2000…U+200A, U+202F, U+205F, U+3000), or 0: read from its bytes at once,
// as a head's value may be padded with a great many of them.
inline std::size_t wideSpaceAt(const unsigned char* at, std::size_t left) {
    if (left < 2) return 0;
    if (at[0] == 0xC2) return at[1] == 0xA0 ? 2 : 0;
    if (left < 3 || at[0] < 0xE1 || at[0] > 0xE3) return 0;
    switch (at[0]) {
        case 0xE1:
            return at[1] == 0x9A && at[2] == 0x80 ? 3 : 0;
        case 0xE2:
            if (at[1] == 0x80) return (at[2] >= 0x80 && at[2] <= 0x8A) || at[2] == 0xAF ? 3 : 0;
            return at[1] == 0x81 && at[2] == 0x9F ? 3 : 0;
        default:
            return at[1] == 0x80 && at[2] == 0x80 ? 3 : 0;
    }
}

// RFC 9110 token characters: what a header name may be made of. A table,
// as every name of every answer is checked.
constexpr auto tokenCharacters = [] {
    std::array<bool, 256> table{};
    for (unsigned char c = '0'; c <= '9'; ++c) table[c] = true;
    for (unsigned char c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool isTokenCharacter(unsigned char c) {
    return tokenCharacters[c];
}

bool isSafeHeaderName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return isTokenCharacter(static_cast<unsigned char>(c));
    });
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Where the first byte above ASCII is, or the size for none; eight bytes at
// a time, as a head is read for it whole.
std::size_t firstWideByte(std::string_view text) {
    constexpr std::uint64_t highBits = 0x8080808080808080;
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (word & highBits) break;
    }
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0x80) == 0) ++i;
    return i;
}

}  // namespace

std::string decodeUTF8Lossy(std::string_view text) {
    // Well-formed stretches, ASCII ones a word at a time, are copied in one
    // piece each; only an ill-formed subpart makes the copy stop.
    std::string result;
    result.reserve(text.size());
    std::size_t copiedTo = 0;
    for (std::size_t i = firstWideByte(text); i < text.size();) {
        const int length = utf8SequenceAt(text.substr(i));
        if (length > 0) {
            i += static_cast<std::size_t>(length);
        } else {
            result.append(text.substr(copiedTo, i - copiedTo));
            result.append(replacementCharacter);
            i += static_cast<std::size_t>(-length);
            copiedTo = i;
        }
        if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) i += firstWideByte(text.substr(i));
    }
    result.append(text.substr(copiedTo));
    return result;
}

std::string_view trimSpaces(std::string_view text) {
    // Every wide space begins with a byte above ASCII and ends with one: an
    // end at an ASCII byte is settled by that byte alone. A wide space's
    // lead byte is never a sequence's continuation, so one found from the end
    // is the one a decoder would read there.
    const auto* first = reinterpret_cast<const unsigned char*>(text.data());
    const auto* last = first + text.size();
    while (first != last) {
        if (*first == ' ' || *first == '\t') {
            ++first;
        } else if (const auto n =
                       *first >= 0x80 ? wideSpaceAt(first, static_cast<std::size_t>(last - first)) : 0) {
            first += n;
        } else {
            break;
        }
    }
    while (first != last) {
        const unsigned char end = last[-1];
        const auto left = static_cast<std::size_t>(last - first);
        if (end == ' ' || end == '\t') {
            --last;
        } else if (end < 0x80) {
            break;
        } else if (left >= 2 && wideSpaceAt(last - 2, 2) == 2) {
            last -= 2;
        } else if (left >= 3 && wideSpaceAt(last - 3, 3) == 3) {
            last -= 3;
        } else {
            break;
        }
    }
    return {reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first)};
}

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before the multiplication could leave 64 bits.
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

namespace {

const std::string_view* findHeader(std::string_view lowerName, const HeaderTable& headers) {
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.name, lowerName)) return &field.value;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> headerValue(std::string_view lowerName, const HeaderTable& headers) {
    if (const auto* value = findHeader(lowerName, headers)) return std::string(*value);
    return std::nullopt;
}

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

void appendResponseHead(Bytes& answer, int status, const HTTPHeaders& headers, std::size_t bodySize) {
    // A server mostly writes the status and headers of the answer before
    // (clients ask the same again and again): their lines are kept, per
    // thread, as servers answer on several.
    thread_local std::optional<int> lastStatus;
    thread_local HTTPHeaders lastHeaders;
    thread_local std::string lastLines;
    if (status != lastStatus || headers != lastHeaders) {
        std::string lines = "HTTP/1.1 ";
        lines += std::to_string(status);
        lines += ' ';
        lines += reasonPhrase(status);
        lines += "\r\n";
        for (const auto& [name, value] : headers) {
            if (equalsIgnoringCase(name, "content-length") || equalsIgnoringCase(name, "connection"))
                continue;
            if (!isSafeHeaderName(name) || !isSafeHeaderValue(value)) continue;
            lines += name;
            lines += ": ";
            lines += value;
            lines += "\r\n";
        }
        // Copied before anything kept changes, so a failed copy leaves the
        // lines and what they were written for in agreement.
        HTTPHeaders key = headers;
        lastLines = std::move(lines);
        lastHeaders = std::move(key);
        lastStatus = status;
    }
    answer += lastLines;
    answer += "Content-Length: ";
    answer += std::to_string(bodySize);
    answer += "\r\nConnection: close\r\n\r\n";
}

Bytes responseHead(int status, const HTTPHeaders& headers, std::size_t bodySize) {
    Bytes answer;
    answer.reserve(128);
    appendResponseHead(answer, status, headers, bodySize);
    return answer;
}

Bytes responseBytes(int status, const HTTPHeaders& headers, std::string_view body) {
    Bytes answer = responseHead(status, headers, body.size());
    answer.append(body);
    return answer;
}

namespace {

constexpr std::string_view joinSeparator = ", ";

// The bytes a space can begin or end with.
constexpr auto spaceEdges = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = true;
    for (std::size_t c = 0x80; c < table.size(); ++c) table[c] = true;
    return table;
}();

// Trimmed without a call for the usual name or value, whose ends are neither
// spaces nor bytes above ASCII.
std::string_view trimmed(std::string_view text) {
    if (text.empty() || !(spaceEdges[static_cast<unsigned char>(text.front())] ||
                          spaceEdges[static_cast<unsigned char>(text.back())]))
        return text;
    return trimSpaces(text);
}

// The first CR from `from` on, or `stop`. Head lines are mostly short, and a
// library search pays a call for each: the next few bytes are looked at one
// by one, the next word at once (a zero byte of the word XOR CRs marks a CR;
// the lowest such mark is exact), and only a longer stretch is left to memchr.
inline const char* nextCR(const char* from, const char* stop) {
    for (const char* near = from + std::min<std::ptrdiff_t>(8, stop - from); from != near; ++from) {
        if (*from == '\r') return from;
    }
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101, highBits = 0x8080808080808080, crs = ones * '\r';
        if (stop - from >= 8) {
            std::uint64_t word;
            std::memcpy(&word, from, sizeof word);
            const std::uint64_t x = word ^ crs;
            if (const std::uint64_t marks = (x - ones) & ~x & highBits)
                return from + std::countr_zero(marks) / 8;
            from += 8;
        }
    }
    const auto* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
    return cr ? cr : stop;
}

// `text` as UTF-8, copied as it is when it is ASCII.
std::string decoded(std::string_view text) {
    return firstWideByte(text) < text.size() ? decodeUTF8Lossy(text) : std::string(text);
}

// A head's header lines one after another, each as its name and value,
// trimmed.
class HeaderLines {
public:
    // The lines of `text` from `at`, which is where a line starts.
    HeaderLines(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    bool atEnd() const { return at_ > text_.size(); }
    // Where the next line starts.
    std::size_t position() const { return at_; }

    // The next line's name and value; nothing for a line without ":". Names
    // are short and walked byte by byte, values with nextCR. Each byte of the
    // head is looked at a constant number of times. The value is left
    // untrimmed when not wanted so: a walk that reads few values need not
    // trim them all.
    std::optional<HTTPHeaderField> next(bool trimsValue = true) {
        const char* const start = text_.data() + at_;
        const char* const stop = text_.data() + text_.size();
        const char* colon = start;
        for (; colon != stop && *colon != ':'; ++colon) {
            if (*colon == '\r' && colon + 1 != stop && colon[1] == '\n') return std::nullopt;
        }
        if (colon == stop) return std::nullopt;
        const char* end = nextCR(colon + 1, stop);
        while (end != stop && !(end + 1 != stop && end[1] == '\n')) end = nextCR(end + 1, stop);
        at_ = static_cast<std::size_t>(end - text_.data()) + lineBreak.size();
        const std::string_view value(colon + 1, static_cast<std::size_t>(end - colon - 1));
        return HTTPHeaderField{trimmed(std::string_view(start, static_cast<std::size_t>(colon - start))),
                               trimsValue ? trimmed(value) : value};
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// HTTPHeaderFields::Next over a head's text whose lines all hold a ":".
std::optional<HTTPHeaderField> nextHeaderLine(const void* text, std::size_t size, std::size_t& cursor) {
    HeaderLines lines(std::string_view(static_cast<const char*>(text), size), cursor);
    if (lines.atEnd()) return std::nullopt;
    auto field = lines.next();
    cursor = lines.position();
    return field;
}

}  // namespace

std::pair<std::optional<RequestReader::Head>, int> RequestReader::parseHead(std::string_view source) {
    Head head;
    head.size = source.size();

    const auto requestLineEnd = std::min(source.find(lineBreak), source.size());
    const auto requestLine = source.substr(0, requestLineEnd);
    std::string_view pieces[3];
    std::size_t pieceCount = 0;
    for (std::size_t pos = 0; pos < requestLine.size();) {
        auto end = std::min(requestLine.find(' ', pos), requestLine.size());
        if (end > pos) {
            if (pieceCount == std::size(pieces)) return {std::nullopt, 400};
            pieces[pieceCount++] = requestLine.substr(pos, end - pos);
        }
        pos = end + 1;
    }
    if (pieceCount != std::size(pieces)) return {std::nullopt, 400};
    head.method = decoded(pieces[0]);
    head.target = decoded(pieces[1]);
    head.linesFrom = requestLineEnd + lineBreak.size();

    // The header table's entry that each of the head's own rules reads is
    // the first line whose name is the rule's in any case, its value joined
    // with those of the later lines of that very name. Only whether there
    // are any is needed: a joined value holds ", ", so it is never a length
    // nor "100-continue". The head is thus read without making its table,
    // which only a request that gets past the quick handlers needs.
    struct Rule {
        std::string_view lowerName;
        std::optional<HTTPHeaderField> first;
        bool joined = false;
    };
    std::array<Rule, 3> rules{
        {{"transfer-encoding", {}, false}, {"content-length", {}, false}, {"expect", {}, false}}};
    for (HeaderLines lines(source, head.linesFrom); !lines.atEnd();) {
        const auto field = lines.next(false);
        if (!field) return {std::nullopt, 400};
        head.nameSizes |= HTTPHeaderFields::nameSizeBit(field->name.size());
        for (auto& rule : rules) {
            if (field->name.size() != rule.lowerName.size()) continue;
            if (!rule.first) {
                if (equalsIgnoringCase(field->name, rule.lowerName))
                    rule.first = HTTPHeaderField{field->name, trimmed(field->value)};
            } else if (field->name == rule.first->name) {
                rule.joined = true;
            }
        }
    }

    const auto& [transferEncoding, lengthText, expect] = rules;
    if (transferEncoding.first) return {std::nullopt, 411};
    auto length = !lengthText.first   ? std::optional<std::uint64_t>(0)
                  : lengthText.joined ? std::nullopt
                                      : parseContentLength(lengthText.first->value);
    if (!length) return {std::nullopt, 400};
    head.contentLength = *length;
    head.expectsContinue =
        expect.first && !expect.joined && equalsIgnoringCase(expect.first->value, "100-continue");
    return {std::move(head), 0};
}

// Nearly every request of a client names the same target: the last one's is
// kept (per thread, as readers are used on several), so the usual request's
// URL is neither written out nor checked again.
std::shared_ptr<const RequestReader::Target> RequestReader::targetOf(std::string_view target) {
    thread_local std::string lastTarget;
    thread_local std::shared_ptr<const Target> last;
    if (last && target == lastTarget) return last;
    std::string urlText;
    urlText.reserve(urlPrefix.size() + target.size() + 1);
    urlText += urlPrefix;
    urlText += target.starts_with('/') ? target : std::string_view("/");
    auto url = Url::parse(urlText);
    if (!url) return nullptr;
    auto path = url->path();
    lastTarget = target;
    last = std::make_shared<const Target>(Target{std::move(*url), std::move(path)});
    return last;
}

void RequestReader::reset() {
    emptyKeepingRoom(buffer_);
    searchFrom_ = 0;
    headerLines_ = 0;
    headRefusalReason_ = {};
    bodyStart_ = 0;
    head_.reset();
    headTarget_.reset();
    headRefusal_ = 0;
    receivedBeyondRequest_ = false;
    completed_.reset();
}

Parsed RequestReader::append(std::string_view bytes) {
    completed_.reset();
    buffer_.append(bytes);
    return outcome(true);
}

Parsed RequestReader::appendKeeping(std::string_view bytes) {
    completed_.reset();
    buffer_.append(bytes);
    return outcome(false);
}

HTTPHeaderFields RequestReader::completedLines() const {
    const auto text = completed_->head.text(buffer_);
    return HTTPHeaderFields(text.data(), text.size(), completed_->head.linesFrom, &nextHeaderLine,
                            completed_->head.nameSizes);
}

std::optional<HTTPRequestView> RequestReader::completed() {
    if (!completed_) return std::nullopt;
    const auto& head = completed_->head;
    std::optional<std::string_view> body;
    if (head.contentLength > 0)
        body = std::string_view(buffer_).substr(completed_->bodyStart,
                                                static_cast<std::size_t>(head.contentLength));
    const auto& target = *completed_->target;
    return HTTPRequestView{head.method, target.url, target.path, completedLines(), body};
}

std::optional<HTTPRequestView> RequestReader::awaitingBody() {
    if (!head_) return std::nullopt;
    if (!headTarget_) headTarget_ = targetOf(head_->target);
    if (!headTarget_) return std::nullopt;
    const auto text = head_->text(buffer_);
    return HTTPRequestView{
        head_->method, headTarget_->url, headTarget_->path,
        HTTPHeaderFields(text.data(), text.size(), head_->linesFrom, &nextHeaderLine, head_->nameSizes),
        std::nullopt};
}

HTTPHeaders headerTable(const HTTPHeaderFields& lines) {
    // A name that comes again has its value appended in place, so however
    // often it comes its values are copied about twice.
    HTTPHeaders table;
    for (const auto& [name, value] : lines) {
        auto [entry, added] = table.try_emplace(decoded(name));
        if (!added) entry->second += joinSeparator;
        if (firstWideByte(value) < value.size()) {
            entry->second += decodeUTF8Lossy(value);
        } else {
            entry->second += value;
        }
    }
    return table;
}

HTTPRequest RequestReader::takeRequest() {
    auto headers = headerTable(completedLines());
    auto& [head, target, bodyStart] = *completed_;
    std::optional<Bytes> body;
    if (head.contentLength > 0)
        body = buffer_.substr(bodyStart, static_cast<std::size_t>(head.contentLength));
    HTTPRequest request(std::move(head.method), target->url, std::move(headers), std::move(body));
    completed_.reset();
    return request;
}

Parsed RequestReader::outcome(bool makesRequest) {
    if (buffer_.size() > largestBuffer) return Parsed::refused(413);
    if (!head_ && headRefusal_ == 0) {
        auto end = scanHead();
        if (headRefusal_ != 0) return Parsed::refused(headRefusal_);
        if (end == std::string_view::npos) return Parsed::incomplete(false);
        bodyStart_ = end + blankLine.size();
        auto [head, refusal] = parseHead(std::string_view(buffer_).substr(0, end));
        head_ = std::move(head);
        headRefusal_ = refusal;
    }
    if (headRefusal_ != 0) return Parsed::refused(headRefusal_);

    // Compared as counts, never as bodyStart + length, which could wrap.
    std::uint64_t available = buffer_.size() - bodyStart_;
    if (available < head_->contentLength) return Parsed::incomplete(head_->expectsContinue);

    auto target = headTarget_ ? std::move(headTarget_) : targetOf(head_->target);
    headTarget_.reset();
    if (!target) return Parsed::refused(400);

    receivedBeyondRequest_ = available > head_->contentLength;
    // The head is handed over rather than copied; bytes appended after this
    // read it again from the buffer, to the same outcome.
    completed_ = Completed{std::move(*head_), std::move(target), bodyStart_};
    head_.reset();
    searchFrom_ = 0;
    headerLines_ = 0;
    if (!makesRequest) return Parsed{Parsed::Kind::request, false, 0, std::nullopt};
    return Parsed::complete(takeRequest());
}

static_assert(largestHead == 65'536 && mostHeaderLines == 1'000, "the refusal reasons name the bounds");

std::size_t RequestReader::scanHead() {
    const std::size_t size = buffer_.size();
    if (size == 0) return std::string_view::npos;
    const char* const data = buffer_.data();
    // A CR needs the byte after it to be a line's end.
    const char* const stop = data + size - 1;
    std::size_t end = std::string_view::npos;
    // Where the blank line can start at the earliest, once every line end
    // before is known for what it is.
    std::size_t next = data[size - 1] == '\r' ? size - 1 : size;
    for (const char* cr = nextCR(data + std::min(searchFrom_, size - 1), stop); cr != stop;
         cr = nextCR(cr + 1, stop)) {
        if (cr[1] != '\n') continue;
        const auto at = static_cast<std::size_t>(cr - data);
        // Whether this line end starts the blank line is told by bytes still
        // to come: looked at again then.
        if (size - at < blankLine.size()) {
            next = at;
            break;
        }
        if (cr[2] == '\r' && cr[3] == '\n') {
            end = at;
            break;
        }
        if (++headerLines_ > mostHeaderLines) {
            headRefusal_ = 431;
            headRefusalReason_ = "more than 1,000 header lines";
            return std::string_view::npos;
        }
    }
    searchFrom_ = end == std::string_view::npos ? next : end;
    // The head ends no earlier than its blank line could.
    if (searchFrom_ + blankLine.size() > largestHead) {
        headRefusal_ = 431;
        headRefusalReason_ = "a head over 65,536 bytes";
        return std::string_view::npos;
    }
    return end;
}

Parsed parse(std::string_view buffer) {
    RequestReader reader;
    return reader.append(buffer);
}

}  // namespace tolvik::HTTPWire
