// The Qt window as the commands' view: what a person does at its controls
// reaches the commands, and what the commands show appears in it. What each
// command does is tested once, against a fake window (tests/app/commands).
#include "BusyCursor.h"
#include "FakeDialogs.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WorkProgress.h"
#include "base/CommandError.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

using orvella::test::DataFile;
using orvella::test::ReadBytes;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

// Each test drives a real TFormMain through its own controls while FakeDialogs stands in for the
// people-facing boxes. Names and shifts the window will ask for are queued in services before the
// control is used, and errors and notices are read back from services afterwards.
class QtWindowView : public testing::Test {
protected:
    // The name is queued before the click because click() runs the connected slots before it
    // returns; the command would otherwise ask for a name with none waiting.
    void Open(const std::string &name)
    {
        services.answers.push_back(name);
        window.ui.ButtonLoad->click();
    }
    void Save(const std::string &name)
    {
        services.answers.push_back(name);
        window.ui.ButtonSave->click();
    }

    // The order matters: window is built on services, so services comes first, and destruction in
    // reverse takes the window down before the dialogs it uses.
    TempDir dir;
    FakeDialogs services { BusyCursorShown };
    TFormMain window { services };
};

// Ten steps of 10 cm are 1 m. North that is 0.0000090 degrees, so 35.6 becomes 35.6000090; west at
// this latitude it is about 0.0000111, so 139.7 becomes 139.6999889.
TEST_F(QtWindowView, TypedShiftsAndTheLayoutItemReachTheSave)
{
    const std::string exported = "<kml>\n<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\n"
                                 "<coordinates>139.7,35.6,0 139.8,35.7,0</coordinates>\n</kml>\n";
    WriteBytes(dir / "export.kml", exported);
    Open(dir / "export.kml");
    EXPECT_EQ(window.ui.LabelSrcFn->text(), "export.kml");
    window.ui.EditIdo->setText(" 10");
    window.ui.EditKdo->setText("-10");
    // The LookAt and the tuples on the tag's own line move in the expected output only because
    // this item is triggered before the save.
    window.ui.N4->trigger();
    Save(dir / "moved.kml");
    EXPECT_EQ(ReadBytes(dir / "moved.kml"),
        "<kml>\n<LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\n"
        "<coordinates>139.6999889,35.6000090,0 139.7999889,35.7000090,0</coordinates>\n</kml>\n");
    EXPECT_EQ(window.ui.EditIdo->text(), "10") << "the box shows the amount the save took";
    EXPECT_TRUE(services.errors.empty());
    EXPECT_TRUE(services.unmovedQuestions.empty());
}

TEST_F(QtWindowView, SettingsAndTheTwoPointShiftSetTheSpinControls)
{
    // 12000 is past the limit and is held at 9999, while -1,234 is read with its grouping comma.
    // The file gets plain digits and the added .ini ending.
    window.ui.EditIdo->setText("12000");
    window.ui.EditKdo->setText("-1,234");
    services.answers = { dir / "shift" };
    window.ui.N3->trigger();
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "9999\r\n-1234\r\n");
    EXPECT_EQ(window.ui.EditIdo->text(), "9,999");

    // Both controls go back to zero so that the values checked next can only come from the file
    // that N2 loads.
    window.ui.UpDownIdo->SetPosition(0);
    window.ui.UpDownKdo->SetPosition(0);
    services.answers = { dir / "shift.ini" };
    window.ui.N2->trigger();
    EXPECT_EQ(window.ui.EditIdo->text(), "9,999");
    EXPECT_EQ(window.ui.EditKdo->text(), "-1,234");

    // The points lie 0.000009 degrees north and 0.0000111 degrees west of each other, about 1 m
    // each way, hence 10 and -10 steps.
    services.pointShifts = { orvella::ShiftBetweenPoints(35.6L, 139.7L, 35.600009L, 139.6999889L) };
    window.ui.N5->trigger();
    EXPECT_EQ(window.ui.EditIdo->text(), "10");
    EXPECT_EQ(window.ui.EditKdo->text(), "-10");
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(QtWindowView, FailureIsShownWithTheTitleOnceTheBusyCursorIsGone)
{
    Open(DataFile("utf16le.kml"));
    // ASSERT rather than EXPECT, since errors[0] is read below.
    ASSERT_EQ(services.errors.size(), 1u);
    // The title is the program name that the test environment hands to QApplication as argv[0].
    EXPECT_EQ(services.errors[0].title, "app_tests");
    EXPECT_EQ(services.errors[0].text, orvella::WithFullStop(orvella::NulByteErrorText(DataFile("utf16le.kml"))));
    EXPECT_FALSE(services.errors[0].busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtWindowView, LabelShowsTheNameAsItIsAndGrowsPastTheRightEdge)
{
    // In a label an ampersand can mark a shortcut key and vanish from view, so the width is
    // compared with the size hint as well as the text.
    const std::string ampersand = "a&b.kml";
    const std::string longName = std::string(120, 'x') + ".kml";
    WriteBytes(dir / ampersand, orvella::test::kSampleDocument);
    WriteBytes(dir / longName, orvella::test::kSampleDocument);

    Open(dir / ampersand);
    EXPECT_EQ(window.ui.LabelSrcFn->text().toStdString(), ampersand);
    EXPECT_EQ(window.ui.LabelSrcFn->width(), window.ui.LabelSrcFn->sizeHint().width());
    EXPECT_EQ(window.ui.LabelSrcFn->height(), 15);

    Open(dir / longName);
    EXPECT_EQ(window.ui.LabelSrcFn->text().toStdString(), longName);
    // The window is 418 wide. The label may run past that edge, but the window must not grow with
    // it.
    EXPECT_GT(window.ui.LabelSrcFn->geometry().right(), 418);
    EXPECT_EQ(window.width(), 418);
}

// Counts the progress boxes that were shown.
class ProgressBoxes : public QObject {
public:
    // A filter on the application object sees the events of every widget, so boxes created deep
    // inside a command are counted too.
    ProgressBoxes() { qApp->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QProgressDialog *>(watched))
            ++shown;
        // False lets the event go on to its receiver; true would keep the box from being shown
        // properly.
        return false;
    }
};

