#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "HeadShapes.h"
#include "TolvikCore/HTTPServer/HTTPWire.h"
#include "qtsupport/QtTestMain.h"

using namespace tolvik;
using namespace tolvik::HTTPWire;
using namespace tolvik::testing;

namespace {

std::string describe(const Parsed& parsed) {
    switch (parsed.kind) {
        case Parsed::Kind::incomplete:
            return parsed.expectsContinue ? "incomplete(expectsContinue)" : "incomplete";
        case Parsed::Kind::refused:
            return "refused " + std::to_string(parsed.status);
        case Parsed::Kind::request: {
            const auto& r = *parsed.request;
            return "request " + r.method + " " + r.url.string() +
                   (r.body ? " body[" + *r.body + "]" : std::string(" no body"));
        }
    }
    return {};
}

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string text(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The header table of a head by the wire rules' own words: the head decoded
// as UTF-8 whole, each line split at its first colon, both sides trimmed of
// spaces and ideographic spaces, and the values of a name that comes again
// appended to its first with ", ".
HTTPHeaders joinedHeaders(std::string_view rawHead) {
    auto trim = [](std::string_view part) {
        constexpr std::string_view ideographicSpace = "\xE3\x80\x80";
        for (bool trimmed = true; trimmed;) {
            trimmed = false;
            for (std::string_view space : {std::string_view(" "), ideographicSpace}) {
                while (part.starts_with(space)) part.remove_prefix(space.size()), trimmed = true;
                while (part.ends_with(space)) part.remove_suffix(space.size()), trimmed = true;
            }
        }
        return part;
    };
    const std::string decoded = decodeUTF8Lossy(rawHead);
    std::string_view head = decoded;
    HTTPHeaders table;
    head.remove_suffix(std::string_view("\r\n\r\n").size());
    head.remove_prefix(head.find("\r\n") + 2);
    for (bool more = true; more;) {
        const auto end = head.find("\r\n");
        more = end != std::string_view::npos;
        const auto line = head.substr(0, end);
        head.remove_prefix(more ? end + 2 : head.size());
        const auto colon = line.find(':');
        const auto [entry, added] =
            table.try_emplace(std::string(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
        if (!added) entry->second.append(", ").append(trim(line.substr(colon + 1)));
    }
    return table;
}

// What a reader holds at most, beyond what was live before, while it reads
// `head` one receive at a time and shows its lines walked as the quick
// handlers walk them; with `table`, also while the request is taken whole
// with its header table.
std::size_t heldWhileRead(const std::string& head, bool table) {
    const auto before = allocations::live();
    allocations::resetPeak();
    {
        RequestReader reader;
        constexpr std::size_t receive = 65'536;
        Parsed outcome;
        for (std::size_t at = 0; at < head.size(); at += receive)
            outcome = reader.appendKeeping(std::string_view(head).substr(at, receive));
        if (outcome.kind != Parsed::Kind::request) return std::numeric_limits<std::size_t>::max();
        std::size_t lines = 0;
        // The view is a value: held here, so the loop does not walk a temporary's fields.
        const auto completed = reader.completed();
        for ([[maybe_unused]] const auto& field : completed->headers) ++lines;
        findHeaders<1>(completed->headers, {"authorization"});
        if (table) {
            const auto request = reader.takeRequest();
            if (request.headers.empty() && lines > 0) return std::numeric_limits<std::size_t>::max();
        }
    }
    return allocations::peak() - before;
}

const std::string twoByteBody = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:47823\r\ncontent-length: 2\r\n\r\n{}";

}  // namespace

class ListenerWireTest : public QObject {
    Q_OBJECT

private slots:
    // The outcome of parsing a whole buffer, for the cases the wire rules single out.
    void parseOutcomes_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("expected");

        auto row = [](const char* name, const std::string& buffer, const char* expected) {
            QTest::newRow(name) << bytes(buffer) << QString::fromUtf8(expected);
        };
        row("post with body", twoByteBody, "request POST http://127.0.0.1/mcp body[{}]");
        row("head not finished", "POST /mcp HTTP/1.1\r\nHost: x\r\n", "incomplete");
        row("bare line feeds never end the head", "GET /mcp HTTP/1.1\nHost: x\n\n", "incomplete");
        row("body still short", "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "incomplete");
        row("runs of spaces in the request line", "POST  /mcp   HTTP/1.1\r\n\r\n",
            "request POST http://127.0.0.1/mcp no body");
        row("leading and trailing spaces", "  POST /mcp HTTP/1.1  \r\n\r\n",
            "request POST http://127.0.0.1/mcp no body");
        row("tab in the request line", "POST\t/mcp HTTP/1.1\r\n\r\n", "refused 400");
        row("two pieces", "POST /mcp\r\n\r\n", "refused 400");
        row("four pieces", "POST /mcp HTTP/1.1 extra\r\n\r\n", "refused 400");
        row("empty head", "\r\n\r\n", "refused 400");
        row("version not examined", "post /mcp banana\r\n\r\n", "request post http://127.0.0.1/mcp no body");
        row("query kept", "GET /mcp?a=1&b=2 HTTP/1.1\r\n\r\n",
            "request GET http://127.0.0.1/mcp?a=1&b=2 no body");
        row("absolute target", "GET http://evil.test:80/x HTTP/1.1\r\n\r\n",
            "request GET http://127.0.0.1/ no body");
        row("asterisk target", "OPTIONS * HTTP/1.1\r\n\r\n", "request OPTIONS http://127.0.0.1/ no body");
        row("target the URL parser rejects", "GET /a%zz HTTP/1.1\r\n\r\n", "refused 400");
        row("non-UTF-8 target", "GET /\xff HTTP/1.1\r\n\r\n", "refused 400");
        row("bad target waits for the body", "POST /a%zz HTTP/1.1\r\nContent-Length: 3\r\n\r\nab",
            "incomplete");
        row("plus sign length", "POST /mcp HTTP/1.1\r\nContent-Length: +2\r\n\r\nab",
            "request POST http://127.0.0.1/mcp body[ab]");
        row("minus zero length", "POST /mcp HTTP/1.1\r\nContent-Length: -0\r\n\r\nab",
            "request POST http://127.0.0.1/mcp no body");
        row("leading zeros", "POST /mcp HTTP/1.1\r\nContent-Length: 002\r\n\r\nab",
            "request POST http://127.0.0.1/mcp body[ab]");
        row("empty length", "POST /mcp HTTP/1.1\r\nContent-Length:\r\n\r\n", "refused 400");
        row("negative length", "POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "refused 400");
        row("sign alone", "POST /mcp HTTP/1.1\r\nContent-Length: +\r\n\r\n", "refused 400");
        row("two numbers", "POST /mcp HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n", "refused 400");
        row("hexadecimal length", "POST /mcp HTTP/1.1\r\nContent-Length: 0x5\r\n\r\n", "refused 400");
        row("two content-length lines",
            "POST /mcp HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", "refused 400");
        row("largest signed 64-bit length waits",
            "POST /mcp HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", "incomplete");
        row("length past 64 bits", "POST /mcp HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
            "refused 400");
        row("length past unsigned 64 bits",
            "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", "refused 400");
        row("length in wide spaces",
            "POST /mcp HTTP/1.1\r\nContent-Length:\xC2\xA0\xE3\x80\x80 2\t\r\n\r\nab",
            "request POST http://127.0.0.1/mcp body[ab]");
        row("transfer-encoding of any value", "POST /mcp HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n",
            "refused 411");
        row("transfer-encoding before a bad length",
            "POST /mcp HTTP/1.1\r\nContent-Length: x\r\ntransfer-encoding: chunked\r\n\r\n", "refused 411");
        row("bad request line before transfer-encoding", "POST\r\nTransfer-Encoding: chunked\r\n\r\n",
            "refused 400");
        row("header line without colon", "GET /mcp HTTP/1.1\r\nHost x\r\n\r\n", "refused 400");
        row("header with empty name", "GET /mcp HTTP/1.1\r\n: value\r\n\r\n",
            "request GET http://127.0.0.1/mcp no body");
        row("no length means no body", "POST /mcp HTTP/1.1\r\n\r\ntrailing bytes",
            "request POST http://127.0.0.1/mcp no body");
        row("bytes after the body ignored",
            "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /second HTTP/1.1\r\n\r\n",
            "request POST http://127.0.0.1/mcp body[ab]");
        row("expect with body short",
            "POST /mcp HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n",
            "incomplete(expectsContinue)");
        row("expect with body complete",
            "POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab",
            "request POST http://127.0.0.1/mcp body[ab]");
        row("other expectation", "POST /mcp HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n",
            "incomplete");
    }

    void parseOutcomes() {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, expected);
        const auto made = parse(text(buffer));
        QCOMPARE(QString::fromStdString(describe(made)), expected);

        // Kept as read, the request shows the very parts the made one has, and
        // is then made into the same request.
        auto readsAsMade = [&](RequestReader& keeping) {
            auto kept = keeping.appendKeeping(text(buffer));
            QCOMPARE(kept.request.has_value(), false);
            kept.request = made.request;
            QVERIFY(kept == made);
            const auto view = keeping.completed();
            QCOMPARE(view.has_value(), made.request.has_value());
            if (!view) return;
            QCOMPARE(std::string(view->method), made.request->method);
            QCOMPARE(view->url, made.request->url);
            QCOMPARE(std::string(view->path), made.request->url.path());
            // The header lines as sent make the request's table.
            QCOMPARE(headerTable(view->headers), made.request->headers);
            QCOMPARE(view->body.has_value(), made.request->body.has_value());
            if (view->body) QCOMPARE(std::string(*view->body), *made.request->body);
            QVERIFY(keeping.takeRequest() == *made.request);
        };
        RequestReader fresh;
        readsAsMade(fresh);
        if (QTest::currentTestFailed()) return;

        // A reader reset after any earlier exchange (its room kept or given
        // back) reads the same.
        std::string manyFields = "POST /other?q=1 HTTP/1.1\r\nExpect: 100-continue\r\n";
        for (int i = 0; i < 40; ++i) manyFields += "X-" + std::to_string(i % 30) + ": value\r\n";
        const std::string largeBody(3 * keptCapacity, 'b');
        const std::string earlier[] = {
            manyFields + "Content-Length: 2\r\n\r\n{}",
            "POST /mcp HTTP/1.1\r\nContent-Length: " + std::to_string(largeBody.size()) + "\r\n\r\n" +
                largeBody,
            "POST /mcp HTTP/1.1\r\nBad line\r\n\r\n",
            "POST /mcp HTTP/1.1\r\nContent-Length: 9\r\n\r\n{",
            manyFields,
            text(buffer),
        };
        for (const auto& before : earlier) {
            for (bool taken : {false, true}) {
                RequestReader reused;
                if (reused.appendKeeping(before).kind == Parsed::Kind::request) {
                    if (taken)
                        reused.takeRequest();
                    else
                        QVERIFY(reused.completed());
                }
                reused.reset();
                QCOMPARE(reused.bufferedBytes(), std::size_t(0));
                QVERIFY(!reused.receivedBeyondRequest());
                readsAsMade(reused);
                if (QTest::currentTestFailed()) return;
            }
        }
    }

    // Every prefix of a request, fed in any split, gives the outcome a fresh
    // parse of that prefix gives: the reader's remembered search position and
    // head never change an answer.
    void splitAtEveryBytePositionParsesTheSame_data() {
        QTest::addColumn<QByteArray>("buffer");
        QTest::newRow("post with body") << bytes(twoByteBody);
        QTest::newRow("expect continue") << bytes(
            "POST /mcp?x=1 HTTP/1.1\r\nExpect: 100-continue\r\nA: 1\r\na: 2\r\nA: 3\r\nContent-Length: "
            "7\r\n\r\n"
            "{\"a\":1}");
        QTest::newRow("refused head")
            << bytes("POST /mcp HTTP/1.1\r\nBad line\r\nContent-Length: 1\r\n\r\nx");
        QTest::newRow("transfer coding")
            << bytes("POST /mcp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
        QTest::newRow("blank line at the very end") << bytes("GET /mcp HTTP/1.1\r\nHost: h\r\n\r\n");
        QTest::newRow("near misses of the blank line")
            << bytes("GET /mcp HTTP/1.1\r\nA: \r\r\n\n\r\nB: b\r\n\r\n");
        QTest::newRow("multi-byte characters")
            << bytes("GET /mcp HTTP/1.1\r\nX: \xE4\xBD\xA0\xE5\xA5\xBD\r\n\r\n");
    }

    void splitAtEveryBytePositionParsesTheSame() {
        QFETCH(QByteArray, buffer);
        const auto whole = text(buffer);
        const auto expected = parse(whole);

        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            RequestReader reader;
            auto first = reader.append(std::string_view(whole).substr(0, cut));
            QCOMPARE(describe(first), describe(parse(whole.substr(0, cut))));
            auto second = reader.append(std::string_view(whole).substr(cut));
            QVERIFY2(second == expected, ("cut at " + std::to_string(cut) + ": " + describe(second)).c_str());

            RequestReader keeping;
            keeping.appendKeeping(std::string_view(whole).substr(0, cut));
            auto kept = keeping.appendKeeping(std::string_view(whole).substr(cut));
            QCOMPARE(kept.kind, expected.kind);
            if (expected.request) QVERIFY(keeping.takeRequest() == *expected.request);
        }

        RequestReader byteByByte;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            auto outcome = byteByByte.append(std::string_view(whole).substr(i, 1));
            auto fresh = parse(whole.substr(0, i + 1));
            QVERIFY2(outcome == fresh,
                     ("after byte " + std::to_string(i) + ": " + describe(outcome)).c_str());
        }
    }

    void headerTableKeepsArrivalOrderAndJoinsRepeats() {
        RequestReader reader;
        auto parsed = reader.append(
            "GET /mcp HTTP/1.1\r\nX-Tag: one\r\nx-tag: other case\r\nX-Tag:  two \r\n"
            "Accept: application/json\r\nX-Tag: three\r\n\r\n");
        QCOMPARE(parsed.kind, Parsed::Kind::request);
        const auto& headers = parsed.request->headers;
        QCOMPARE(headers.size(), std::size_t(3));
        QCOMPARE(headers.at("X-Tag"), std::string("one, two, three"));
        QCOMPARE(headers.at("x-tag"), std::string("other case"));
        QCOMPARE(headers.at("Accept"), std::string("application/json"));

        // The first name met in arrival order decides, whichever sorts first.
        HeaderTable table{{"content-length", "7"}, {"Content-Length", "3"}, {"Other", "x"}};
        QCOMPARE(headerValue("content-length", table), std::optional<std::string>("7"));
        std::swap(table[0], table[1]);
        QCOMPARE(headerValue("content-length", table), std::optional<std::string>("3"));
        QCOMPARE(headerValue("expect", table), std::optional<std::string>());
    }

    // The later name in a different letter case decides nothing: the length is
    // read from the first-arrived spelling, and the other stays a header.
    void lengthFromTheFirstArrivedSpelling() {
        auto parsed = parse("POST /mcp HTTP/1.1\r\ncontent-length: 1\r\nContent-Length: 2\r\n\r\nab");
        QCOMPARE(describe(parsed), std::string("request POST http://127.0.0.1/mcp body[a]"));
    }

    void invalidUTF8InTheHeadIsReplacedNotRefused() {
        auto parsed = parse("GET /mcp HTTP/1.1\r\nX-Name: a\xC3(\xF0\x9F\x98\r\n\r\n");
        QCOMPARE(parsed.kind, Parsed::Kind::request);
        QCOMPARE(parsed.request->headers.at("X-Name"), std::string("a\xEF\xBF\xBD(\xEF\xBF\xBD"));
        QCOMPARE(decodeUTF8Lossy("\xED\xA0\x80"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
        QCOMPARE(decodeUTF8Lossy("\xC0\xAF ok \xE4\xBD\xA0"),
                 std::string("\xEF\xBF\xBD\xEF\xBF\xBD ok \xE4\xBD\xA0"));
        // A lone wide byte anywhere in a long ASCII text, on either side of
        // every eight-byte boundary, is found and replaced.
        const std::string ascii = "abcdefghijklmnopqrstuvwxyz";
        for (std::size_t at = 0; at <= ascii.size(); ++at) {
            const auto text = std::string(ascii).insert(at, "\xFF");
            QCOMPARE(decodeUTF8Lossy(text), std::string(ascii).insert(at, "\xEF\xBF\xBD"));
            const auto head = parse("GET /mcp HTTP/1.1\r\nX-Name: " + text + "\r\n\r\n");
            QCOMPARE(head.request->headers.at("X-Name"), std::string(ascii).insert(at, "\xEF\xBF\xBD"));
        }
    }

    // Every Unicode space separator is trimmed at either end, in runs and
    // mixed; what merely looks like one (a zero-width space, a byte of one
    // cut short, a space's bytes after a lead byte of no sequence) stays.
    void spacesAreTrimmedAndOnlySpaces() {
        const std::vector<std::string> spaces = {
            " ",
            "\t",
            "\xC2\xA0",
            "\xE1\x9A\x80",
            "\xE2\x80\x80",
            "\xE2\x80\x81",
            "\xE2\x80\x82",
            "\xE2\x80\x83",
            "\xE2\x80\x84",
            "\xE2\x80\x85",
            "\xE2\x80\x86",
            "\xE2\x80\x87",
            "\xE2\x80\x88",
            "\xE2\x80\x89",
            "\xE2\x80\x8A",
            "\xE2\x80\xAF",
            "\xE2\x81\x9F",
            "\xE3\x80\x80",
        };
        std::string all;
        for (const auto& space : spaces) {
            QCOMPARE(trimSpaces(space + "x" + space), std::string_view("x"));
            QCOMPARE(trimSpaces(space + space + "x\xC2\xA0y" + space + space),
                     std::string_view("x\xC2\xA0y"));
            all += space;
        }
        QCOMPARE(trimSpaces(all + "v" + all), std::string_view("v"));
        QCOMPARE(trimSpaces(all), std::string_view());
        const std::vector<std::string> notSpaces = {
            "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\xAE", "\xE2\x81\xA0", "\xE3\x80", "\xC2",
            "\xC2\xA1",     "\xE1\x9A\x81", "\xE3\x80\x81", "\xEF\xBF\xBD", "\x80",     "\xA0",
        };
        for (const auto& other : notSpaces) {
            const std::string kept = other + "x" + other;
            QCOMPARE(trimSpaces(" " + kept + " "), std::string_view(kept));
        }
    }

    // A head of exactly the size bound, or of exactly as many header lines as
    // allowed, is read; one byte or one line more is refused with 431 as soon
    // as the bytes so far show it, before the blank line has come. The whole
    // request's bound (a body's) is the buffer's: 413.
    void headAndBufferBounds() {
        const std::string requestLine = "GET /mcp HTTP/1.1\r\n";
        const std::string atSize =
            requestLine + "X: " + std::string(largestHead - requestLine.size() - 7, 'a') + "\r\n\r\n";
        QCOMPARE(atSize.size(), largestHead);
        QCOMPARE(parse(atSize).kind, Parsed::Kind::request);
        auto overSize = atSize;
        overSize.insert(requestLine.size() + 3, "a");
        QCOMPARE(describe(parse(overSize)), std::string("refused 431"));
        // Without a line end yet: refused once no blank line can end the head
        // within the bound.
        const std::string unended = requestLine + "X: " + std::string(largestHead, 'a');
        for (std::size_t size = largestHead - 6; size <= largestHead - 2; ++size) {
            const bool fits = size + 4 <= largestHead;
            QCOMPARE(describe(parse(unended.substr(0, size))),
                     std::string(fits ? "incomplete" : "refused 431"));
            // A CR at the end may start the blank line.
            QCOMPARE(describe(parse(unended.substr(0, size - 1) + "\r")),
                     std::string(size + 3 <= largestHead ? "incomplete" : "refused 431"));
        }

        std::string atLines = requestLine;
        for (std::size_t i = 0; i < mostHeaderLines; ++i) atLines += "h" + std::to_string(i % 50) + ":v\r\n";
        const auto overLines = atLines + "x:\r\n";
        QCOMPARE(parse(atLines + "\r\n").kind, Parsed::Kind::request);
        QCOMPARE(parse(atLines + "\r\n").request->headers.size(), std::size_t(50));
        QCOMPARE(describe(parse(overLines + "\r\n")), std::string("refused 431"));
        QCOMPARE(describe(parse(overLines)), std::string("refused 431"));
        QCOMPARE(describe(parse(atLines)), std::string("incomplete"));
        RequestReader reader;
        QCOMPARE(describe(reader.append(overLines + "y")), std::string("refused 431"));
        QCOMPARE(reader.headRefusalReason(), std::string_view("more than 1,000 header lines"));
        reader.reset();
        QCOMPARE(describe(reader.append(overSize)), std::string("refused 431"));
        QCOMPARE(reader.headRefusalReason(), std::string_view("a head over 65,536 bytes"));
        reader.reset();
        QVERIFY(reader.headRefusalReason().empty());
        QCOMPARE(reader.append(atLines + "\r\n").kind, Parsed::Kind::request);

        QCOMPARE(describe(parse(std::string(largestBuffer + 1, 'a'))), std::string("refused 413"));
        // A large declared body: the interim answer is asked for, and the
        // buffer's growth past the limit is refused.
        reader.reset();
        auto asked =
            reader.append("POST /mcp HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2000000\r\n\r\n");
        QVERIFY(asked == Parsed::incomplete(true));
        std::string chunk(65536, 'b');
        while (reader.bufferedBytes() + chunk.size() <= largestBuffer) {
            QVERIFY(reader.append(chunk) == Parsed::incomplete(true));
        }
        QCOMPARE(describe(reader.append(chunk)), std::string("refused 413"));
    }

    // A client trickling a head one byte at a time, a lone CR every other
    // byte, costs one scan of the buffer, not one per arrival; the lines
    // are counted once each.
    void byteByByteArrivalsDoNotRescan() {
        std::string head = "GET /mcp HTTP/1.1\r\n";
        std::size_t lines = 0;
        while (head.size() + 200 < largestHead) {
            head += "x" + std::to_string(lines++) + ":";
            for (int i = 0; i < 40; ++i) head += "\ry";
            head += "\r\n";
        }
        head += "\r\n";
        RequestReader reader;
        QElapsedTimer timer;
        timer.start();
        Parsed last;
        for (std::size_t i = 0; i < head.size(); ++i) {
            last = reader.append(std::string_view(head).substr(i, 1));
            if (i + 1 < head.size() && last.kind != Parsed::Kind::incomplete) break;
        }
        QCOMPARE(last.kind, Parsed::Kind::request);
        QCOMPARE(last.request->headers.size(), lines);
        QVERIFY2(timer.elapsed() < 30'000, std::to_string(timer.elapsed()).c_str());
    }

    // Whatever shape a head just within both bounds takes (one name over
    // and over, many names over and over, long values, empty values, the
    // token in two spellings, values padded with wide spaces, names of no
    // UTF-8), it is read and its lines walked as the quick handlers walk
    // them while the reader holds no more than for a plain head of the same
    // size: nothing per line or name, and no decoded copy of the head. Made
    // into a request, its header table takes at most twice what a plain
    // head's does. The lines then make the table the wire rules describe.
    void headShapesAreReadWithinAFewTimesTheirSize_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qulonglong>("names");
        QTest::addColumn<bool>("bringsAuthorization");
        QTest::addColumn<QByteArray>("plain");
        const auto shapes = headShapes();
        for (const auto& shape : shapes)
            QTest::newRow(shape.name.c_str()) << bytes(shape.head) << qulonglong(shape.names)
                                              << shape.bringsAuthorization << bytes(shapes.back().head);
    }

    void headShapesAreReadWithinAFewTimesTheirSize() {
        QFETCH(QByteArray, head);
        QFETCH(qulonglong, names);
        QFETCH(bool, bringsAuthorization);
        QFETCH(QByteArray, plain);
        const auto whole = text(head);
        QCOMPARE(whole.size(), largestHead);
        QCOMPARE(text(plain).size(), largestHead);

        const auto plainHeld = heldWhileRead(text(plain), false);
        const auto held = heldWhileRead(whole, false);
        const auto plainWithTable = heldWhileRead(text(plain), true);
        const auto withTable = heldWhileRead(whole, true);
        qInfo(
            "%s: the reader held %.2f times the head's bytes (plain %.2f); with the header table %.2f (plain "
            "%.2f)",
            QTest::currentDataTag(), double(held) / double(whole.size()),
            double(plainHeld) / double(whole.size()), double(withTable) / double(whole.size()),
            double(plainWithTable) / double(whole.size()));
        QVERIFY2(held <= plainHeld + 1024,
                 (std::to_string(held) + " > " + std::to_string(plainHeld)).c_str());
        QVERIFY2(held <= 2 * whole.size(), std::to_string(held).c_str());
        QVERIFY2(withTable <= 2 * plainWithTable,
                 (std::to_string(withTable) + " > 2 × " + std::to_string(plainWithTable)).c_str());

        RequestReader reader;
        QCOMPARE(reader.appendKeeping(whole).kind, Parsed::Kind::request);
        const auto view = reader.completed();
        QVERIFY(view);
        std::size_t lines = 0;
        for ([[maybe_unused]] const auto& field : view->headers) ++lines;
        QCOMPARE(lines, std::size_t(std::count(whole.begin(), whole.end(), '\n') - 2));
        QVERIFY(lines <= mostHeaderLines);
        QCOMPARE(findHeaders<1>(view->headers, {"authorization"}).has_value(), !bringsAuthorization);
        const auto table = headerTable(view->headers);
        QCOMPARE(table.size(), std::size_t(names));
        QVERIFY(table == joinedHeaders(whole));
        QVERIFY(reader.takeRequest().headers == table);
    }

    // Line ends are found however far they lie from where a line starts
    // (the reader looks at the first bytes in place, a word at once, and
    // leaves longer stretches to memchr), with a lone CR at any place in a
    // value, and whatever pieces the head arrives in.
    void lineEndsAreFoundAtEveryDistance() {
        std::string head = "GET /mcp HTTP/1.1\r\n";
        for (std::size_t k = 0; k <= 40; ++k) {
            std::string value(k, 'v');
            if (k % 3 == 0) value.insert(k / 2, "\r");
            head += "h" + std::string(k, 'n') + ":" + value + "\r\n";
            head += std::string(k, 'e') + "\r:\r\n";  // the CR is the name's
        }
        head += "x:" + std::string(100, 'x') + "\r\n\r\n";
        const auto table = joinedHeaders(head);
        QVERIFY(table.size() > 80);
        for (std::size_t piece :
             {head.size(), std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(17)}) {
            RequestReader reader;
            Parsed outcome;
            for (std::size_t at = 0; at < head.size(); at += piece)
                outcome = reader.append(std::string_view(head).substr(at, piece));
            QVERIFY2(outcome.kind == Parsed::Kind::request, ("pieces of " + std::to_string(piece)).c_str());
            QVERIFY2(outcome.request->headers == table, ("pieces of " + std::to_string(piece)).c_str());
        }
        // One byte short of the blank line, however it is cut.
        head.pop_back();
        QCOMPARE(parse(head).kind, Parsed::Kind::incomplete);
    }

    // A lookup in a head's lines skips the walk when no name there has the
    // size of the one looked up, and answers as a walk would: names trimmed,
    // any case, names of 63 bytes and more sharing a size mark, the empty
    // name, a name matched twice.
    void lookupsAnswerAsAWalkWouldForNamesOfEverySize_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // "-" for none, "twice" for a name matched twice
        const std::string a63(63, 'a'), b64(64, 'b'), c70(70, 'c');
        const std::string lines = " Authorization : Bearer t\r\n" + a63 + ":63\r\n" + b64 + ":64\r\n" + c70 +
                                  ":70\r\n:empty\r\nX:1\r\nx:2\r\n";
        auto row = [&](const char* tag, const std::string& name, const char* expected) {
            QTest::newRow(tag) << bytes(lines) << QString::fromStdString(name) << QString(expected);
        };
        row("trimmed name", "authorization", "Bearer t");
        row("upper case", "AUTHORIZATION", "Bearer t");
        row("63 bytes", std::string(63, 'A'), "63");
        row("64 bytes", b64, "64");
        row("70 bytes", c70, "70");
        row("65 bytes, marked like 70", std::string(65, 'c'), "-");
        row("empty name", "", "empty");
        row("a size no name has", "host", "-");
        row("matched twice", "x", "twice");
    }

    void lookupsAnswerAsAWalkWouldForNamesOfEverySize() {
        QFETCH(QByteArray, lines);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const auto head = "GET /mcp HTTP/1.1\r\n" + text(lines) + "\r\n";
        RequestReader reader;
        QCOMPARE(reader.appendKeeping(head).kind, Parsed::Kind::request);
        const auto view = reader.completed();
        QVERIFY(view);
        const auto wanted = name.toStdString();
        const auto found = findHeaders<1>(view->headers, {wanted});
        const std::string answer = !found ? "twice" : (*found)[0] ? std::string(*(*found)[0]) : "-";
        QCOMPARE(QString::fromStdString(answer), expected);
        // The same lines laid out, which say nothing of their names' sizes.
        std::vector<HTTPHeaderField> laidOut;
        for (const auto& field : view->headers) laidOut.push_back(field);
        QVERIFY(findHeaders<1>(HTTPHeaderFields(laidOut), {wanted}) == found);
    }

    void contentLengthRule_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");  // -1: refused
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("plus") << "+5" << qint64(5);
        QTest::newRow("minus zero") << "-0" << qint64(0);
        QTest::newRow("largest") << "9223372036854775807" << qint64(9223372036854775807);
        QTest::newRow("one past largest") << "9223372036854775808" << qint64(-1);
        QTest::newRow("most negative") << "-9223372036854775808" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("space inside") << "5 5" << qint64(-1);
        QTest::newRow("two signs") << "+-5" << qint64(-1);
        QTest::newRow("list of two") << "5, 5" << qint64(-1);
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0665") << qint64(-1);
    }

    void contentLengthRule() {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        auto parsed = parseContentLength(value.toStdString());
        QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), expected);
    }

