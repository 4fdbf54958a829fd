// The real dialogs, answered by a timer that acts on the modal dialog as soon
// as it is up, the way a person would.
#include "FormServices.h"
#include "ShiftFromPointsDialog.h"
#include "TestFiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using orvella::FileDialogKind;
using orvella::FileDialogRequest;
using orvella::UnmovedAnswer;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

// Runs `act` on the modal dialog once it is shown.
template <typename Dialog> void WhenShown(std::function<void(Dialog *)> act)
{
    // The dialog call blocks in its own event loop, so the action must be scheduled before it, and
    // this timer fires inside that loop. It has no parent and frees itself once it has acted.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
        // Until a visible modal dialog of the wanted type is up, each tick returns and the timer
        // tries again 10 ms later.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the action runs, because the action can process events itself and would
        // otherwise be started a second time.
        timer->stop();
        // The timer is still delivering its signal here, so its deletion waits for the event loop.
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

// The entries of the dialog's list of file types, as the user reads them.
QStringList FileTypesShown(QFileDialog *dialog)
{
    auto *types = dialog->findChild<QComboBox *>("fileTypeCombo");
    // A missing combo box gives an empty list, so the caller's comparison fails instead of
    // crashing.
    if (!types)
        return {};
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
        shown << types->itemText(i);
    return shown;
}

// Runs the real Qt services with a plain, never shown widget as the parent. The members are
// destroyed in reverse order, so the services go before the window they point to.
class RealDialogs : public testing::Test {
protected:
    RealDialogs() { services.SetParent(&window); }

    TempDir dir;
    QWidget window;
    QtFormServices services;
};

TEST_F(RealDialogs, OpenDialogOffersOneFileTypeAndTakesANameThatDoesNotExist)
{
    WriteBytes(dir / "track.kml", "");
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path() + "/", dir / "track.kml" };
    // Capturing by reference is fine here: the action runs while RunFileDialog below is still
    // waiting, so the test's locals are alive.
    WhenShown<QFileDialog>([&](QFileDialog *dialog) {
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        // AnyFile is what lets a name through that does not exist. With ExistingFile the dialog
        // would refuse "typed" and stay open.
        EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
        EXPECT_EQ(dialog->nameFilters(), QStringList { "kmlファイル (*.kml)" });
        // The list shows the caption without its pattern, while the full filter string is still
        // kept by the dialog. The check on the file model then shows that the pattern is really
        // applied.
        EXPECT_EQ(FileTypesShown(dialog), QStringList { "kmlファイル" });
        ASSERT_NE(dialog->findChild<QFileSystemModel *>(), nullptr);
        EXPECT_EQ(dialog->findChild<QFileSystemModel *>()->nameFilters(), QStringList { "*.kml" });
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        EXPECT_TRUE(dialog->isSizeGripEnabled());
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.Path()));
        EXPECT_EQ(dialog->selectedFiles(), QStringList { QString::fromStdString(dir / "track.kml") });
        dialog->selectFile(QString::fromStdString(dir / "typed"));
        // QFileDialog makes accept() protected, while it is public in QDialog. The call through
        // the base class still runs QFileDialog's own version, with its checks on the name.
        static_cast<QDialog *>(dialog)->accept(); // as the dialog's own Open or Save button does
    });
    // The name comes back as typed, with no ".kml" added, though the filter names that type.
    EXPECT_EQ(services.RunFileDialog(request), dir / "typed");
}

TEST_F(RealDialogs, SaveDialogConfirmsReplacingAndAddsNoExtension)
{
    FileDialogRequest request { FileDialogKind::Save, "iniファイル (*.ini)", dir.Path() + "/", "" };
    WhenShown<QFileDialog>([&](QFileDialog *dialog) {
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The dialog asks about a file by the name typed into it. "shift" does not exist here, so
        // no question comes up to block the test.
        EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        EXPECT_EQ(dialog->nameFilters(), QStringList { "iniファイル (*.ini)" });
        EXPECT_EQ(FileTypesShown(dialog), QStringList { "iniファイル" });
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(dir.Path()));
        dialog->selectFile("shift");
        static_cast<QDialog *>(dialog)->accept(); // as the dialog's own Open or Save button does
    });
    // The bare file name comes back as a full path in the dialog's folder, still without ".ini".
    EXPECT_EQ(services.RunFileDialog(request), dir / "shift");
}

