#include "backup/MainWindow.h"

#include "app/App.h"
#include "app/Menu.h"
#include "backup/BackupShell.h"
#include "backup/FileDropButton.h"
#include "platform/Clock.h"
#include "platform/DesignFont.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/ScreenPlacement.h"
#include "platform/Ui.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <limits>

namespace {

QPointer<MainWindow> theWindow;

constexpr int contentWidth = 400;
constexpr int contentHeight = 130;
constexpr int afterActionDelay = 10000; // ms from a good backup to the after-backup action

// The rows of the after-backup popup; a row's index is its action code.
struct PopupRow {
    const char* key;
    const char* english;
};
constexpr std::array<PopupRow, 6> afterPopupRows{{
    {"MainWindow.AfterPopupMenuInitialValue0", "Do nothing"},
    {"MainWindow.AfterPopupMenuInitialValue1", "Quit"},
    {"MainWindow.AfterPopupMenuInitialValue2", "Sleep"},
    {"MainWindow.AfterPopupMenuInitialValue3", "Log out"},
    {"MainWindow.AfterPopupMenuInitialValue4", "Restart"},
    {"MainWindow.AfterPopupMenuInitialValue5", "Shut down"},
}};

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* makeReadOnlyField(QWidget* parent, const QRect& geometry) {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(true);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setGeometry(geometry);
    return field;
}

FileDropButton* makeBevelButton(QWidget* parent, const QString& caption, const QRect& geometry) {
    auto* button = new FileDropButton(parent);
    button->setText(caption);
    button->setGeometry(geometry);
    return button;
}

QString SourceNotRememberedMessage() {
    return Localization::text(
        "MainWindow.SourceNotRememberedMessage",
        QStringLiteral("The source \"%SOURCE%\" can be backed up, but it will "
                       "not be remembered after quitting: the preferences "
                       "file cannot keep a path with a line break."));
}

QString DestinationNotRememberedMessage() {
    return Localization::text(
        "MainWindow.DestinationNotRememberedMessage",
        QStringLiteral("The destination \"%DESTINATION%\" can be backed up to, but it will not be "
                       "remembered after quitting: the preferences file cannot keep a path with a "
                       "line break."));
}

// A chosen path is used as it is; one the preferences file cannot keep is said to be.
void tellWhenNotRemembered(const QString& path, const QString& message, QStringView placeholder) {
    if (!PreferencesModule::canStore(path))
        App::instance()->displayMessage(
            Localization::replacePlaceholder(message, placeholder, path));
}

// "Parent/name" as the destination field shows an image; the root folder is only "/".
QString destinationDisplay(const FolderItem& image, const FolderItem& folder) {
    const QString folderName = folder.name();
    if (folderName.endsWith(QLatin1Char('/')))
        return folderName + image.name();
    return folderName + QLatin1Char('/') + image.name();
}

} // namespace

MainWindow* MainWindow::instance() {
    if (!theWindow)
        theWindow = new MainWindow;
    return theWindow;
}

MainWindow* MainWindow::existing() {
    return theWindow;
}

MainWindow::MainWindow() {
    setAttribute(Qt::WA_DeleteOnClose);
    Layout();
    CreateControls();
    SourceTextField_Open();
    DestinationTextField_Open();
    AfterPopupMenu_Open();
    LastBackupLabel_Open();
    Open();
}

MainWindow::~MainWindow() = default;

