#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// Text from outside (Cloudflare's names, messages and commit texts, a user's
// e-mail) made safe to show anywhere but the Build Log's own text view:
// - C0 and C1 controls and DEL are dropped; a NUL cuts a D-Bus string, ESC and
//   BEL reach terminals and notification servers;
// - a line break or tab becomes one space, unless `keepLineBreaks` keeps "\n"
//   (a multi-line label); runs of such spaces stay as they are;
// - the isolate marks U+2066 … U+2069 are dropped, so that a piece cannot close
//   the isolate it is put in;
// - malformed UTF-8 becomes U+FFFD.
std::string shownText(std::string_view text, bool keepLineBreaks = false);

// One piece of a text joined from several (a facts line, a notification body):
// shownText, wrapped in FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE when it
// holds a right-to-left letter or a directional control, so that neither its
// direction nor an override inside it turns the text around it. Pieces that
// cannot affect their neighbours are left unwrapped: some notification servers
// draw the marks as boxes. `keepLineBreaks` as for shownText, for a piece that
// ends the text (a deployment's whole message).
std::string isolatedPiece(std::string_view text, bool keepLineBreaks = false);

}  // namespace tolvik
