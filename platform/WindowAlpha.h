#pragma once

class QWidget;

// Sets a window's opacity, from 0.0 (transparent) to 1.0 (opaque); a value outside that range
// changes nothing. The window system sees the change at once.
void setWindowAlpha(QWidget* window, double alpha);
