#include "TolvikCore/HTTPServer/HTTPWire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>

#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Support/Url.h"

namespace tolvik::HTTPWire {

namespace {

constexpr std::string_view blankLine = "\r\n\r\n";
constexpr std::string_view lineBreak = "\r\n";
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The UTF-8 encodings of the Unicode space separators other than the ASCII
// space (U+00A0, U+1680, U+2000…U+200A, U+202F, U+205F, U+3000).
constexpr std::string_view wideSpaces[] = {
    "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Every wide space begins with a byte above ASCII and ends with one: text
// whose end is an ASCII byte is settled by that byte alone.
std::size_t spaceAtStart(std::string_view text) {
    if (text.empty()) return 0;
    if (text.front() == ' ' || text.front() == '\t') return 1;
    if (static_cast<unsigned char>(text.front()) < 0x80) return 0;
    for (auto space : wideSpaces) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t spaceAtEnd(std::string_view text) {
    if (text.empty()) return 0;
    if (text.back() == ' ' || text.back() == '\t') return 1;
    if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
    for (auto space : wideSpaces) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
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
    // ASCII, as heads nearly always are, is taken over in one piece.
    std::size_t i = firstWideByte(text);
    std::string result;
    result.reserve(text.size());
    result.append(text.substr(0, i));
    while (i < text.size()) {
        int length = utf8SequenceAt(text.substr(i));
        if (length > 0) {
            result.append(text.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        } else {
            result.append(replacementCharacter);
            i += static_cast<std::size_t>(-length);
        }
    }
    return result;
}

std::string_view trimSpaces(std::string_view text) {
    while (auto n = spaceAtStart(text)) text.remove_prefix(n);
    while (auto n = spaceAtEnd(text)) text.remove_suffix(n);
    return text;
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
            if (equalsIgnoringCase(name, "content-length") || equalsIgnoringCase(name, "connection")) continue;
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

// SipHash-1-3 of `bytes` under a key drawn once per process: names a client
// chose cannot be made to land on one place of a table, as they can under a
// hash whose key is known or that has none.
std::uint64_t keyedHash(std::string_view bytes) {
    static const std::array<std::uint64_t, 2> key = [] {
        std::random_device device;
        std::array<std::uint64_t, 2> drawn{};
        for (auto& half : drawn) half = (std::uint64_t(device()) << 32) ^ device();
        return drawn;
    }();
    auto rotate = [](std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
    std::uint64_t v3 = 0x7465646279746573ULL ^ key[1];
    auto round = [&] {
        v0 += v1;
        v1 = rotate(v1, 13) ^ v0;
        v0 = rotate(v0, 32);
        v2 += v3;
        v3 = rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotate(v1, 17) ^ v2;
        v2 = rotate(v2, 32);
    };
    auto take = [&](std::uint64_t word) {
        v3 ^= word;
        round();
        v0 ^= word;
    };
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 8; ++j)
            word |= std::uint64_t(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
        take(word);
    }
    std::uint64_t last = std::uint64_t(bytes.size()) << 56;
    for (std::size_t j = 0; i + j < bytes.size(); ++j)
        last |= std::uint64_t(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
    take(last);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// A head's entries by name, as they are made. A few names are compared one
// by one; beyond that a table keeps each look-up to about one comparison,
// however many names a megabyte of head holds and however they were chosen.
class NameIndex {
public:
    // `nameOf` gives the name of an entry made before.
    template <typename NameOf>
    std::optional<std::uint32_t> find(std::string_view name, const NameOf& nameOf) const {
        if (slots_.empty()) {
            for (std::uint32_t entry = 0; entry < count_; ++entry) {
                if (nameOf(entry) == name) return entry;
            }
            return std::nullopt;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = keyedHash(name) & mask;; slot = (slot + 1) & mask) {
            const auto entry = slots_[slot];
            if (entry == none) return std::nullopt;
            if (nameOf(entry) == name) return entry;
        }
    }

    // Entries are added in order, `entry` being the count before.
    template <typename NameOf>
    void insert(std::uint32_t entry, const NameOf& nameOf) {
        count_ = entry + 1;
        if (count_ <= namesComparedInTurn) return;
        // At most half full, so that a look-up that finds nothing ends soon.
        if (count_ * 2 > slots_.size()) {
            std::vector<std::uint32_t> grown(std::max<std::size_t>(64, slots_.size() * 2), none);
            slots_.swap(grown);
            for (std::uint32_t known = 0; known < entry; ++known) place(known, nameOf);
        }
        place(entry, nameOf);
    }

private:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t namesComparedInTurn = 24;

    template <typename NameOf>
    void place(std::uint32_t entry, const NameOf& nameOf) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = keyedHash(nameOf(entry)) & mask;
        while (slots_[slot] != none) slot = (slot + 1) & mask;
        slots_[slot] = entry;
    }

    std::vector<std::uint32_t> slots_;
    std::uint32_t count_ = 0;
};

}  // namespace

std::string_view RequestReader::Head::textAt(Slice slice, std::string_view buffer) const {
    if (slice.start >= joinedFrom)
        return std::string_view(joined).substr(slice.start - joinedFrom, slice.size);
    return (decoded ? std::string_view(*decoded) : buffer).substr(slice.start, slice.size);
}

std::pair<std::optional<RequestReader::Head>, int> RequestReader::parseHead(std::string_view rawHead,
                                                                            std::vector<Field> room) {
    Head head;
    room.clear();
    head.fields = std::move(room);
    // Heads are nearly always ASCII: read in place then, decoded only when not.
    std::string_view source = rawHead;
    if (firstWideByte(rawHead) < rawHead.size()) {
        head.decoded = decodeUTF8Lossy(rawHead);
        source = *head.decoded;
    }
    auto sliceOf = [&source](std::string_view part) {
        return Slice{static_cast<std::uint32_t>(part.data() - source.data()),
                     static_cast<std::uint32_t>(part.size())};
    };

    std::string_view text = source;
    auto nextLine = [&text] {
        auto end = text.find(lineBreak);
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + lineBreak.size());
        return std::pair{line, end != std::string_view::npos};
    };
    auto [requestLine, more] = nextLine();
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

    head.method = pieces[0];
    head.target = pieces[1];
    // Room for a usual request's headers from the start.
    constexpr std::size_t usualHeaders = 12;
    head.fields.reserve(usualHeaders);
    // Names lie in the source, where joining never moves them.
    auto nameOf = [&](std::uint32_t entry) {
        const auto name = head.fields[entry].name;
        return source.substr(name.start, name.size);
    };
    NameIndex names;
    auto fieldOf =
        [&](std::string_view line) -> std::optional<std::pair<std::string_view, std::string_view>> {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        return std::pair{trimSpaces(line.substr(0, colon)), trimSpaces(line.substr(colon + 1))};
    };

    // The entries the head's own rules read: for each name, the first entry
    // in arrival order that has it in any case, noted as entries are made.
    constexpr std::array<std::string_view, 3> ruleNames{"transfer-encoding", "content-length", "expect"};
    std::array<std::optional<std::size_t>, ruleNames.size()> ruleEntries;
    // Once a name comes again: for each entry, the size of its values
    // joined, and the text from that line on, where every later value lies.
    std::vector<std::uint32_t> joinedSizes;
    std::string_view repeatsFrom;
    while (more) {
        const auto rest = text;
        auto [line, another] = nextLine();
        more = another;
        const auto field = fieldOf(line);
        if (!field) return {std::nullopt, 400};
        const auto [name, value] = *field;
        if (const auto entry = names.find(name, nameOf)) {
            if (joinedSizes.empty()) {
                repeatsFrom = rest;
                joinedSizes.reserve(head.fields.capacity());
                for (const auto& known : head.fields) joinedSizes.push_back(known.value.size);
            }
            joinedSizes[*entry] += static_cast<std::uint32_t>(joinSeparator.size() + value.size());
            continue;
        }
        const auto entry = static_cast<std::uint32_t>(head.fields.size());
        head.fields.push_back({sliceOf(name), sliceOf(value)});
        names.insert(entry, nameOf);
        if (!joinedSizes.empty()) joinedSizes.push_back(static_cast<std::uint32_t>(value.size()));
        for (std::size_t i = 0; i < ruleNames.size(); ++i) {
            if (!ruleEntries[i] && equalsIgnoringCase(name, ruleNames[i])) ruleEntries[i] = entry;
        }
    }

    // The values of each repeated name, joined in arrival order in a place of
    // their own: each value is copied once, however often its name comes.
    head.joinedFrom = static_cast<std::uint32_t>(source.size());
    if (!joinedSizes.empty()) {
        std::size_t total = 0;
        for (std::size_t entry = 0; entry < head.fields.size(); ++entry) {
            if (joinedSizes[entry] != head.fields[entry].value.size) total += joinedSizes[entry];
        }
        head.joined.resize(total);
        // From here on, where the entry's next value goes.
        auto& ends = joinedSizes;
        std::uint32_t at = 0;
        for (std::size_t entry = 0; entry < head.fields.size(); ++entry) {
            auto& value = head.fields[entry].value;
            if (ends[entry] == value.size) continue;
            const auto size = ends[entry];
            std::copy_n(source.data() + value.start, value.size, head.joined.data() + at);
            ends[entry] = at + value.size;
            value = Slice{head.joinedFrom + at, size};
            at += size;
        }
        text = repeatsFrom;
        for (bool again = true; again;) {
            auto [line, another] = nextLine();
            again = another;
            const auto [name, value] = *fieldOf(line);
            const auto entry = *names.find(name, nameOf);
            // The line that made the entry has its value in place already.
            if (head.fields[entry].name.start == sliceOf(name).start) continue;
            auto* end = head.joined.data() + ends[entry];
            end = std::copy(joinSeparator.begin(), joinSeparator.end(), end);
            std::copy(value.begin(), value.end(), end);
            ends[entry] += static_cast<std::uint32_t>(joinSeparator.size() + value.size());
        }
    }

    auto valueOf = [&](const std::optional<std::size_t>& entry) -> std::optional<std::string_view> {
        if (!entry) return std::nullopt;
        return head.textAt(head.fields[*entry].value, source);
    };
    const auto [transferEncoding, lengthText, expect] = ruleEntries;
    if (transferEncoding) return {std::nullopt, 411};
    auto length = lengthText ? parseContentLength(*valueOf(lengthText)) : std::optional<std::uint64_t>(0);
    if (!length) return {std::nullopt, 400};
    head.contentLength = *length;
    const auto expectation = valueOf(expect);
    head.expectsContinue = expectation && equalsIgnoringCase(*expectation, "100-continue");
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
    if (completed_)
        spareFields_ = std::move(completed_->head.fields);
    else if (head_)
        spareFields_ = std::move(head_->fields);
    emptyKeepingRoom(buffer_);
    emptyKeepingRoom(completedFields_);
    emptyKeepingRoom(spareFields_);
    searchFrom_ = 0;
    bodyStart_ = 0;
    head_.reset();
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

const HeaderTable& RequestReader::completedFields() {
    const auto& head = completed_->head;
    completedFields_.clear();
    completedFields_.reserve(head.fields.size());
    for (const auto& [name, value] : head.fields)
        completedFields_.push_back({head.textAt(name, buffer_), head.textAt(value, buffer_)});
    return completedFields_;
}

std::optional<HTTPRequestView> RequestReader::completed() {
    if (!completed_) return std::nullopt;
    const auto& head = completed_->head;
    std::optional<std::string_view> body;
    if (head.contentLength > 0)
        body = std::string_view(buffer_).substr(completed_->bodyStart,
                                                static_cast<std::size_t>(head.contentLength));
    const auto& target = *completed_->target;
    return HTTPRequestView{head.method, target.url, target.path, completedFields(), body};
}

HTTPRequest RequestReader::takeRequest() {
    HTTPHeaders headers;
    for (const auto& [name, value] : completedFields()) headers.emplace(name, value);
    auto& [head, target, bodyStart] = *completed_;
    std::optional<Bytes> body;
    if (head.contentLength > 0)
        body = buffer_.substr(bodyStart, static_cast<std::size_t>(head.contentLength));
    HTTPRequest request(std::move(head.method), target->url, std::move(headers), std::move(body));
    spareFields_ = std::move(head.fields);
    completed_.reset();
    return request;
}

Parsed RequestReader::outcome(bool makesRequest) {
    if (buffer_.size() > largestBuffer) return Parsed::refused(413);
    if (!head_ && headRefusal_ == 0) {
        auto end = std::string_view(buffer_).find(blankLine, searchFrom_);
        if (end == std::string_view::npos) {
            // The blank line may straddle this arrival and the next.
            searchFrom_ =
                buffer_.size() >= blankLine.size() - 1 ? buffer_.size() - (blankLine.size() - 1) : 0;
            return Parsed::incomplete(false);
        }
        bodyStart_ = end + blankLine.size();
        auto [head, refusal] = parseHead(std::string_view(buffer_).substr(0, end), std::move(spareFields_));
        head_ = std::move(head);
        headRefusal_ = refusal;
    }
    if (headRefusal_ != 0) return Parsed::refused(headRefusal_);

    // Compared as counts, never as bodyStart + length, which could wrap.
    std::uint64_t available = buffer_.size() - bodyStart_;
    if (available < head_->contentLength) return Parsed::incomplete(head_->expectsContinue);

    auto target = targetOf(head_->target);
    if (!target) return Parsed::refused(400);

    receivedBeyondRequest_ = available > head_->contentLength;
    // The head is handed over rather than copied; bytes appended after this
    // read it again from the buffer, to the same outcome.
    completed_ = Completed{std::move(*head_), std::move(target), bodyStart_};
    head_.reset();
    searchFrom_ = 0;
    if (!makesRequest) return Parsed{Parsed::Kind::request, false, 0, std::nullopt};
    return Parsed::complete(takeRequest());
}

Parsed parse(std::string_view buffer) {
    RequestReader reader;
    return reader.append(buffer);
}

}  // namespace tolvik::HTTPWire
