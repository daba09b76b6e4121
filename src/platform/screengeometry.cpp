/*
 * Fits page-given window rectangles to the desktop. Size is settled first, because the allowed
 * range of positions depends on it. Limits are computed in 64 bits and narrowed to int only after
 * bounding.
 */
#include "platform/screengeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

namespace {
qint64 bound(qint64 value, qint64 low, qint64 high)
{
    return std::max(low, std::min(value, high));
}
} // namespace

QRect availableDesktop()
{
    QRect all;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        for (const QScreen *screen : QGuiApplication::screens())
            all = all.united(screen->availableGeometry());
    }
    return all.isValid() ? all : QRect(0, 0, 1024, 768);
}

QSize clampSizeToDesktop(qint64 width, qint64 height, const QRect &desktop, const QSize &minimum)
{
    // On a desktop smaller than the minimum, the minimum wins; this also keeps the upper limit
    // from falling below the lower.
    const qint64 maxW = std::max<qint64>(desktop.width(), minimum.width());
    const qint64 maxH = std::max<qint64>(desktop.height(), minimum.height());
    return QSize(int(bound(width, minimum.width(), maxW)), int(bound(height, minimum.height(), maxH)));
}

QRect clampToDesktop(qint64 x, qint64 y, qint64 width, qint64 height, const QRect &desktop, const QSize &minimum)
{
    const QSize size = clampSizeToDesktop(width, height, desktop, minimum);
    const qint64 keepWidth = std::min<qint64>(kReachableEdge, size.width());
    const qint64 keepHeight = std::min<qint64>(kReachableEdge, size.height());
    // On a desktop from 0 to 1024, a 500 wide window may have x from 40 - 500 = -460 to 1024 - 40
    // = 984, leaving 40 pixels visible at either extreme.
    const qint64 left = qint64(desktop.left()) + keepWidth - size.width();
    const qint64 right = std::max(left, qint64(desktop.left()) + desktop.width() - keepWidth);
    const qint64 top = desktop.top();
    const qint64 bottom = std::max(top, qint64(desktop.top()) + desktop.height() - keepHeight);
    return QRect(int(bound(x, left, right)), int(bound(y, top, bottom)), size.width(), size.height());
}

} // namespace platform
