/*
 * Turns text from outside into text fit for display, one UTF-8 sequence at a time. shownText
 * measures each sequence, decodes it to classify it, and then copies, replaces or drops it.
 * isolatedPiece works on that result and wraps it whole as soon as one character in it could turn
 * the text around it.
 */
#include "TolvikCore/Support/ShownText.h"

#include <unicode/uchar.h>

#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

// Checks nothing: the caller passes one whole sequence that utf8SequenceAt accepted. E2 80 A8
// gives 0x2 << 12 | 0x00 << 6 | 0x28, which is U+2028.
char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\t' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool isIsolateMark(char32_t c) {
    return c >= 0x2066 && c <= 0x2069;
}

// Whether the character can change the direction of text outside its piece.
bool turnsText(char32_t c) {
    // Isolate marks need no case, since shownText has already dropped them.
    switch (u_charDirection(static_cast<UChar32>(c))) {
        case U_RIGHT_TO_LEFT:
        case U_RIGHT_TO_LEFT_ARABIC:
        case U_ARABIC_NUMBER:
        case U_LEFT_TO_RIGHT_EMBEDDING:
        case U_LEFT_TO_RIGHT_OVERRIDE:
        case U_RIGHT_TO_LEFT_EMBEDDING:
        case U_RIGHT_TO_LEFT_OVERRIDE:
        case U_POP_DIRECTIONAL_FORMAT:
            return true;
        default:
            // U+200F RIGHT-TO-LEFT MARK and U+061C ARABIC LETTER MARK are
            // strong right-to-left for the algorithm but classed apart.
            return c == 0x200F || c == 0x061C;
    }
}

}  // namespace

std::string shownText(std::string_view text, bool keepLineBreaks) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const int length = utf8SequenceAt(text);
        if (length < 0) {
            shown += "\xEF\xBF\xBD";
            // Skips the whole bad subpart, so E2 80 followed by "A" becomes one U+FFFD and the "A"
            // is kept.
            text.remove_prefix(static_cast<std::size_t>(-length));
            continue;
        }
        const std::string_view sequence = text.substr(0, static_cast<std::size_t>(length));
        text.remove_prefix(sequence.size());
        const char32_t c = decode(sequence);
        // Must come before the control test: "\n", "\t" and U+0085 are controls too and would
        // vanish instead of leaving a space.
        if (isLineBreak(c)) {
            // "\r\n" is one break.
            if (c == U'\r' && !text.empty() && text.front() == '\n') continue;
            // When breaks are kept, U+2028 or a lone "\r" also becomes "\n"; a tab is a space
            // either way.
            shown += keepLineBreaks && c != U'\t' ? '\n' : ' ';
        } else if (!isControl(c) && !isIsolateMark(c)) {
            shown += sequence;
        }
    }
    return shown;
}

std::string isolatedPiece(std::string_view text, bool keepLineBreaks) {
    std::string shown = shownText(text, keepLineBreaks);
    for (std::string_view rest = shown; !rest.empty();) {
        // Positive because shownText leaves only well-formed sequences; on raw text a negative
        // length would turn into a huge one.
        const auto length = static_cast<std::size_t>(utf8SequenceAt(rest));
        if (turnsText(decode(rest.substr(0, length)))) return "\u2068" + shown + "\u2069";
        rest.remove_prefix(length);
    }
    return shown;
}

}  // namespace tolvik