void MainWindow::Layout() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString());
    auto* content = new QWidget(this);
    content->setFixedSize(contentWidth, contentHeight);
    content->setFont(designFont(12));
    setCentralWidget(content);
    // On Linux the application's menus sit at the top of its one window.
    if (const Menu* menu = Menu::existing())
        menu->showIn(menuBar());
    // The window follows its content (and, on Linux, a menu bar above it) and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::CreateControls() {
    QWidget* content = centralWidget();
    using Localization::text;

    sourceLabel_ = makeLabel(content, text("MainWindow.SourceLabelText", QStringLiteral("Source:")),
                             QRect(10, 10, 80, 20));
    sourceLabel_->setObjectName(QStringLiteral("SourceLabel"));

    sourceTextField_ = makeReadOnlyField(content, QRect(100, 10, 190, 20));
    sourceTextField_->setObjectName(QStringLiteral("SourceTextField"));

    sourceBevelButton_ = makeBevelButton(
        content, text("MainWindow.SourceBevelButtonCaption", QStringLiteral("Select...")),
        QRect(300, 10, 90, 20));
    sourceBevelButton_->setObjectName(QStringLiteral("SourceBevelButton"));
    Guard::connect(sourceBevelButton_, &QPushButton::clicked, this,
                   [this] { SourceBevelButton_Action(); });
    Guard::connect(sourceBevelButton_, &FileDropButton::dropped, this,
                   [this](const FolderItem& item) { SourceBevelButton_DropObject(item); });

    destinationLabel_ =
        makeLabel(content, text("MainWindow.DestinationLabelText", QStringLiteral("Destination:")),
                  QRect(10, 40, 80, 20));
    destinationLabel_->setObjectName(QStringLiteral("DestinationLabel"));

    destinationTextField_ = makeReadOnlyField(content, QRect(100, 40, 190, 20));
    destinationTextField_->setObjectName(QStringLiteral("DestinationTextField"));

    destinationBevelButton_ = makeBevelButton(
        content, text("MainWindow.DestinationBevelButtonCaption", QStringLiteral("Select...")),
        QRect(300, 40, 90, 20));
    destinationBevelButton_->setObjectName(QStringLiteral("DestinationBevelButton"));
    Guard::connect(destinationBevelButton_, &QPushButton::clicked, this,
                   [this] { DestinationBevelButton_Action(); });
    Guard::connect(destinationBevelButton_, &FileDropButton::dropped, this,
                   [this](const FolderItem& item) { DestinationBevelButton_DropObject(item); });

    afterLabel_ = makeLabel(
        content,
        text("MainWindow.AfterLabelText", QStringLiteral("After the backup is completed:")),
        QRect(10, 70, 200, 20));
    afterLabel_->setObjectName(QStringLiteral("AfterLabel"));

    afterPopupMenu_ = new QComboBox(content);
    afterPopupMenu_->setObjectName(QStringLiteral("AfterPopupMenu"));
    afterPopupMenu_->setGeometry(220, 70, 170, 20);
    // Any change of row, by the user or by code, stores the code at once; the rows themselves
    // are filled with the signal blocked, or the first row added would overwrite the stored code.
    Guard::connect(afterPopupMenu_, &QComboBox::currentIndexChanged, this,
                   [this] { AfterPopupMenu_Change(); });

    lastBackupLabel_ = makeLabel(content, QString(), QRect(10, 100, 280, 20));
    lastBackupLabel_->setObjectName(QStringLiteral("LastBackupLabel"));

    backUpPushButton_ = new QPushButton(
        text("MainWindow.BackUpPushButtonCaption", QStringLiteral("Back up")), content);
    backUpPushButton_->setObjectName(QStringLiteral("BackUpPushButton"));
    backUpPushButton_->setGeometry(300, 100, 90, 20);
    backUpPushButton_->setDefault(true);
    Guard::connect(backUpPushButton_, &QPushButton::clicked, this,
                   [this] { BackUpPushButton_Action(); });

    afterActionTimer_ = new QTimer(this);
    afterActionTimer_->setObjectName(QStringLiteral("AfterActionTimer"));
    afterActionTimer_->setInterval(afterActionDelay);
    afterActionTimer_->setSingleShot(true);
    Guard::connect(afterActionTimer_, &QTimer::timeout, this,
                   [this] { AfterActionTimer_Action(); });

    // The keyboard visits the controls in the order they were made; the labels and the bevel
    // buttons take no focus.
    setTabOrder(sourceTextField_, destinationTextField_);
    setTabOrder(destinationTextField_, afterPopupMenu_);
    setTabOrder(afterPopupMenu_, backUpPushButton_);
}