TEST_F(RealDialogs, CancelledDialogGivesNoName)
{
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path(), "" };
    WhenShown<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    EXPECT_EQ(services.RunFileDialog(request), std::nullopt);
}

TEST_F(RealDialogs, FileDialogStandsCentredWithAThirdOfTheSpareHeightAbove)
{
    FileDialogRequest request { FileDialogKind::Open, "kmlファイル (*.kml)", dir.Path(), "" };
    WhenShown<QFileDialog>([](QFileDialog *dialog) {
        QRect screen = dialog->screen()->availableGeometry();
        QRect frame = dialog->frameGeometry();
        EXPECT_LE(std::abs(frame.left() - screen.left() - (screen.width() - frame.width()) / 2), 1);
        // With 1080 pixels of screen and a frame of 480, 600 are spare and the top edge stands at
        // 200. The allowance of one pixel covers rounding.
        EXPECT_LE(std::abs(frame.top() - screen.top() - (screen.height() - frame.height()) / 3), 1);
        dialog->reject();
    });
    // The result is not looked at, since the placement was checked while the dialog was up.
    services.RunFileDialog(request);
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
        // Clicking the button closes the box. Without it ShowError would not return.
        box->buttons()[0]->click();
    });
    services.ShowError("Orvella", "ストリームへの書き込みエラー.");
}

TEST_F(RealDialogs, InformationBoxShowsTheInformationIconAndOneOkButton)
{
    const std::string text = "座標を 2 個移動しました。\n座標として読み取れなかった 1 個は移動していません。";
    WhenShown<QMessageBox>([&text](QMessageBox *box) {
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->windowTitle(), "Orvella");
        // Compares the whole text, so the line break between the two sentences must arrive
        // unchanged.
        EXPECT_EQ(box->text().toStdString(), text);
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
        EXPECT_TRUE(box->isModal());
        box->buttons()[0]->click();
    });
    services.ShowInformation("Orvella", text);
}

TEST_F(RealDialogs, ReplaceQuestionAnswersYesOnlyWhenAskedTo)
{
    WhenShown<QMessageBox>([](QMessageBox *box) {
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // With No as the default, pressing Enter by habit does not replace a file. The cast gives
        // both sides the same pointer type for the comparison.
        EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::No));
        box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(services.AskYesNo("Orvella", "置き換えますか?"));
    // Each timer serves one dialog, so the second question needs its own.
    WhenShown<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    EXPECT_FALSE(services.AskYesNo("Orvella", "置き換えますか?"));
}

} // namespace

TEST_F(RealDialogs, UnmovedQuestionOffersThreeAnswersAndMovesEveryCoordinateByDefault)
{
    const std::string question = "形式を問わずすべての座標を移動して保存しますか?";
    struct Case {
        const char *button; // clicked, or nullptr for Enter, or "Escape"
        UnmovedAnswer answer;
    };
    // Enter and the first button must agree, as must Escape and the cancel button, so the keyboard
    // and the mouse lead to the same three answers.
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
            EXPECT_EQ(box->text().toStdString(), question);
            QStringList captions;
            for (QAbstractButton *button : box->buttons())
                captions << button->text();
            // The order of the buttons follows the platform's style, so both lists are compared
            // sorted. By character code the hiragana こ and す come before the katakana キ.
            captions.sort();
            EXPECT_EQ(captions, (QStringList { "このまま保存", "すべて移動して保存", "キャンセル" }));
            EXPECT_EQ(box->defaultButton()->text(), "すべて移動して保存");
            if (!c.button) {
                // The key goes to the box itself, which passes Enter on to its default button.
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            if (QString(c.button) == "Escape") {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            // The button is found by its caption, since the order is not fixed. The click ends the
            // box, and AskAboutUnmoved returns its answer.
            for (QAbstractButton *button : box->buttons())
                if (button->text() == c.button)
                    button->click();
        });
        EXPECT_EQ(services.AskAboutUnmoved("Orvella", question), c.answer);
    }
}

