// The local listener's request reading and answer writing: the bytes a local
// client sends, however they are split. Any crash, sanitizer report or failed
// check below is a fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TolvikCore/HTTPServer/HTTPWire.h"

using namespace tolvik;
using namespace tolvik::HTTPWire;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks how the rest arrives: in pieces of 1 to 256 bytes.
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const std::string_view buffer(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Parsed whole = parse(buffer);

    // Arriving in pieces never changes an outcome: after each piece the reader
    // agrees with a fresh parse of everything so far.
    RequestReader reader;
    Parsed last = Parsed::incomplete(false);
    for (std::size_t at = 0; at < buffer.size(); at += piece) {
        const auto end = std::min(buffer.size(), at + piece);
        last = reader.append(buffer.substr(at, end - at));
        check(last == parse(buffer.substr(0, end)));
    }
    if (!buffer.empty()) check(last == whole);
    // Reset, with whatever room this input left it, the reader reads as a new one.
    reader.reset();
    check(reader.bufferedBytes() == 0);
    if (!buffer.empty()) check(reader.append(buffer) == whole);

    // Kept as read rather than made at once, the same request shows the same
    // parts and is then made into the same request.
    RequestReader keeping;
    Parsed kept = Parsed::incomplete(false);
    for (std::size_t at = 0; at < buffer.size(); at += piece) {
        const auto end = std::min(buffer.size(), at + piece);
        kept = keeping.appendKeeping(buffer.substr(at, end - at));
    }
    if (!buffer.empty()) {
        check(kept.kind == whole.kind && kept.status == whole.status && !kept.request);
        const auto view = keeping.completed();
        check(view.has_value() == whole.request.has_value());
        if (view) {
            check(view->method == whole.request->method && view->url == whole.request->url &&
                  view->path == whole.request->url.path());
            // The lines as sent make the request's table.
            check(headerTable(view->headers) == whole.request->headers);
            check(view->body.has_value() == whole.request->body.has_value());
            check(!view->body || *view->body == *whole.request->body);
            check(keeping.takeRequest() == *whole.request);
        }
    }

    switch (whole.kind) {
        case Parsed::Kind::incomplete:
            check(buffer.size() <= largestBuffer);
            break;
        case Parsed::Kind::refused:
            check(whole.status == 400 || whole.status == 411 || whole.status == 413 || whole.status == 431);
            break;
        case Parsed::Kind::request: {
            const auto& request = *whole.request;
            check(request.url.string().starts_with(std::string(urlPrefix) + "/"));
            // Only a head within the bounds is read.
            check(buffer.find("\r\n\r\n") + 4 <= largestHead);
            check(!request.body ||
                  (!request.body->empty() && buffer.find(*request.body) != std::string_view::npos));
            // Client bytes go into an answer's headers: they may be dropped but
            // can never end the head early or add a line of their own.
            const std::string body = "body";
            const auto answer = responseBytes(200, request.headers, body);
            const auto headEnd = answer.find("\r\n\r\n");
            check(headEnd != std::string::npos && answer.substr(headEnd + 4) == body);
            const std::string_view head(answer.data(), headEnd);
            std::size_t lines = 1;
            for (std::size_t i = 0; i < head.size(); ++i) {
                if (head[i] == '\n') check(i > 0 && head[i - 1] == '\r');
                if (head[i] == '\r') check(i + 1 < head.size() && head[i + 1] == '\n');
                if (head[i] == '\n') ++lines;
            }
            check(lines <= request.headers.size() + 3);
            break;
        }
    }
    return 0;
}