void MainWindow::Open() {
    setWindowTitle(App::getName());
    const qint64 left = PreferencesModule::mainWindowLeft_;
    const qint64 top = PreferencesModule::mainWindowTop_;
    // A coordinate below 0 (-1: never stored) leaves that coordinate to the platform. A stored
    // position that would leave the window off every screen is pulled back onto one.
    if (left >= 0 || top >= 0) {
        auto coordinate = [](qint64 value) -> std::optional<int> {
            if (value < 0)
                return std::nullopt;
            return int(std::min<qint64>(value, std::numeric_limits<int>::max() / 2));
        };
        // The position is the client area's, excluding the frame a window manager draws: that
        // is what Moved stores, and a frame is not known before the window is first shown.
        setGeometry(QRect(ScreenPlacement::place(coordinate(left), coordinate(top), sizeHint()),
                          sizeHint()));
    }
    // The window holds the focus itself, so no control has it when the window comes up; it
    // stays out of the keyboard order all the same.
    setFocus(Qt::OtherFocusReason);
}

void MainWindow::Moved() {
    // The client area's corner, as Open applies it: a window manager that frames the window
    // shifts only the frame, so the stored position changes only when the window really moved.
    const QPoint position = geometry().topLeft();
    PreferencesModule::mainWindowLeft_ = position.x();
    PreferencesModule::mainWindowTop_ = position.y();
}

bool MainWindow::CancelClose() {
    App* app = App::instance();
    if (!app || app->isQuitting())
        return false;
    app->quitApplication();
    return true;
}

