/*
 * Runs the window's settings commands, N2Click to open, N3Click to save and N5Click to take a
 * shift from two points, against a fake view and fake dialogs. A test puts the dialog's answer
 * into services before the click, since the command asks for it while it runs. It then checks the
 * two spin controls, the files in a temporary folder and the errors, questions and dialogs the
 * fakes recorded. Text assigned straight to a control stands for typing that no command has read
 * yet.
 */
#include "base/CommandError.h"
#include "FakeView.h"
#include "files/FileNames.h"
#include "rules/ShiftFromPoints.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using orvella::FileDialogKind;
using orvella::test::ReadBytes;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

class SettingsCommands : public testing::Test {
protected:
    void OpenSettings(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.N2Click();
    }
    void SaveSettings(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.N3Click();
    }
    void SetShifts(int north, int east)
    {
        view.north.Set(north);
        view.east.Set(east);
    }
    // Reads what the boxes stand for without rewriting them: a number beyond the range comes back
    // as the nearest end, and text that is no number gives the value last held, so "typed" after
    // SetShifts(5, 6) still reads as 6 in the east.
    std::pair<int, int> Shifts() { return { view.north.Position(), view.east.Position() }; }

    TempDir dir;
    // The user's home and the program's folder are the test's own, wherever
    // the build is and whatever HOME says.
    TempDir home;
    // Must stay above fake, as must home, because members are built in the order declared and
    // fake's initialiser uses both paths.
    TempDir programFolder;
    // The program path joins the test's own folder with the file name of the running binary, so
    // the folder is one the test controls while the name is the real one.
    FakeWindow fake { programFolder / std::filesystem::read_symlink("/proc/self/exe").filename().string(),
        home.Path() };
    FakeView &view = fake.view;
    FakeDialogs &services = fake.dialogs;
    orvella::WindowCommands &window = fake.commands;
};

// How the two lines are written is the settings writer's; the window gives it
// its two shifts under the name with ".ini".
TEST_F(SettingsCommands, SaveWritesTheTwoShiftsAsTwoLines)
{
    SetShifts(-125, 40);
    SaveSettings(dir / "shift");
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "-125\r\n40\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "shift.ini" });
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SettingsCommands, SaveHoldsTypedNumbersOutsideTheRangeToItsEndsAndShowsThem)
{
    view.north.text = "12000";
    view.east.text = "-10000";
    EXPECT_EQ(Shifts(), std::make_pair(9999, -9999));
    EXPECT_EQ(view.north.text, "12000"); // reading the shifts leaves the boxes as typed
    // The save takes over the typed numbers: the file gets the held values and the boxes are
    // rewritten with them, so 12000 becomes 9999 in the file and 9,999 on screen.
    SaveSettings(dir / "shift");
    EXPECT_EQ(ReadBytes(dir / "shift.ini"), "9999\r\n-9999\r\n");
    EXPECT_EQ(view.north.text, "9,999");
    EXPECT_EQ(view.east.text, "-9,999");
}

// The program lies in a folder outside the home folder: however writable,
// that is no folder of the user's, so the dialogs start at home.
TEST_F(SettingsCommands, DialogsStartInTheHomeFolderAndThenOfferTheNameChosen)
{
    const std::string exeDir = programFolder.Path() + "/";
    const std::string home = this->home.Path() + "/";
    ASSERT_EQ(access(exeDir.c_str(), W_OK), 0);
    EXPECT_EQ(window.ExeDir, exeDir);

    SaveSettings(dir / "shift");
    // The two cancelled dialogs serve to record what they offer: the save dialog brings back the
    // name chosen before, while the open dialog starts with an empty one.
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
    EXPECT_EQ(services.dialogs[2].fileName, "");
}

