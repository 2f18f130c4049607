#pragma once

#include <QPixmap>
#include <QString>
#include <utility>

// Reads a picture file once and keeps it for the rest of the run. While the file gives no
// picture (missing, unreadable), every call tries again.
class PictureLoader {
public:
    explicit PictureLoader(QString path)
        : path_(std::move(path)) {}

    // The picture, or a null pixmap when there is none yet.
    QPixmap picture();

private:
    QString path_;
    QPixmap picture_;
};
