#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// Where a window with a remembered position shows up, so that it is never lost off-screen.
namespace ScreenPlacement {

// The top-left corner for a window of the given frame size. A coordinate that is not given is
// the one the platform would choose: centred on the primary screen (the first area). When less
// than a grabbable piece of the window would lie on any screen's available area (a screen was
// unplugged, the resolution dropped, the file was edited), the window is pulled back wholly
// onto the nearest area instead.
QPoint place(std::optional<int> left, std::optional<int> top, QSize frameSize,
             const QList<QRect>& availableAreas);

// The same on the screens attached now, the primary one first.
QPoint place(std::optional<int> left, std::optional<int> top, QSize frameSize);

} // namespace ScreenPlacement
