#pragma once
// Whether the X display composites windows: only then do translucent
// windows show their alpha; without it they show as opaque colour.

namespace platform {

// True when a compositing manager owns the display's _NET_WM_CM_S<screen>
// selection; false without one or without a display.
bool compositingManagerRunning();

} // namespace platform
