#include "FormServices.h"

#include "ShiftFromPointsDialog.h"
#include "WindowFacts.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

QPoint DialogPosition(QWidget *parent, QSize size)
{
    QWidget *active = QApplication::activeWindow();
    QWidget *anchor = active ? active : parent;
    QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
    QRect area = screen->availableGeometry();
    return { area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 3 };
}

namespace {

// File dialogs are placed by us, not centred over the window as Qt would do.
// The place is set before showing, from the dialog's size, and set again once
// it is shown, when the window frame around it is known.
class PlacedFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void Place()
    {
        ensurePolished();
        resize(sizeHint().expandedTo(minimumSizeHint()));
        move(DialogPosition(parentWidget(), size()));
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QFileDialog::showEvent(event);
        move(DialogPosition(parentWidget(), frameSize()));
    }
};

QString FromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// What every file dialog of the program shares: Qt's own dialog rather than
// the desktop's, which behaves the same on every machine, adds no extension
// and lets the user type a name that does not exist; the list of file types
// showing the description alone ("kmlファイル"), while the pattern in the
// filter still decides which files are listed; the request's folder and name;
// and the place of the program's dialogs.
void Prepare(PlacedFileDialog &dialog, const orvella::FileDialogRequest &request, QFileDialog::AcceptMode accept,
    QFileDialog::FileMode mode)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    dialog.setNameFilter(FromUtf8(request.filter));
    dialog.setSizeGripEnabled(true);
    if (!request.directory.empty())
        dialog.setDirectory(QFile::decodeName(request.directory.c_str()));
    if (!request.fileName.empty())
        dialog.selectFile(QFile::decodeName(request.fileName.c_str()));
    dialog.Place();
}

} // namespace

std::optional<std::string> QtFormServices::RunFileDialog(const orvella::FileDialogRequest &request)
{
    PlacedFileDialog dialog(parent_);
    Prepare(dialog, request,
        request.kind == orvella::FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen,
        QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

std::vector<std::string> QtFormServices::RunOpenFilesDialog(const orvella::FileDialogRequest &request)
{
    PlacedFileDialog dialog(parent_);
    Prepare(dialog, request, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
    std::vector<std::string> names;
    if (dialog.exec() != QDialog::Accepted)
        return names;
    for (const QString &name : dialog.selectedFiles())
        names.push_back(QFile::encodeName(name).toStdString());
    return names;
}

std::optional<std::string> QtFormServices::RunFolderDialog(const std::string &directory)
{
    PlacedFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setSizeGripEnabled(true);
    if (!directory.empty())
        dialog.setDirectory(QFile::decodeName(directory.c_str()));
    dialog.Place();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

bool QtFormServices::AskYesNo(const std::string &title, const std::string &question)
{
    QMessageBox box(
        QMessageBox::Question, FromUtf8(title), FromUtf8(question), QMessageBox::Yes | QMessageBox::No, parent_);
    // Replacing a file is the answer that cannot be undone, so Enter alone does not give it.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

orvella::UnmovedAnswer QtFormServices::AskAboutUnmoved(const std::string &title, const std::string &question)
{
    using orvella::UnmovedAnswer;
    QMessageBox box(QMessageBox::Question, FromUtf8(title), FromUtf8(question), QMessageBox::NoButton, parent_);
    QPushButton *moveEvery = box.addButton(QString::fromUtf8(orvella::window::kMoveEveryText), QMessageBox::AcceptRole);
    QPushButton *asItIs
        = box.addButton(QString::fromUtf8(orvella::window::kSaveAsItIsText), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QString::fromUtf8(orvella::window::kCancelText), QMessageBox::RejectRole);
    box.setDefaultButton(moveEvery);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == moveEvery)
        return UnmovedAnswer::MoveEvery;
    if (box.clickedButton() == asItIs)
        return UnmovedAnswer::SaveAsItIs;
    return UnmovedAnswer::Cancel;
}

std::optional<orvella::PointShift> QtFormServices::AskShiftFromPoints()
{
    ShiftFromPointsDialog dialog(parent_);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Shift();
}

void QtFormServices::ShowError(const std::string &title, const std::string &text)
{
    QMessageBox box(QMessageBox::Critical, FromUtf8(title), FromUtf8(text), QMessageBox::Ok, parent_);
    box.exec();
}

void QtFormServices::ShowInformation(const std::string &title, const std::string &text)
{
    QMessageBox box(QMessageBox::Information, FromUtf8(title), FromUtf8(text), QMessageBox::Ok, parent_);
    box.exec();
}