// Types the two points into the dialog, as a person would, and reads what it shows.
TEST_F(RealDialogs, ShiftFromTwoPointsShowsTheStepsAsTypedAndOkGivesTheShift)
{
    // Each case gives four texts and says whether OK is open, how the result line starts and which
    // shift comes back. The line is compared by its start, as it may go on with further details.
    // For the case beyond the largest shift, 0.1 degrees of latitude is about 11 km, over 100,000
    // steps of 10 cm against a limit of 9999.
    struct Case {
        const char *what;
        const char *points[4]; // from latitude and longitude, to latitude and longitude
        bool okEnabled;
        std::string shown; // what the result line starts with
        std::optional<std::pair<int, int>> shift; // after OK, which a closed button does not give
    };
    // From the file's position in Tokyo to one 1 m north and 1 m west of it.
    const Case cases[] = {
        { "1 m north and 1 m west", { "35.6", "139.7", "35.600009", "139.6999889" }, true, "緯度方向移動量 10 (",
            std::pair(10, -10) },
        { "a box not yet filled", { "35.6", "139.7", "35.600009", "" }, false,
            "2 つの位置の緯度と経度を数値で入力してください。", std::nullopt },
        { "no number", { "35.6", "139.7", "north", "139.7" }, false, "2 つの位置の緯度と経度を数値で入力してください。",
            std::nullopt },
        { "beyond the largest shift", { "35.6", "139.7", "35.7", "139.7" }, false, "北方向の移動量 ", std::nullopt },
        { "no latitude", { "95", "139.7", "35.6", "139.7" }, false, "緯度 95 は -90 から 90 の範囲にありません",
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog's state is copied into these locals while it is open, to be checked after the
        // call has returned.
        std::string shown;
        bool okEnabled = false;
        WhenShown<QDialog>([&](QDialog *dialog) {
            // WhenShown was asked for any QDialog, so the exact class is checked here before its
            // fields are used.
            auto *points = dynamic_cast<ShiftFromPointsDialog *>(dialog);
            ASSERT_NE(points, nullptr);
            EXPECT_TRUE(points->isModal());
            points->FromLatitude->setText(c.points[0]);
            points->FromLongitude->setText(c.points[1]);
            points->ToLatitude->setText(c.points[2]);
            points->ToLongitude->setText(c.points[3]);
            // Read straight after the last setText, with OK not yet pressed, so the line has to
            // follow the typing by itself.
            shown = points->Result->text().toStdString();
            QPushButton *ok = points->Buttons->button(QDialogButtonBox::Ok);
            okEnabled = ok->isEnabled();
            ok->click(); // a closed button does nothing
            // Where OK was disabled the dialog is still open, and rejecting it is what lets
            // AskShiftFromPoints return.
            if (points->isVisible())
                points->reject();
        });
        std::optional<orvella::PointShift> shift = services.AskShiftFromPoints();
        EXPECT_EQ(okEnabled, c.okEnabled);
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
        // Stops on a mismatch, so the expected pair is read below just when there is one.
        ASSERT_EQ(shift.has_value(), c.shift.has_value());
        if (shift) {
            EXPECT_EQ(shift->north, c.shift->first);
            EXPECT_EQ(shift->east, c.shift->second);
        }
    }
}

TEST_F(RealDialogs, ShiftFromTwoPointsCancelledGivesNoShift)
{
    // The points are the valid pair that gives 10 and -10 when accepted, so the missing result
    // comes from the cancel and not from the input.
    WhenShown<QDialog>([](QDialog *dialog) {
        auto *points = dynamic_cast<ShiftFromPointsDialog *>(dialog);
        ASSERT_NE(points, nullptr);
        points->FromLatitude->setText("35.6");
        points->FromLongitude->setText("139.7");
        points->ToLatitude->setText("35.600009");
        points->ToLongitude->setText("139.6999889");
        points->reject();
    });
    EXPECT_EQ(services.AskShiftFromPoints(), std::nullopt);
}
