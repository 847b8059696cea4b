#pragma once

namespace tolvik {

// Keeps the desktop's style, except where Fusion, the style of desktops
// without one of their own, draws a control that can hardly be seen. On a dark
// window it outlines a check box (the switch of an integration, a service in
// the Display pane) and a text field (the port) nearly black on dark grey:
// those get an outline that stands out 3:1 from the window. A dark menu's
// separator, a shade off its background, gets the weight of a light menu's
// line. In any palette it
// shades a checked button (a text size segment) so little that the choice
// does not show: that takes a tint of the selection colour. Other styles are
// left alone. Call after the QApplication is made and before any window shows;
// a second call changes nothing.
void useLegibleIndicators();

}  // namespace tolvik
