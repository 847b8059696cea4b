#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Support/Bytes.h"

// The small, strict HTTP/1.1 subset that the local MCP listener speaks: one
// request per connection, a body only by "content-length" (any transfer coding
// is refused), an optional "100-continue" handshake, and an answer that always
// closes the connection. Pure code: no sockets, no Qt.
namespace tolvik::HTTPWire {

// Buffers above this many bytes are refused with 413; exactly this many are
// still parsed.
inline constexpr std::size_t largestBuffer = 1'000'000;
// A head (its blank line included) above this many bytes, or with more
// header lines than this, is refused with 431 as soon as the bytes so far
// show it, before its end has come. Clients send a few hundred bytes in a
// dozen lines; the bounds keep what any head can cost the listener to that
// of an ordinary head of the same size.
inline constexpr std::size_t largestHead = 64 * 1024;
inline constexpr std::size_t mostHeaderLines = 1'000;
inline constexpr std::string_view urlPrefix = "http://127.0.0.1";
// The interim answer to "expect: 100-continue", sent at most once per connection.
inline constexpr std::string_view continueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

using HeaderField = HTTPHeaderField;

// Request headers in arrival order. Names are kept as sent: two names that
// differ only in letter case are two entries, and a name repeated letter for
// letter is one entry whose values are joined by ", ".
using HeaderTable = std::vector<HeaderField>;

// What the bytes received so far on one connection amount to.
struct Parsed {
    enum class Kind { incomplete, refused, request };

    Kind kind = Kind::incomplete;
    // incomplete: the head is complete, the body still short and the client
    // asked for "100-continue".
    bool expectsContinue = false;
    // refused: 400, 411, 413 or 431, answered with an empty body.
    int status = 0;
    // request: the complete request, for the endpoint (left with the reader
    // by appendKeeping).
    std::optional<HTTPRequest> request;

    static Parsed incomplete(bool expectsContinue) { return {Kind::incomplete, expectsContinue, 0, {}}; }
    static Parsed refused(int status) { return {Kind::refused, false, status, {}}; }
    static Parsed complete(HTTPRequest request) { return {Kind::request, false, 0, std::move(request)}; }

    bool operator==(const Parsed&) const = default;
};

// The header table that header lines as sent make: a name repeated letter
// for letter is one entry whose values are joined by ", " in arrival order.
// Names and values are decoded as UTF-8 here (decodeUTF8Lossy), as the
// lines are read where they lie, undecoded.
HTTPHeaders headerTable(const HTTPHeaderFields& lines);

// The value of the first entry, in the table's (arrival) order, whose name
// lower-cased equals `lowerName`.
std::optional<std::string> headerValue(std::string_view lowerName, const HeaderTable& headers);

// "OK", "Not Found", … for the statuses the listener and the endpoint answer;
// "Error" for any other.
std::string_view reasonPhrase(int status);

// The whole answer as it goes on the wire: status line, the given headers
// (without any "content-length" or "connection" of their own), the real
// "Content-Length", "Connection: close", the blank line and the body. A header
// whose name is not an HTTP token or whose value holds a line break or a NUL
// is left out, so no header text can split the answer.
Bytes responseBytes(int status, const HTTPHeaders& headers, std::string_view body);
// The same answer up to its blank line, for a body of `bodySize` bytes sent
// after it.
Bytes responseHead(int status, const HTTPHeaders& headers, std::size_t bodySize);
// That head added to the end of `out`.
void appendResponseHead(Bytes& out, int status, const HTTPHeaders& headers, std::size_t bodySize);

// A connection's next exchange is much like its last, so the room its
// buffers took is kept, up to `keptCapacity` bytes each (a usual exchange's);
// beyond that it is given back, so every connection, waiting, answered or
// kept for reuse, holds little.
inline constexpr std::size_t keptCapacity = 4 * 1024;
template <typename Room>
void emptyKeepingRoom(Room& room) {
    room.clear();
    if (room.capacity() * sizeof(typename Room::value_type) > keptCapacity) Room().swap(room);
}

// Reads one request from a connection's bytes as they arrive. The end of the
// head is searched for only in bytes not searched before, and the head is
// decoded once; later arrivals only count body bytes. Reading a head takes
// no room for its lines: a request's header table is made only when the
// request is taken whole. The outcome after any
// sequence of appends is the outcome `parse` gives for their concatenation.
class RequestReader {
public:
    // Adds the bytes that just arrived and returns the outcome for everything
    // received so far.
    Parsed append(std::string_view bytes);
    // The same outcome, except that a complete request is kept as read rather
    // than made into an HTTPRequest (`request` stays empty): `completed` shows
    // it, its header lines as sent, and `takeRequest` makes it, its header
    // table included, until the next append.
    Parsed appendKeeping(std::string_view bytes);
    // The view lives as long as the reader is neither changed nor moved.
    std::optional<HTTPRequestView> completed();
    // A request whose head is read while its body is still to come, seen
    // through its head, its body absent; nothing before the head is read or
    // once the request is complete. Its target is made once, for the complete
    // request too. The view lives as `completed`'s does.
    std::optional<HTTPRequestView> awaitingBody();
    HTTPRequest takeRequest();

