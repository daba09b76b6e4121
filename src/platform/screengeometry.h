#pragma once

#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace platform {

// The smallest window a page may ask for; below it the frame and its
// controls no longer fit.
constexpr QSize kMinimumPageWindow(120, 80);

// The area windows may take: every screen's available geometry together,
// or a 1024x768 stand-in when no screen is known.
QRect availableDesktop();

// How much of a window's top edge stays on the desktop, however far a page
// moves it: enough to grab it and bring it back.
constexpr int kReachableEdge = 40;

// A page-given rectangle brought onto `desktop`: the size into
// [minimum, desktop size], then the position so that the top edge lies on
// the desktop with at least kReachableEdge pixels of it (all of it when the
// window is narrower); the rest may lie off it. Takes 64-bit values so that
// sums of page numbers cannot wrap.
QRect clampToDesktop(qint64 x, qint64 y, qint64 width, qint64 height, const QRect &desktop,
                     const QSize &minimum = kMinimumPageWindow);

// The same for a size alone (a window still to be placed).
QSize clampSizeToDesktop(qint64 width, qint64 height, const QRect &desktop,
                         const QSize &minimum = kMinimumPageWindow);

} // namespace platform