    void reasonPhrases() {
        const std::pair<int, const char*> table[] = {
            {200, "OK"},
            {202, "Accepted"},
            {400, "Bad Request"},
            {401, "Unauthorized"},
            {403, "Forbidden"},
            {404, "Not Found"},
            {405, "Method Not Allowed"},
            {406, "Not Acceptable"},
            {411, "Length Required"},
            {413, "Content Too Large"},
            {415, "Unsupported Media Type"},
            {421, "Misdirected Request"},
            {431, "Request Header Fields Too Large"},
            {500, "Error"},
            {201, "Error"},
        };
        for (auto [status, phrase] : table) QCOMPARE(std::string(reasonPhrase(status)), std::string(phrase));
    }

    void responseWriting_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("headers");  // name, value, name, value, …
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("refusal") << 413 << QStringList{} << QByteArray()
                                 << QByteArray(
                                        "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n"
                                        "Connection: close\r\n\r\n");
        QTest::newRow("status without a phrase of its own")
            << 500 << QStringList{"Content-Type", "application/json"} << QByteArray("{}")
            << QByteArray(
                   "HTTP/1.1 500 Error\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\n{}");
        QTest::newRow("the same headers with another status")
            << 200 << QStringList{"Content-Type", "application/json"} << QByteArray("{}")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\n{}");
        QTest::newRow("own length and connection replaced")
            << 200 << QStringList{"CONTENT-LENGTH", "99", "connection", "keep-alive", "X-A", "1"}
            << QByteArray("twelve bytes")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 12\r\nConnection: close\r\n\r\ntwelve "
                   "bytes");
        QTest::newRow("line break in a value dropped")
            << 401 << QStringList{"WWW-Authenticate", "Bearer", "X-Echo", "a\r\nSet-Cookie: s=1"}
            << QByteArray()
            << QByteArray(
                   "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
        QTest::newRow("names that are no token dropped")
            << 405 << QStringList{"Allow", "POST", "Bad Name", "x", "", "empty", "A\nB", "y"} << QByteArray()
            << QByteArray(
                   "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
        QTest::newRow("body bytes unchanged")
            << 200 << QStringList{} << QByteArray("a\0\r\n\xff", 5)
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n") +
                   QByteArray("a\0\r\n\xff", 5);
    }

    void responseWriting() {
        QFETCH(int, status);
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);
        HTTPHeaders table;
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            table.emplace(headers[i].toStdString(), headers[i + 1].toStdString());
        }
        QCOMPARE(bytes(responseBytes(status, table, text(body))), expected);
        // The lines of the answer before are kept for the next: an answer
        // with the same status and other headers, and this one again.
        const auto other = bytes(responseBytes(status, {{"X-Between", "1"}}, ""));
        QVERIFY(other.contains("\r\nX-Between: 1\r\n"));
        QCOMPARE(bytes(responseBytes(status, table, text(body))), expected);
    }
};

TOLVIK_QTEST_MAIN(ListenerWireTest)
#include "listener_wire_test.moc"
