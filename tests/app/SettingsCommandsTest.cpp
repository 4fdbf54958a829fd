/*
 * Drives the main window's settings actions against scripted form services and real files in a
 * temporary folder. A test first queues what the user will answer (a file name, a yes or no, or a
 * function that plays the dialog), then triggers the menu action, which runs to its end before
 * trigger() returns. The outcome is read from three places: the files on disk, the two shift
 * boxes, and the dialogs, questions and errors the services recorded. Answers must therefore be in
 * place before the action starts.
 */
#include "CommandError.h"
#include "FakeFormServices.h"
#include "FileNames.h"
#include "ShiftFromPointsDialog.h"
#include "TestFiles.h"
#include "Unit1.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using orvella::test::ReadBytes;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

class SettingsCommands : public testing::Test {
protected:
    // The name is queued first because the action asks for it while trigger() runs. std::nullopt
    // stands for a cancelled dialog.
    void OpenSettings(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.ui.N2->trigger();
    }
    void SaveSettings(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.ui.N3->trigger();
    }
    void SetShifts(int north, int east)
    {
        window.SetNorthShift(static_cast<orvella::ShiftAmount>(north));
        window.SetEastShift(static_cast<orvella::ShiftAmount>(east));
    }
    // Reads through the window, so text typed into a box counts when it is a number, held within
    // the range.
    std::pair<int, int> Shifts() { return { window.NorthShift(), window.EastShift() }; }

    TempDir dir;
    // Declared before the window that is built on it, so it is also destroyed after it.
    FakeFormServices services;
    TFormMain window { services };
};

// How the two lines are written is the settings writer's; the window gives it
// its two shifts under the name with ".ini".
TEST_F(SettingsCommands, SaveWritesTheTwoShiftsAsTwoLines)
{
    SetShifts(-125, 40);
    SaveSettings(dir / "shift");
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "-125\r\n40\r\n");
    // The chosen name "shift" itself must not appear, nor any temporary file left from the save.
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "shift.ini" });
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SettingsCommands, SaveHoldsTypedNumbersOutsideTheRangeToItsEndsAndShowsThem)
{
    window.ui.EditIdo->setText("12000");
    window.ui.EditKdo->setText("-10000");
    EXPECT_EQ(Shifts(), std::make_pair(9999, -9999));
    EXPECT_EQ(window.ui.EditIdo->text(), "12000"); // reading the shifts leaves the boxes as typed
    // Saving is the step that puts the held amounts back into the boxes, now grouped with ",".
    SaveSettings(dir / "shift");
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "9999\r\n-9999\r\n");
    EXPECT_EQ(window.ui.EditIdo->text(), "9,999");
    EXPECT_EQ(window.ui.EditKdo->text(), "-9,999");
}