    // Ready for the next request, its buffers emptied by `emptyKeepingRoom`.
    void reset();

    std::size_t bufferedBytes() const { return buffer_.size(); }
    // Why the head was refused with 431 (which bound it passed); empty
    // otherwise.
    std::string_view headRefusalReason() const { return headRefusalReason_; }
    // Whether more than the request came in, once the outcome was a request.
    bool receivedBeyondRequest() const { return receivedBeyondRequest_; }

    // A request target's URL on this host and its path, percent-decoded.
    struct Target {
        Url url;
        std::string path;
    };

private:
    // The head as read. Its text is the start of the buffer, as sent: its
    // header lines are kept only there, and are read again from there by
    // whoever walks them. Bytes that are no UTF-8 are never a line break, a
    // colon nor a space, so the lines, their names and values lie where they
    // would in the decoded text; only the method and target, and the header
    // table, are decoded.
    struct Head {
        std::string method;
        std::string target;
        // The size of the head's text, and where its header lines start
        // (past its end when there are none).
        std::size_t size = 0;
        std::size_t linesFrom = 0;
        // The sizes of its header lines' names (HTTPHeaderFields::nameSizeBit).
        std::uint64_t nameSizes = 0;
        std::uint64_t contentLength = 0;
        bool expectsContinue = false;

        // `buffer` is the reader's.
        std::string_view text(std::string_view buffer) const { return buffer.substr(0, size); }
    };

    // A complete request as read.
    struct Completed {
        Head head;
        std::shared_ptr<const Target> target;
        std::size_t bodyStart = 0;
    };

    Parsed outcome(bool makesRequest);
    // Where the blank line that ends the head starts, looked for in the
    // bytes not looked at before; npos while it has not come. Counts the
    // head's lines on the way and sets the 431 refusal once the head is over
    // a bound.
    std::size_t scanHead();
    // The target on this host; nothing for a target that makes no URL.
    static std::shared_ptr<const Target> targetOf(std::string_view target);
    // The head parsed, or the refusal it earns.
    static std::pair<std::optional<Head>, int> parseHead(std::string_view head);
    // The header lines of the completed request where they lie now.
    HTTPHeaderFields completedLines() const;

    Bytes buffer_;
    // Where the next search for the blank line resumes, and the header
    // lines found before it.
    std::size_t searchFrom_ = 0;
    std::size_t headerLines_ = 0;
    std::string_view headRefusalReason_;
    std::size_t bodyStart_ = 0;
    std::optional<Head> head_;
    // head_'s target, once awaitingBody made it.
    std::shared_ptr<const Target> headTarget_;
    int headRefusal_ = 0;
    bool receivedBeyondRequest_ = false;
    std::optional<Completed> completed_;
};

// The outcome for a whole buffer: the same as a fresh RequestReader given it in
// one piece. No side effects.
Parsed parse(std::string_view buffer);

// `text` with invalid UTF-8 sequences replaced by U+FFFD (one per maximal
// invalid subpart), as a decoder that never fails reads it.
std::string decodeUTF8Lossy(std::string_view text);

// Strips spaces, tabs and the other Unicode space separators (category Zs) at
// both ends of UTF-8 text.
std::string_view trimSpaces(std::string_view text);

// "content-length" as this subset accepts it: an optional sign and one or more
// ASCII digits, fitting a signed 64-bit integer, not negative ("-0" is 0).
std::optional<std::uint64_t> parseContentLength(std::string_view text);

}  // namespace tolvik::HTTPWire
