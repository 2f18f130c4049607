#pragma once

#include <QFont>

// The system font at a size given in the designs' own unit, the logical pixel: a point size
// would grow the text out of its 20-pixel rows on screens counted at 96 dots per inch.
QFont designFont(int pixelSize);
