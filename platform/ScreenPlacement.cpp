/*
 * Chooses a window's top-left corner: the given or centred position stays when a grabbable piece,
 * 50 by 20 pixels or the whole window if smaller, overlaps some available area; otherwise the
 * window is clamped into the area nearest to it.
 */
#include "platform/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

// Enough of the window to take hold of it with the mouse.
constexpr int grabWidth = 50;
constexpr int grabHeight = 20;

bool showsEnough(const QRect& window, const QRect& area) {
    const QRect visible = window.intersected(area);
    return visible.width() >= std::min(grabWidth, window.width()) &&
           visible.height() >= std::min(grabHeight, window.height());
}

qint64 squaredDistance(const QRect& window, const QRect& area) {
    // The gap between the rectangles along x, zero when their ranges overlap: a window whose right
    // edge is 99 and an area starting at 150 give 51.
    const qint64 dx = std::max({0, area.left() - window.right(), window.left() - area.right()});
    const qint64 dy = std::max({0, area.top() - window.bottom(), window.top() - area.bottom()});
    return dx * dx + dy * dy;
}

// Pins the span to end inside the area, then to start inside it, so a span longer than the area
// starts at areaStart; start 1900, length 400 in an area 0 to 1920 gives 1520.
int clampInto(int start, int length, int areaStart, int areaLength) {
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

} // namespace

namespace ScreenPlacement {

QPoint place(std::optional<int> left, std::optional<int> top, QSize frameSize,
             const QList<QRect>& availableAreas) {
    // value(0) gives an empty rectangle when there are no areas, so the centring still computes
    // before the empty check returns that position.
    const QRect primary = availableAreas.value(0);
    const QRect window(left.value_or(primary.x() + (primary.width() - frameSize.width()) / 2),
                       top.value_or(primary.y() + (primary.height() - frameSize.height()) / 2),
                       frameSize.width(), frameSize.height());
    if (availableAreas.isEmpty() ||
        std::any_of(availableAreas.begin(), availableAreas.end(),
                    [&](const QRect& area) { return showsEnough(window, area); }))
        return window.topLeft();

    const QRect nearest = *std::min_element(
        availableAreas.begin(), availableAreas.end(), [&](const QRect& a, const QRect& b) {
            return squaredDistance(window, a) < squaredDistance(window, b);
        });
    return {clampInto(window.x(), window.width(), nearest.x(), nearest.width()),
            clampInto(window.y(), window.height(), nearest.y(), nearest.height())};
}

QPoint place(std::optional<int> left, std::optional<int> top, QSize frameSize) {
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas.append(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas.append(screen->availableGeometry());
    return place(left, top, frameSize, areas);
}

} // namespace ScreenPlacement
