// The real dialogs, answered by a timer that acts on the modal dialog as soon
// as it is up, the way a person would.
#include "FormServices.h"
#include "TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

// Runs `act` on the modal dialog once it is shown.
template <typename Dialog> void WhenShown(std::function<void(Dialog *)> act)
{
    // Callers arm this before the call that opens the dialog, because that call blocks in its own
    // event loop and only a timer fires inside it. The timer lives on the heap since it has to
    // outlast this function.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // The lambda keeps its own copy of `act`, but whatever `act` captured by reference must still
    // be alive when the dialog opens. The tests' locals are, as the blocking call runs in the same
    // scope.
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // No modal widget, or one of another type, gives null here, so the timer simply looks
        // again 10 ms later.
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping first makes `act` run once, even if it lets events through. The timer is
        // deleted later because this lambda belongs to its connection and is still running.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// The entries of the dialog's list of file types, as the user reads them.
QStringList FileTypesShown(QFileDialog *dialog)
{
    // "fileTypeCombo" is the object name inside Qt's own dialog widget, so the lookup depends on
    // the native dialog being off. An empty list then fails the caller's comparison instead of
    // dereferencing null.
    auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
    if (!types)
        return {};
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
        shown << types->itemText(i);
    return shown;
}

class RealDialogs : public testing::Test {
protected:
    TempDir dir;
    QtFormServices services;
    QWidget window;
};

TEST_F(RealDialogs, OpenDialogOffersOneFileTypeAndTakesANameThatDoesNotExist)
{
    WriteBytes(dir / "track.kml", "");
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path() + "/", dir / "track.kml" };
    WhenShown<QFileDialog>([&](QFileDialog *dialog) {
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        // AnyFile is what lets accept() below close the dialog on "typed", which is never created;
        // ExistingFile would refuse it.
        EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
        EXPECT_EQ(dialog->nameFilters(), QStringList { "kmlファイル (*.kml)" });
        // The same filter is checked in three forms: whole as requested, without its pattern as
        // the user reads it, and as the bare "*.kml" that the file model applies.
        EXPECT_EQ(FileTypesShown(dialog), QStringList { "kmlファイル" });
        ASSERT_NE(dialog->findChild<QFileSystemModel *>(), nullptr);
        EXPECT_EQ(dialog->findChild<QFileSystemModel *>()->nameFilters(), QStringList { "*.kml" });
        // With a default suffix Qt would complete "typed" to a longer name, and the result
        // compared at the end would differ.
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        EXPECT_TRUE(dialog->isSizeGripEnabled());
        // The request's folder ends in "/", while absolutePath() gives it without one.
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.Path()));
        EXPECT_EQ(dialog->selectedFiles(), QStringList { QString::fromStdString(dir / "track.kml") });
        dialog->selectFile(QString::fromStdString(dir / "typed"));
        // accept() is protected in QFileDialog but public and virtual in QDialog, so the call
        // through the base class still runs the file dialog's own checks.
        static_cast<QDialog *>(dialog)->accept(); // as the dialog's own Open or Save button does
    });
    EXPECT_EQ(services.RunFileDialog(&window, request), dir / "typed");
}

TEST_F(RealDialogs, SaveDialogConfirmsReplacingAndAddsNoExtension)
{
    FileDialogRequest request { FileDialogKind::Save, "iniファイル (*.ini)", dir.Path() + "/", "" };
    WhenShown<QFileDialog>([&](QFileDialog *dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Only the option is looked at: "shift" does not exist in the fresh folder, so no question
        // about replacing comes up here.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        EXPECT_EQ(dialog->nameFilters(), QStringList { "iniファイル (*.ini)" });
        EXPECT_EQ(FileTypesShown(dialog), QStringList { "iniファイル" });
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.Path()));
        // A bare name is resolved against the dialog's folder, which is why the result is the full
        // path, still without ".ini".
        dialog->selectFile("shift");
        static_cast<QDialog *>(dialog)->accept(); // as the dialog's own Open or Save button does
    });
    EXPECT_EQ(services.RunFileDialog(&window, request), dir / "shift");
}

TEST_F(RealDialogs, CancelledDialogGivesNoName)
{
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path(), "" };
    WhenShown<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    EXPECT_EQ(services.RunFileDialog(&window, request), std::nullopt);
}