// Every open and save here lasts "long": the box appears at the first report.
TEST_F(QtWindowView, LongOpenAndSaveShowTheirProgressBoxes)
{
    // The threshold is static and outlives the test, so the destructor puts the old value back
    // even when an ASSERT leaves early.
    struct ShowAtOnce {
        int kept = std::exchange(WorkProgress::showAfterMilliseconds, 0);
        ~ShowAtOnce() { WorkProgress::showAfterMilliseconds = kept; }
    } showAtOnce;
    WriteBytes(dir / "large.kml", orvella::test::LargeDocument(300000));

    ProgressBoxes boxes;
    // Events posted before a command run while it works, once its box is up:
    // the window is drawn, yet the busy cursor shows that the command still runs.
    bool handledDuringOpen = false;
    // No event loop runs in the test itself, so this timer can fire only when the command
    // processes events.
    QTimer::singleShot(0, [&] { handledDuringOpen = BusyCursorShown(); });
    Open(dir / "large.kml");
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_TRUE(handledDuringOpen);

    bool handledDuringSave = false;
    QTimer::singleShot(0, [&] { handledDuringSave = BusyCursorShown(); });
    Save(dir / "moved.kml");
    // The count runs on from the open: one box there and two in the save make 3.
    EXPECT_EQ(boxes.shown, 3) << "one while the coordinates move, one while the file is written";
    EXPECT_TRUE(handledDuringSave);
    EXPECT_TRUE(services.errors.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box is gone once the work is done";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The batch's box has a cancel button: pressed while the first file is under
// way, it stops the batch once that file is saved.
TEST_F(QtWindowView, CancelInTheBatchBoxStopsBetweenFiles)
{
    struct ShowAtOnce {
        int kept = std::exchange(WorkProgress::showAfterMilliseconds, 0);
        ~ShowAtOnce() { WorkProgress::showAfterMilliseconds = kept; }
    } showAtOnce;
    struct PressCancelOnShow : QObject {
        PressCancelOnShow() { qApp->installEventFilter(this); }
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *box = qobject_cast<QProgressDialog *>(watched);
            if (event->type() == QEvent::Show && box) {
                QPushButton *cancel = box->findChild<QPushButton *>();
                EXPECT_NE(cancel, nullptr) << "the batch's box has a cancel button";
                // The click is posted, not made here, so the box finishes showing first. With the
                // button as context, the timer is dropped if the button is gone.
                if (cancel)
                    QTimer::singleShot(0, cancel, &QPushButton::click);
            }
            return false;
        }
    } pressCancel;
    std::filesystem::create_directory(dir / "out");
    for (const char *name : { "a.kml", "b.kml", "c.kml" })
        WriteBytes(dir / name, orvella::test::LargeDocument(100000));

    window.ui.N4->trigger(); // one pass over the files, each written as it is reached
    services.fileLists = { { dir / "a.kml", dir / "b.kml", dir / "c.kml" } };
    services.folders = { dir / "out" };
    window.ui.N6->trigger();

    EXPECT_TRUE(std::filesystem::exists(dir / "out/a.kml"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/b.kml"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/c.kml"));
    ASSERT_EQ(services.informations.size(), 1u);
    // One of three files was corrected and the other two were left because of the cancel.
    EXPECT_EQ(services.informations[0].text,
        "3 個のファイルのうち 1 個を補正しました。\n中止したため、残りの 2 個は補正していません。");
    EXPECT_FALSE(services.informations[0].busy);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