// The tests run from a build folder outside the home folder: however
// writable, that is no folder of the user's, so the dialogs start at home.
TEST_F(SettingsCommands, DialogsStartInTheHomeFolderAndThenOfferTheNameChosen)
{
    const std::string exeDir
        = orvella::DirectoryPart(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    const std::string home = QFile::encodeName(QDir::homePath()).toStdString() + "/";
    ASSERT_TRUE(exeDir.ends_with("/"));
    // In a build folder under the home folder the program's own folder could count as the user's,
    // and the expectations below would not apply.
    ASSERT_FALSE(exeDir.starts_with(home)) << "run the tests from a build folder outside " << home;
    // The folder has to be writable for the test to mean anything: otherwise it could be passed
    // over for that reason and not for lying outside the home folder.
    ASSERT_EQ(access(exeDir.c_str(), W_OK), 0);
    EXPECT_EQ(window.ExeDir, exeDir);

    // Three dialogs follow: a save that is answered, then a save and an open that are cancelled.
    // The cancelled ones still record what they offered.
    SaveSettings(dir / "shift");
    SaveSettings(std::nullopt);
    OpenSettings(std::nullopt);
    ASSERT_EQ(services.dialogs.size(), 3u);
    EXPECT_EQ(services.dialogs[0].kind, FileDialogKind::Save);
    EXPECT_EQ(services.dialogs[0].filter, "iniファイル (*.ini)");
    EXPECT_EQ(services.dialogs[0].directory, home);
    EXPECT_EQ(services.dialogs[0].fileName, "");
    EXPECT_EQ(services.dialogs[1].fileName, dir / "shift"); // the name as chosen, before ".ini"
    EXPECT_EQ(services.dialogs[2].kind, FileDialogKind::Open);
    EXPECT_EQ(services.dialogs[2].filter, "iniファイル (*.ini)");
    EXPECT_EQ(services.dialogs[2].directory, home);
    // The open dialog does not take over the name chosen for saving.
    EXPECT_EQ(services.dialogs[2].fileName, "");
}

TEST_F(SettingsCommands, OpenSetsBothShiftsAndReplacesTypedText)
{
    SetShifts(-125, 40);
    SaveSettings(dir / "shift.ini");
    // Other amounts than the saved ones, so that only reading the file can bring -125 and 40 back.
    SetShifts(3, 4);
    window.ui.EditIdo->setText("typed");

    OpenSettings(dir / "shift.ini");
    EXPECT_EQ(window.ui.EditIdo->text(), "-125");
    EXPECT_EQ(window.ui.EditKdo->text(), "40");
    EXPECT_EQ(Shifts(), std::make_pair(-125, 40));
    EXPECT_TRUE(services.errors.empty());
}

// Which lines count and what each gives is the settings reader's; the window
// holds what it gives within the range.
TEST_F(SettingsCommands, OpenHoldsTheShiftsWithinRange)
{
    SetShifts(5, 6);
    WriteBytes(dir / "shift.ini", "99999\r\n-99999\r\n"); // low 16 bits: -31073 and 31073
    OpenSettings(dir / "shift.ini");
    // The signs come out swapped because the cut to 16 bits happens before the range is applied:
    // 99999 - 131072 = -31073, held at -9999. Clamping the number as written would give 9999.
    EXPECT_EQ(Shifts(), std::make_pair(-9999, 9999));
}

TEST_F(SettingsCommands, OpenChangesNothingWithoutTwoLines)
{
    WriteBytes(dir / "one.ini", "12\r\n");
    WriteBytes(dir / "empty.ini", "");
    mkdir((dir / "folder.ini").c_str(), 0755);
    struct Case {
        const char *what;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        { "one line", dir / "one.ini" },
        { "empty file", dir / "empty.ini" },
        { "cancel", std::nullopt },
        { "missing file", dir / "missing.ini" },
        { "folder", dir / "folder.ini" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetShifts(5, 6);
        // "typed" is no number, so the east shift still reads as 6. A file that was wrongly
        // applied would show both in the text and in the amounts.
        window.ui.EditKdo->setText("typed");
        OpenSettings(c.answer);
        EXPECT_EQ(window.ui.EditKdo->text(), "typed");
        EXPECT_EQ(Shifts(), std::make_pair(5, 6));
    }
    // Errors add up over the loop, so this one check covers every row: even a missing file or a
    // folder is passed over in silence.
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SettingsCommands, OpenRefusesPipesAndDevicesAndShiftsStay)
{
    // A pipe without a writer would block an ordinary open for reading, and /dev/urandom never
    // ends, so both have to be turned away before any reading.
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    for (const std::string &name : { dir / "pipe.ini", std::string("/dev/urandom") }) {
        SCOPED_TRACE(name);
        services.errors.clear();
        SetShifts(5, 6);
        OpenSettings(name);
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(services.errors[0].text.toStdString(), orvella::WithFullStop(orvella::NotRegularFileErrorText(name)));
        EXPECT_EQ(Shifts(), std::make_pair(5, 6));
    }
}

TEST_F(SettingsCommands, UnreadableFileIsReportedAndShiftsStay)
{
    SetShifts(5, 6);
    // A regular file by type that opens, but whose first read fails because nothing is mapped at
    // address 0. It gets past the check for pipes and devices and reaches the read error.
    OpenSettings("/proc/self/mem");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_TRUE(services.errors[0].text.endsWith(" は開けません.")) << services.errors[0].text.toStdString();
    EXPECT_EQ(Shifts(), std::make_pair(5, 6));
}

TEST_F(SettingsCommands, TargetThatCannotBeReplacedIsReportedAndLeftAlone)
{
    WriteBytes(dir / "locked.ini", "1\r\n2\r\n");
    // The folder stays writable, so renaming a new file over this one would succeed. The refusal
    // has to come from the file's own mode.
    chmod((dir / "locked.ini").c_str(), 0444);
    SetShifts(5, 6);
    SaveSettings(dir / "locked.ini");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text.toStdString(),
        orvella::WithFullStop(orvella::CreateErrorText(dir / "locked.ini", EACCES)));
    EXPECT_EQ(services.errors[0].title, "app_tests");
    EXPECT_EQ(ReadBytes(dir / "locked.ini"), "1\r\n2\r\n");
    EXPECT_EQ(Shifts(), std::make_pair(5, 6));
}

TEST_F(SettingsCommands, ForcedNameOfAnExistingFileIsAskedAboutFirst)
{
    WriteBytes(dir / "shift.ini", "old");
    SetShifts(1, 2);
    // The file dialog saw only "shift", which does not exist, so it had nothing to confirm. The
    // window has to ask about "shift.ini" itself, and here the answer is no.
    services.replies = { false };
    SaveSettings(dir / "shift");
    ASSERT_EQ(services.questions.size(), 1u);
    EXPECT_TRUE(services.questions[0].contains(QString::fromStdString(dir / "shift.ini")));
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "old");

    services.replies = { true };
    SaveSettings(dir / "shift");
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "1\r\n2\r\n");
}