TEST_F(SettingsCommands, OpenSetsBothShiftsAndReplacesTypedText)
{
    SetShifts(-125, 40);
    SaveSettings(dir / "shift.ini");
    SetShifts(3, 4);
    view.north.text = "typed";

    OpenSettings(dir / "shift.ini");
    EXPECT_EQ(view.north.text, "-125");
    EXPECT_EQ(view.east.text, "40");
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
    // The signs swap on the way: 99999 - 65536 is 34463, which as a signed 16-bit number is 34463
    // - 65536 = -31073, so the large positive line ends at the lower limit and the negative one at
    // the upper.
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
        // The typed text is the witness: a command that read or reset this control would put a
        // number in its place.
        view.east.text = "typed";
        OpenSettings(c.answer);
        EXPECT_EQ(view.east.text, "typed");
        EXPECT_EQ(Shifts(), std::make_pair(5, 6));
    }
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(SettingsCommands, OpenRefusesPipesAndDevicesAndShiftsStay)
{
    // Opening a pipe for reading waits until someone opens it for writing, and /dev/urandom has no
    // end, so a command that simply read either one would hang the test.
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    for (const std::string &name : { dir / "pipe.ini", std::string("/dev/urandom") }) {
        SCOPED_TRACE(name);
        services.errors.clear();
        SetShifts(5, 6);
        OpenSettings(name);
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(services.errors[0].text, orvella::WithFullStop(orvella::NotRegularFileErrorText(name)));
        EXPECT_EQ(Shifts(), std::make_pair(5, 6));
    }
}

TEST_F(SettingsCommands, UnreadableFileIsReportedAndShiftsStay)
{
    SetShifts(5, 6);
    // This counts as a regular file, so it is not refused like a pipe, but reading from its start
    // fails because nothing is mapped at address 0.
    OpenSettings("/proc/self/mem");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_TRUE(services.errors[0].text.ends_with(" は開けません.")) << services.errors[0].text;
    EXPECT_EQ(Shifts(), std::make_pair(5, 6));
}

TEST_F(SettingsCommands, TargetThatCannotBeReplacedIsReportedAndLeftAlone)
{
    WriteBytes(dir / "locked.ini", "1\r\n2\r\n");
    chmod((dir / "locked.ini").c_str(), 0444);
    SetShifts(5, 6);
    SaveSettings(dir / "locked.ini");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, orvella::WithFullStop(orvella::CreateErrorText(dir / "locked.ini", EACCES)));
    EXPECT_EQ(services.errors[0].title, "app_command_tests");
    EXPECT_EQ(ReadBytes(dir / "locked.ini"), "1\r\n2\r\n");
    EXPECT_EQ(Shifts(), std::make_pair(5, 6));
}

TEST_F(SettingsCommands, ForcedNameOfAnExistingFileIsAskedAboutFirst)
{
    WriteBytes(dir / "shift.ini", "old");
    SetShifts(1, 2);
    services.replies = { false };
    SaveSettings(dir / "shift");
    ASSERT_EQ(services.questions.size(), 1u);
    EXPECT_NE(services.questions[0].find(dir / "shift.ini"), std::string::npos) << services.questions[0];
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

// What the dialog shows as the points are typed is the dialog's own; the
// command takes the shift it is accepted with.
TEST_F(SettingsCommands, ShiftFromTwoPointsSetsBothShifts)
{
    SetShifts(5, 6);
    view.north.text = "typed";
    // The second point lies 0.000009 degrees further north, about 1.0 m, and 0.0000111 degrees
    // further west, also about 1.0 m at this latitude. In units of 10 cm that makes 10 and -10.
    services.pointShifts = { orvella::ShiftBetweenPoints(35.6L, 139.7L, 35.600009L, 139.6999889L) };
    window.N5Click();
    EXPECT_EQ(services.pointDialogsRun, 1);
    EXPECT_EQ(Shifts(), std::make_pair(10, -10));
    EXPECT_EQ(view.north.text, "10") << "the amount replaces the typed text";

    // The dialog count still goes up here, which tells a cancelled dialog from a command that did
    // not ask at all.
    services.pointShifts = { std::nullopt };
    window.N5Click();
    EXPECT_EQ(services.pointDialogsRun, 2);
    EXPECT_EQ(Shifts(), std::make_pair(10, -10)) << "a cancelled dialog changes nothing";
    EXPECT_TRUE(services.errors.empty());
}

} // namespace
