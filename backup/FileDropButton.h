#pragma once

#include "platform/FolderItem.h"

#include <QPushButton>
#include <optional>

// A push button that takes no keyboard focus and accepts files and folders dropped on it.
// Only the first dropped item counts; drops without a file (text, say) do nothing.
class FileDropButton : public QPushButton {
    Q_OBJECT
public:
    explicit FileDropButton(QWidget* parent = nullptr);

signals:
    void dropped(const FolderItem& item);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