TEST_F(SettingsCommands, CancelledSaveWritesNothing)
{
    SaveSettings(std::nullopt);
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_TRUE(services.errors.empty());
}

// Types the two points into the dialog, as a person would, and reads what it shows.
struct PointsTyped {
    const char *fromLatitude;
    const char *fromLongitude;
    const char *toLatitude;
    const char *toLongitude;
};

TEST_F(SettingsCommands, ShiftFromTwoPointsShowsTheStepsAsTypedAndOkSetsBothShifts)
{
    // In the first row 0.000009 degrees of latitude is about 1 m and gives 10, so one step is 0.1
    // m. At latitude 35.6 a degree of longitude is shorter, hence 0.0000111 degrees for 1 m west,
    // or -10. The 0.1 degrees in the "beyond" row are some 11 km, about 111,000 steps against a
    // limit of 9999.
    struct Case {
        const char *what;
        PointsTyped points;
        bool okEnabled;
        std::string shown; // what the result line starts with
        std::pair<int, int> shifts; // after OK; unchanged when OK is closed
    };
    // From the file's position in Tokyo to one 1 m north and 1 m west of it.
    const Case cases[] = {
        { "1 m north and 1 m west", { "35.6", "139.7", "35.600009", "139.6999889" }, true, "緯度方向移動量 10 (",
            { 10, -10 } },
        { "a box not yet filled", { "35.6", "139.7", "35.600009", "" }, false,
            "2 つの位置の緯度と経度を数値で入力してください。", { 5, 6 } },
        { "no number", { "35.6", "139.7", "north", "139.7" }, false, "2 つの位置の緯度と経度を数値で入力してください。",
            { 5, 6 } },
        { "beyond the largest shift", { "35.6", "139.7", "35.7", "139.7" }, false, "北方向の移動量 ", { 5, 6 } },
        { "no latitude", { "95", "139.7", "35.6", "139.7" }, false, "緯度 95 は -90 から 90 の範囲にありません",
            { 5, 6 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting each row from 5 and 6 keeps the 10 and -10 of the first row from leaking into
        // those that expect no change.
        SetShifts(5, 6);
        std::string shown;
        bool okEnabled = false;
        // The services call this in place of showing the dialog, and its result tells the window
        // whether OK was chosen. The captured locals are filled by the time trigger() returns.
        services.onDialog = [&](QDialog &dialog) {
            auto &points = dynamic_cast<ShiftFromPointsDialog &>(dialog);
            points.FromLatitude->setText(c.points.fromLatitude);
            points.FromLongitude->setText(c.points.fromLongitude);
            points.ToLatitude->setText(c.points.toLatitude);
            points.ToLongitude->setText(c.points.toLongitude);
            // Read straight after the last setText, with no events processed between, so the
            // dialog has to update its result line as the text changes.
            shown = points.Result->text().toStdString();
            QPushButton *ok = points.Buttons->button(QDialogButtonBox::Ok);
            okEnabled = ok->isEnabled();
            ok->click(); // a closed button does nothing
            // When OK is closed the click leaves the result at its initial Rejected, so the window
            // sees a cancelled dialog.
            return points.result() == QDialog::Accepted;
        };
        window.ui.N5->trigger();
        EXPECT_EQ(okEnabled, c.okEnabled);
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
        EXPECT_EQ(Shifts(), c.shifts);
    }
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SettingsCommands, ShiftFromTwoPointsCancelledChangesNothing)
{
    SetShifts(5, 6);
    // These are the valid points of the first row above, so only the returned false can keep the
    // shifts at 5 and 6.
    services.onDialog = [](QDialog &dialog) {
        auto &points = dynamic_cast<ShiftFromPointsDialog &>(dialog);
        points.FromLatitude->setText("35.6");
        points.FromLongitude->setText("139.7");
        points.ToLatitude->setText("35.600009");
        points.ToLongitude->setText("139.6999889");
        return false;
    };
    window.ui.N5->trigger();
    // Without this the test would also pass if the action never opened the dialog.
    EXPECT_EQ(services.dialogsRun, 1);
    EXPECT_EQ(Shifts(), std::make_pair(5, 6));
}

} // namespace
