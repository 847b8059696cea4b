#pragma once

namespace tolvik {

// Keeps the desktop's style, except where Fusion, the style of desktops
// without one of their own, draws a check box on a dark window: its outline
// there is nearly black on dark grey, and an unchecked box (the switch of an
// integration, a service in the Display pane) can hardly be seen. Those get an
// outline that stands out 3:1 from the window. Other styles are left alone.
// Call after the QApplication is made and before any window shows; a second
// call changes nothing.
void useLegibleIndicators();

}  // namespace tolvik