TEST_F(RealDialogs, FileDialogStandsCentredWithAThirdOfTheSpareHeightAbove)
{
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path(), "" };
    WhenShown<QFileDialog>([](QFileDialog *dialog) {
        QRect screen = dialog->screen()->availableGeometry();
        QRect frame = dialog->frameGeometry();
        // The available area need not start at 0, so its origin is taken off before comparing. One
        // pixel of slack allows for integer division.
        EXPECT_LE(std::abs(frame.left() - screen.left() - (screen.width() - frame.width()) / 2), 1);
        // With 1080 pixels available and a frame 480 high, 600 are spare and 200 belong above the
        // dialog.
        EXPECT_LE(std::abs(frame.top() - screen.top() - (screen.height() - frame.height()) / 3), 1);
        dialog->reject();
    });
    services.RunFileDialog(&window, request);
}

TEST_F(RealDialogs, ErrorBoxShowsTheErrorIconAndOneOkButton)
{
    WhenShown<QMessageBox>([](QMessageBox *box) {
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), "Orvella");
        EXPECT_EQ(box->text(), "ストリームへの書き込みエラー.");
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
        EXPECT_TRUE(box->isModal());
        // The click closes the box, which lets the blocking ShowError call return.
        box->buttons()[0]->click();
    });
    services.ShowError(&window, "Orvella", "ストリームへの書き込みエラー.");
}

TEST_F(RealDialogs, InformationBoxShowsTheInformationIconAndOneOkButton)
{
    const QString text
        = QStringLiteral("座標を 2 個移動しました。\n座標として読み取れなかった 1 個は移動していません。");
    WhenShown<QMessageBox>([&text](QMessageBox *box) {
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->windowTitle(), "Orvella");
        EXPECT_EQ(box->text(), text);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
        EXPECT_TRUE(box->isModal());
        box->buttons()[0]->click();
    });
    services.ShowInformation(&window, "Orvella", text);
}

TEST_F(RealDialogs, ReplaceQuestionAnswersYesOnlyWhenAskedTo)
{
    WhenShown<QMessageBox>([](QMessageBox *box) {
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // No is the default, so a stray Enter does not replace a file. The cast gives both
        // pointers one type for the comparison.
        EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::No));
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(services.AskYesNo(&window, "Orvella", "置き換えますか?"));
    // Each timer answers a single dialog, so the second question needs its own.
    WhenShown<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    EXPECT_FALSE(services.AskYesNo(&window, "Orvella", "置き換えますか?"));
}

} // namespace

TEST_F(RealDialogs, UnmovedQuestionOffersThreeAnswersAndMovesEveryCoordinateByDefault)
{
    const QString question = QStringLiteral("形式を問わずすべての座標を移動して保存しますか?");
    struct Case {
        const char *button; // clicked, or nullptr for Enter, or "Escape"
        UnmovedAnswer answer;
    };
    const Case cases[] = {
        { nullptr, UnmovedAnswer::MoveEvery },
        { "Escape", UnmovedAnswer::Cancel },
        { "すべて移動して保存", UnmovedAnswer::MoveEvery },
        { "このまま保存", UnmovedAnswer::SaveAsItIs },
        { "キャンセル", UnmovedAnswer::Cancel },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button ? c.button : "Enter");
        WhenShown<QMessageBox>([&](QMessageBox *box) {
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            EXPECT_EQ(box->windowTitle(), "Orvella");
            EXPECT_EQ(box->text(), question);
            QStringList captions;
            for (QAbstractButton *button : box->buttons())
                captions << button->text();
            // The order of the buttons depends on the platform's style, so the captions are
            // compared sorted by code unit: こ (U+3053), す (U+3059), キ (U+30AD).
            captions.sort();
            EXPECT_EQ(captions, (QStringList { "このまま保存", "すべて移動して保存", "キャンセル" }));
            EXPECT_EQ(box->defaultButton()->text(), "すべて移動して保存");
            if (!c.button) {
                // The key goes to the box and not to a button, so it is the dialog's own handling
                // of Enter that has to find the default button.
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            if (QString(c.button) == "Escape") {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // Captions are unique, as checked above, so exactly one button is clicked.
            for (QAbstractButton *button : box->buttons())
                if (button->text() == c.button)
                    button->click();
        });
        EXPECT_EQ(services.AskAboutUnmoved(&window, "Orvella", question), c.answer);
    }
}
