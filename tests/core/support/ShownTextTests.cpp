/*
 * Checks how text from outside is cleaned before it is shown. shownText drops control characters
 * and turns line breaks into spaces, or keeps them as "\n" when its second argument is true;
 * isolatedPiece cleans the same way and adds direction isolates where the text could reorder its
 * neighbours. A table gives exact results for all three forms, and a sweep over every byte value
 * checks the rule about controls.
 */
#include "TolvikCore/Support/ShownText.h"

#include <gtest/gtest.h>

namespace tolvik {
namespace {

using namespace std::string_literals;

// First strong isolate and pop directional isolate: text between the two is laid out by itself and
// leaves the order of the text around it alone.
const std::string fsi = "\u2068";
const std::string pdi = "\u2069";

// Hostile texts as Cloudflare or a user's e-mail can deliver them.
TEST(ShownTextTest, HostileTextsAreCleanedAndIsolatedWhereTheyCouldTurnTheirNeighbours) {
    struct Case {
        const char* what;
        // A std::string with the s suffix keeps what follows an inner NUL; a plain literal would
        // end there.
        std::string text;
        std::string shown;      // shownText
        std::string keptLines;  // shownText keeping line breaks
        std::string piece;      // isolatedPiece
    };
    // "\r\n" counts as one break, so it leaves one space or one "\n", and a tab becomes a space in
    // every form. Isolate marks in the input are removed, since a stray U+2069 would close the
    // added isolate early; overrides and embeddings stay and cause the wrapping. Literals are
    // split after some hex escapes because a following "b" would be read as another hex digit.
    const std::vector<Case> cases{
        {"plain", "main", "main", "main", "main"},
        {"empty", "", "", "", ""},
        {"NUL inside", "R&D\0Team"s, "R&DTeam", "R&DTeam", "R&DTeam"},
        {"ESC sequence", "\x1B[31mred\x1B[0m", "[31mred[0m", "[31mred[0m", "[31mred[0m"},
        {"BEL and DEL", "ding\x07\x7F!", "ding!", "ding!", "ding!"},
        {"C1 controls",
         "a\xC2\x80"
         "b\xC2\x9B"
         "c",
         "abc", "abc", "abc"},
        {"line breaks", "fix\r\nbuild\nnow\ttoo", "fix build now too", "fix\nbuild\nnow too",
         "fix build now too"},
        {"NEL and separators",
         "a\xC2\x85"
         "b\u2028c\u2029d",
         "a b c d", "a\nb\nc\nd", "a b c d"},
        {"right-to-left override", "\u202Egnp.exe", "\u202Egnp.exe", "\u202Egnp.exe",
         fsi + "\u202Egnp.exe" + pdi},
        {"left-to-right embedding", "\u202Aabc", "\u202Aabc", "\u202Aabc", fsi + "\u202Aabc" + pdi},
        {"stray pop directional isolate", "x\u2069\u202Ey", "x\u202Ey", "x\u202Ey", fsi + "x\u202Ey" + pdi},
        {"isolate marks", "\u2066a\u2067b\u2068c", "abc", "abc", "abc"},
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD",
         fsi + "\u05E9\u05DC\u05D5\u05DD" + pdi},
        {"right-to-left mark", "v1\u200F", "v1\u200F", "v1\u200F", fsi + "v1\u200F" + pdi},
        {"Chinese stays as it is", "修复构建", "修复构建", "修复构建", "修复构建"},
        {"emoji", "deploy 🚀", "deploy 🚀", "deploy 🚀", "deploy 🚀"},
        {"malformed UTF-8",
         "a\xFF"
         "b\xE2\x82",
         "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
        {"markup is text, not controls", "<b>R&amp;D</b>", "<b>R&amp;D</b>", "<b>R&amp;D</b>",
         "<b>R&amp;D</b>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownText(c.text), c.shown) << c.what;
        EXPECT_EQ(shownText(c.text, true), c.keptLines) << c.what;
        EXPECT_EQ(isolatedPiece(c.text), c.piece) << c.what;
    }
}

TEST(ShownTextTest, CleanedTextHoldsNoControlWhateverTheBytes) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    for (const std::string& shown : {shownText(every), shownText(every, true), isolatedPiece(every)}) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const auto c = static_cast<unsigned char>(shown[i]);
            // A line break is let through here because one of the three forms keeps them; the
            // check after the loops covers the form that must not.
            EXPECT_FALSE(c < 0x20 && c != '\n') << "byte " << int(c) << " at " << i;
            EXPECT_NE(c, 0x7F);
            // The C1 controls U+0080 to U+009F are two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F,
            // so the second byte alone proves nothing.
            if (c == 0xC2 && i + 1 < shown.size()) {
                const auto next = static_cast<unsigned char>(shown[i + 1]);
                EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i;
            }
        }
    }
    EXPECT_EQ(shownText(every).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace tolvik
