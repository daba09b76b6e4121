#pragma once
// A window a page placed is within reach: its top edge lies on the desktop
// with at least 40 px of it (all of it when narrower).
#include "platform/screengeometry.h"

#include <QRect>

#include <algorithm>

inline bool withinReach(const QRect &frame, const QRect &desktop)
{
    const int overlap = std::min(frame.right(), desktop.right()) - std::max(frame.left(), desktop.left()) + 1;
    return frame.top() >= desktop.top() && frame.top() <= desktop.bottom()
        && overlap >= std::min(platform::kReachableEdge, frame.width());
}
