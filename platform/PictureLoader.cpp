/*
 * Loads the pixmap on first request, retrying while it stays null.
 */
#include "platform/PictureLoader.h"

QPixmap PictureLoader::picture() {
    if (picture_.isNull())
        picture_.load(path_);
    return picture_;
}