void MainWindow::Close() {
    stopBackup();
    // Releasing the process waits until the tool has cleaned up after the stop (put an old
    // image back), so quitting never leaves a half-written image behind.
    backupShell_.reset();
    // Items opened during the run are still taken: the settings saved at quit hold them.
    if (backingUp_)
        backupEnded();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Until the window is first on the screen, its moves are the platform placing it (a window
    // manager puts and frames a window before it shows it), not the user moving it.
    if (windowHandle() && windowHandle()->isExposed())
        Guard::guarded([this] { Moved(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Refuse unless told otherwise, so that a failing handler never loses the window.
    bool refused = true;
    Guard::guarded([&] { refused = CancelClose(); });
    if (refused) {
        event->ignore();
        return;
    }
    event->accept();
    Guard::guarded([this] { Close(); });
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Return and Enter press the default button, as they would in a dialog.
    const bool confirms = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (confirms && event->modifiers() == Qt::NoModifier && backUpPushButton_->isEnabled()) {
        event->accept();
        Guard::guarded([this] { backUpPushButton_->click(); });
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// After-backup popup ------------------------------------------------------------------------

void MainWindow::AfterPopupMenu_Open() {
    const QSignalBlocker quiet(afterPopupMenu_);
    afterPopupMenu_->clear();
    for (const PopupRow& row : afterPopupRows)
        afterPopupMenu_->addItem(Localization::text(row.key, QString::fromLatin1(row.english)));
    // A code outside the rows (a hand-edited preferences file) selects no row and stays stored
    // as it is until the user picks one; the after-backup action then does nothing with it.
    const qint64 code = PreferencesModule::afterAction_;
    afterPopupMenu_->setCurrentIndex(code >= 0 && code < afterPopupMenu_->count() ? int(code) : -1);
}

void MainWindow::AfterPopupMenu_Change() {
    // Only a chosen row is a code; no row chosen leaves the stored code alone.
    if (afterPopupMenu_->currentIndex() >= 0)
        PreferencesModule::afterAction_ = afterPopupMenu_->currentIndex();
}

// Last-backup line --------------------------------------------------------------------------

QString MainWindow::lastBackupStamp(const QDateTime& moment) {
    // Day before month, 24-hour clock, no field padded: a field of 0 shows as "0".
    const QDate date = moment.date();
    const QTime time = moment.time();
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(date.day())
        .arg(date.month())
        .arg(date.year())
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

void MainWindow::updateLastBackup() {
    PreferencesModule::lastBackup_ = lastBackupStamp(Clock::now());
    updateLastBackupLabel();
}

void MainWindow::updateLastBackupLabel() {
    lastBackupLabel_->setText(
        Localization::text("MainWindow.LastBackupMessage", QStringLiteral("Last backup:")) +
        QLatin1Char(' ') + PreferencesModule::lastBackup_);
}

void MainWindow::LastBackupLabel_Open() {
    updateLastBackupLabel();
}

// Source and destination ----------------------------------------------------------------------

QString MainWindow::imageNameForSource() const {
    // Only the root folder's name holds a slash; it would turn the image's name into a path.
    QString base = sourceTextField_->text();
    base.remove(QLatin1Char('/'));
    return base + QLatin1Char('.') + FileTypes::DiskImage().extensions;
}

void MainWindow::assignSource(const std::optional<FolderItem>& item) {
    if (!item || !item->exists())
        return;
    // A file stands for the folder that holds it.
    const FolderItem folder = item->isFolder() ? *item : item->parent().value_or(*item);
    PreferencesModule::source_ = folder.nativePath();
    sourceTextField_->setText(folder.name());
    sourceTextField_->setToolTip(folder.nativePath());
    tellWhenNotRemembered(folder.nativePath(), SourceNotRememberedMessage(), u"%SOURCE%");
}

void MainWindow::assignDestination(const std::optional<FolderItem>& item) {
    if (!item)
        return;
    const std::optional<FolderItem> parent = item->parent();
    // The image itself need not exist yet; the folder it goes into must.
    if (!parent || !parent->exists())
        return;

    FolderItem image = *item;
    const QString extension = FileTypes::DiskImage().extensions;
    if (image.isFolder())
        image = image.child(imageNameForSource());
    else if (!image.name().endsWith(extension, Qt::CaseSensitive))
        image = parent->child(image.name() + QLatin1Char('.') + extension);

    const FolderItem folder = image.parent().value_or(*parent);
    PreferencesModule::destination_ = image.nativePath();
    destinationTextField_->setText(destinationDisplay(image, folder));
    destinationTextField_->setToolTip(image.nativePath());
    tellWhenNotRemembered(image.nativePath(), DestinationNotRememberedMessage(), u"%DESTINATION%");
}

void MainWindow::SourceTextField_Open() {
    sourceTextField_->clear();
    sourceTextField_->setToolTip(QString());
    if (PreferencesModule::source_.isEmpty())
        return;
    // No folder test: a stored source that has become a file still shows, and "Back up" says why
    // it cannot be used. The stored path is never changed here.
    const FolderItem source = FolderItem::fromNativePath(PreferencesModule::source_);
    if (!source.exists())
        return;
    sourceTextField_->setText(source.name());
    sourceTextField_->setToolTip(source.nativePath());
}

void MainWindow::DestinationTextField_Open() {
    destinationTextField_->clear();
    destinationTextField_->setToolTip(QString());
    if (PreferencesModule::destination_.isEmpty())
        return;
    const FolderItem image = FolderItem::fromNativePath(PreferencesModule::destination_);
    const std::optional<FolderItem> folder = image.parent();
    if (!folder || !folder->exists())
        return;
    destinationTextField_->setText(destinationDisplay(image, *folder));
    destinationTextField_->setToolTip(image.nativePath());
}

void MainWindow::SourceBevelButton_Action() {
    assignSource(
        FolderItem::fromOptionalPath(Ui::current().chooseFolder(this).value_or(QString())));
}

void MainWindow::DestinationBevelButton_Action() {
    const FileType& diskImage = FileTypes::DiskImage();
    const std::optional<QString> chosen = Ui::current().chooseSaveFile(
        this, diskImage.name, diskImage.extensions, imageNameForSource());
    assignDestination(FolderItem::fromOptionalPath(chosen.value_or(QString())));
}

void MainWindow::SourceBevelButton_DropObject(const std::optional<FolderItem>& item) {
    assignSource(item);
}

void MainWindow::DestinationBevelButton_DropObject(const std::optional<FolderItem>& item) {
    assignDestination(item);
}
