/*
 * Lets a button take a dropped file or folder. firstFile takes the first URL of the drag if it is
 * a local file; only then is the drag accepted, and a drop emits dropped with that item.
 */
#include "backup/FileDropButton.h"

#include "platform/Guard.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

std::optional<FolderItem> firstFile(const QMimeData* data) {
    // Missing data, no URLs, or a first URL that is not a local file give nothing, so the drag is
    // refused.
    if (!data || !data->hasUrls() || data->urls().isEmpty() || !data->urls().first().isLocalFile())
        return std::nullopt;
    return FolderItem::fromNativePath(data->urls().first().toLocalFile());
}

} // namespace

FileDropButton::FileDropButton(QWidget* parent)
    : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
}

void FileDropButton::dragEnterEvent(QDragEnterEvent* event) {
    Guard::guarded([&] {
        if (firstFile(event->mimeData()))
            event->acceptProposedAction();
    });
}

void FileDropButton::dropEvent(QDropEvent* event) {
    Guard::guarded([&] {
        if (const std::optional<FolderItem> item = firstFile(event->mimeData())) {
            event->acceptProposedAction();
            emit dropped(*item);
        }
    });
}
