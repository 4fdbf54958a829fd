/*
 * Drives the open and save commands of a window through fakes, and checks the dialogs, message
 * boxes and file bytes that result. A test queues the answer a file dialog will give, clicks a
 * button, then reads what the fakes recorded and what lies in a temporary folder. The shift boxes
 * and the layout switch live in the fake view and are set before or during a save. Expected bytes
 * come from paired constants, one as loaded and one as saved. Recorded lists grow from click to
 * click, so loops clear the ones they count or index.
 */
#include "base/CommandError.h"
#include "FakeView.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using orvella::FileDialogKind;
using orvella::UnmovedAnswer;
using orvella::test::DataFile;
using orvella::test::ReadBytes;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

const std::string &kTrack = orvella::test::kSampleDocument;
const std::string &kTrackMoved = orvella::test::kSampleShifted;
// kTrack as written with no shift: every tuple in seven decimals.
const std::string kTrackUnmoved = "<kml>\r\n"
                                  "<coordinates>\r\n"
                                  "139.7000000,35.6000000,12.5\r\n"
                                  "139.8000000,60.0000000,0\r\n"
                                  "</coordinates>\r\n"
                                  "</kml>\r\n";

// Owns a temporary folder and a fake window, both built anew for each test since googletest makes
// a new fixture object every time. Open and Save stand for a whole user action: the answer is
// queued first because the click runs the dialog and needs its answer at once. An answer of
// nullopt means the dialog was cancelled.
class KmlCommands : public testing::Test {
protected:
    void Open(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.ButtonLoadClick();
    }
    void Save(const std::optional<std::string> &name)
    {
        services.answers.push_back(name);
        window.ButtonSaveClick();
    }
    // Typed into the two boxes, as a person types.
    void SetShifts(const std::string &north, const std::string &east)
    {
        view.north.text = north;
        view.east.text = east;
    }
    std::string Label() const { return view.label; }
    // Uses at(), so asking for an error that was never recorded throws and fails the test instead
    // of reading past the end of the vector.
    std::string ErrorText(std::size_t i = 0) const { return services.errors.at(i).text; }

    TempDir dir;
    // Must stay above the three references below: members are initialised in the order they are
    // declared, and view, services and window all bind to parts of this object.
    FakeWindow fake;
    FakeView &view = fake.view;
    FakeDialogs &services = fake.dialogs;
    orvella::WindowCommands &window = fake.commands;
};

TEST_F(KmlCommands, OpenLoadsTheFileAndPointsTheSaveDialogAtIt)
{
    WriteBytes(dir / "track.kml", kTrack);
    Open(dir / "track.kml");
    EXPECT_EQ(Label(), "track.kml");
    EXPECT_EQ(window.SrcLines->Count(), 6u);

    SetShifts("10", "-10");
    Save(dir / "track.kml");
    // Stops the test here if a dialog is missing, because the lines below index both entries.
    // Entry 0 comes from Open and entry 1 from Save.
    ASSERT_EQ(services.dialogs.size(), 2u);
    EXPECT_EQ(services.dialogs[0].kind, FileDialogKind::Open);
    EXPECT_EQ(services.dialogs[0].filter, "kmlファイル (*.kml *.kmz)");
    EXPECT_EQ(services.dialogs[1].kind, FileDialogKind::Save);
    EXPECT_EQ(services.dialogs[1].filter, "kmlファイル (*.kml)");
    // The save dialog gets the folder with a trailing slash and the file name as a full path, both
    // taken from the file just opened.
    EXPECT_EQ(services.dialogs[1].directory, dir.Path() + "/");
    EXPECT_EQ(services.dialogs[1].fileName, dir / "track.kml");
    // Accepting the offered name writes the moved track over the opened one.
    EXPECT_EQ(ReadBytes(dir / "track.kml"), kTrackMoved);
    EXPECT_TRUE(services.errors.empty());
    EXPECT_TRUE(services.questions.empty());
}

TEST_F(KmlCommands, OpenEndsQuietlyWithoutAnExistingFile)
{
    WriteBytes(dir / "first.kml", kTrack);
    // The folder is given a .kml name so that only its kind, not its extension, can tell it from a
    // document.
    mkdir((dir / "folder.kml").c_str(), 0755);
    struct Case {
        const char *what;
        std::optional<std::string> answer;
        std::string offeredNext; // what the open dialog offers the next time
    };
    const Case cases[] = {
        { "cancel", std::nullopt, dir / "first.kml" },
        { "missing file", dir / "missing.kml", dir / "missing.kml" },
        { "folder", dir / "folder.kml", dir / "folder.kml" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round loads first.kml again, so the open dialog's remembered name starts from the
        // same value whatever the round before left in it.
        Open(dir / "first.kml");
        Open(c.answer);
        EXPECT_EQ(Label(), "first.kml");
        EXPECT_EQ(window.SrcLines->Count(), 6u);
        EXPECT_TRUE(services.errors.empty());

        // A cancelled dialog changes no document but still records the name it offered. For the
        // missing file the open dialog now offers missing.kml while the save dialog still offers
        // first.kml, so the two names are kept apart: one follows the last answer, the other the
        // loaded document.
        Open(std::nullopt);
        EXPECT_EQ(services.dialogs.back().fileName, c.offeredNext);
        Save(std::nullopt);
        EXPECT_EQ(services.dialogs.back().fileName, dir / "first.kml");
    }
}

TEST_F(KmlCommands, OpenRefusesPipesAndDevicesAndTheDocumentStays)
{
    WriteBytes(dir / "first.kml", kTrack);
    // Asserted because without the pipe the first round would test a missing file, which ends
    // quietly and records no error.
    ASSERT_EQ(mkfifo((dir / "pipe.kml").c_str(), 0644), 0);
    // A named pipe without a writer must not block the window; a device must not be read for ever.
    for (const std::string &name : { dir / "pipe.kml", std::string("/dev/zero") }) {
        SCOPED_TRACE(name);
        // Emptied each round so that the count of one and ErrorText() at index 0 speak of this
        // round's file.
        services.errors.clear();
        Open(dir / "first.kml");
        Open(name);
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(ErrorText(), orvella::WithFullStop(orvella::NotRegularFileErrorText(name)));
        EXPECT_EQ(Label(), "first.kml");
        EXPECT_EQ(window.SrcLines->Count(), 6u);
        Save(std::nullopt);
        EXPECT_EQ(services.dialogs.back().fileName, dir / "first.kml");
    }
}

TEST_F(KmlCommands, FileWithANulByteIsRefusedAndTheDocumentStays)
{
    WriteBytes(dir / "first.kml", kTrack);
    Open(dir / "first.kml");
    Open(DataFile("utf16le.kml"));

    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(ErrorText(), orvella::WithFullStop(orvella::NulByteErrorText(DataFile("utf16le.kml"))));
    EXPECT_EQ(services.errors[0].title, "app_command_tests");
    EXPECT_FALSE(services.errors[0].busy);
    EXPECT_EQ(Label(), "first.kml");

    // The save dialog still offers the document that is loaded, not the refused file.
    SetShifts("10", "-10");
    // Writes to a new name, so the bytes show that the lines of first.kml survived the refusal
    // intact, beyond the label and the offered name.
    Save(dir / "out.kml");
    EXPECT_EQ(services.dialogs.back().fileName, dir / "first.kml");
    EXPECT_EQ(ReadBytes(dir / "out.kml"), kTrackMoved);
}

// On Linux /proc/self/mem counts as a regular file, so it passes the check that stops pipes and
// devices and fails only in the read. That is later than the refusals above, and the outcome
// differs: the old lines are gone and the save dialog already holds the new name, while the label
// still shows first.kml.
TEST_F(KmlCommands, ReadErrorReportsTheOpenTextAndLeavesNoDocument)
{
    WriteBytes(dir / "first.kml", kTrack);
    Open(dir / "first.kml");
    // Opening this file works, but reading its first byte fails.
    Open("/proc/self/mem");

    ASSERT_EQ(services.errors.size(), 1u);
    // Only the two ends of the message are pinned; the text between them is left open.
    EXPECT_TRUE(ErrorText().starts_with("ファイル \"/proc/self/mem\". ")) << ErrorText();
    EXPECT_TRUE(ErrorText().ends_with(" は開けません.")) << ErrorText();
    EXPECT_FALSE(services.errors[0].busy);
    EXPECT_EQ(Label(), "first.kml");
    EXPECT_TRUE(window.SrcLines->Empty());
    EXPECT_EQ(window.SaveDialog1.FileName(), "/proc/self/mem");

    // Forgets the two open dialogs, so an empty list afterwards proves that the save click showed
    // none. The button is clicked directly because Save would queue an answer that no dialog is
    // there to take.
    services.dialogs.clear();
    window.ButtonSaveClick();
    EXPECT_TRUE(services.dialogs.empty());
}

TEST_F(KmlCommands, FileWithoutReadPermissionReportsTheOpenText)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    WriteBytes(dir / "secret.kml", kTrack);
    // Comes after the write, as the mode 0 would also keep the test from filling the file. Root
    // passes over mode bits, hence the skip above: the EACCES expected below would not occur.
    chmod((dir / "secret.kml").c_str(), 0);
    Open(dir / "secret.kml");
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(ErrorText(), orvella::WithFullStop(orvella::OpenErrorText(dir / "secret.kml", EACCES)));
}

TEST_F(KmlCommands, SaveDoesNothingWithoutADocument)
{
    // Clicked before anything was opened. The second click below follows an empty file, which does
    // change the label but has no lines and so counts as no document for saving.
    window.ButtonSaveClick();
    WriteBytes(dir / "empty.kml", "");
    Open(dir / "empty.kml");
    EXPECT_EQ(Label(), "empty.kml");
    window.ButtonSaveClick();

    ASSERT_EQ(services.dialogs.size(), 1u); // the open dialog only
    EXPECT_EQ(services.dialogs[0].kind, FileDialogKind::Open);
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(KmlCommands, CancelledSaveWritesNothing)
{
    WriteBytes(dir / "track.kml", kTrack);
    Open(dir / "track.kml");
    Save(std::nullopt);
    // Lists the whole folder, so a temporary file left behind by the cancelled save would fail
    // this as well.
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "track.kml" });
    EXPECT_EQ(ReadBytes(dir / "track.kml"), kTrack);
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(KmlCommands, SaveForcesTheKmlExtension)
{
    struct Case {
        const char *entered;
        const char *written;
    };
    // The first name has its extension replaced. The second has a dot only in the folder part,
    // which must not be taken for an extension: cutting at the last dot of the whole path would
    // give old.kml, so .kml has to be appended to the file name.
    const Case cases[] = {
        { "result.txt", "result.kml" },
        { "old.files/result", "old.files/result.kml" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entered);
        // A folder for each case keeps the files of one round out of the listing of the next.
        TempDir target;
        mkdir((target / "old.files").c_str(), 0755);
        WriteBytes(target / "track.kml", kTrack);
        Open(target / "track.kml");
        Save(target / c.entered);
        // No shift is typed in this test, so the tuples keep their values and are only rewritten
        // in seven decimals.
        EXPECT_EQ(ReadBytes(target / c.written), kTrackUnmoved);
        std::vector<std::string> expected { "old.files", "track.kml" };
        // A result inside old.files does not show in the listing of the top folder. So the first
        // case expects old.files, result.kml and track.kml, the second only old.files and
        // track.kml.
        if (std::string(c.written).find('/') == std::string::npos)
            expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(target.Entries(), expected); // nothing under the name as entered
    }
    EXPECT_TRUE(services.errors.empty());
    EXPECT_TRUE(services.questions.empty());
}

TEST_F(KmlCommands, ForcedNameOfAnExistingFileIsAskedAboutFirst)
{
    WriteBytes(dir / "track.kml", kTrack);
    WriteBytes(dir / "result.kml", "old");
    Open(dir / "track.kml");

    // The dialog was answered with "result", so it could not ask about result.kml, the name really
    // written. The command has to ask itself, and a reply of false must leave the old bytes in
    // place.
    services.replies = { false };
    Save(dir / "result");
    ASSERT_EQ(services.questions.size(), 1u);
    // The question has to name the path with the forced extension, since that is the file about to
    // be replaced.
    EXPECT_NE(services.questions[0].find(dir / "result.kml"), std::string::npos) << services.questions[0];
    EXPECT_EQ(ReadBytes(dir / "result.kml"), "old");

    services.replies = { true };
    Save(dir / "result");
    EXPECT_EQ(services.questions.size(), 2u);
    EXPECT_EQ(ReadBytes(dir / "result.kml"), kTrackUnmoved);

    // The dialog itself asks about the name as entered; no second question.
    Save(dir / "result.kml");
    EXPECT_EQ(services.questions.size(), 2u);
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(KmlCommands, ShiftsAreReadWhenTheSaveDialogCloses)
{
    WriteBytes(dir / "track.kml", kTrack);
    Open(dir / "track.kml");
    SetShifts("0", "0");
    // Changes the boxes after the click but before the dialog returns. Values read at the click
    // would be 0 and 0 and give unmoved tuples; the moved bytes below prove the later reading. The
    // blank in " 10" also shows that leading space is accepted.
    services.whileDialogOpen = [this] { SetShifts(" 10", "-10"); };
    Save(dir / "moved.kml");
    EXPECT_EQ(ReadBytes(dir / "moved.kml"), kTrackMoved);
    EXPECT_EQ(view.east.text, "-10");
}

TEST_F(KmlCommands, EverySaveStartsFromTheDocumentAsLoaded)
{
    WriteBytes(dir / "track.kml", kTrack);
    Open(dir / "track.kml");
    SetShifts("10", "-10");
    Save(dir / "first.kml");
    // Saving twice with the same shift must give the same bytes. Were the shift applied to the
    // result of the save before, 139.6999889 would move on to about 139.6999778.
    Save(dir / "second.kml");
    // With no shift the third file holds the original values again, which shows that the two saves
    // before it left the loaded lines alone.
    SetShifts("0", "0");
    Save(dir / "third.kml");
    EXPECT_EQ(ReadBytes(dir / "first.kml"), kTrackMoved);
    EXPECT_EQ(ReadBytes(dir / "second.kml"), kTrackMoved);
    EXPECT_EQ(ReadBytes(dir / "third.kml"), kTrackUnmoved);
    EXPECT_EQ(ReadBytes(dir / "track.kml"), kTrack);
}

TEST_F(KmlCommands, TargetThatCannotBeCreatedIsReportedAndLeftAlone)
{
    WriteBytes(dir / "track.kml", kTrack);
    mkdir((dir / "folder.kml").c_str(), 0755);
    WriteBytes(dir / "locked.kml", "locked");
    // Write permission is taken away after the content is in place, so opening the file for
    // writing fails with EACCES and the bytes can be compared afterwards.
    chmod((dir / "locked.kml").c_str(), 0444);
    Open(dir / "track.kml");

    Save(dir / "folder.kml");
    Save(dir / "locked.kml");
    ASSERT_EQ(services.errors.size(), 2u);
    // The / binds tighter than +, so the path is joined first and then set between the quotation
    // marks of the message.
    EXPECT_TRUE(ErrorText(0).starts_with("ファイル \"" + dir / "folder.kml" + "\". ")) << ErrorText(0);
    EXPECT_TRUE(ErrorText(0).ends_with(" を作成できません.")) << ErrorText(0);
    EXPECT_EQ(ErrorText(1), orvella::WithFullStop(orvella::CreateErrorText(dir / "locked.kml", EACCES)));
    EXPECT_EQ(ReadBytes(dir / "locked.kml"), "locked");
    EXPECT_FALSE(services.errors[1].busy);

    // The program goes on: the next save works.
    Save(dir / "ok.kml");
    EXPECT_EQ(ReadBytes(dir / "ok.kml"), kTrackUnmoved);
    EXPECT_EQ(services.errors.size(), 2u);
}

// Tuples on the tag line and a LookAt, with LF breaks: nothing the line rule moves.
const std::string kExport = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                            "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\n"
                            "<coordinates>139.7,35.6,0 139.8,35.7,0</coordinates>\n</kml>\n";
// With 10 north and -10 east a latitude grows by 0.0000090 and a longitude shrinks by 0.0000111:
// 35.6 becomes 35.6000090 and 139.7 becomes 139.6999889. Moved numbers are written in seven
// decimals; the altitude 0, the blank between the tuples and the LF breaks stay as they were.
const std::string kExportMoved = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                                 "<LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\n"
                                 "<coordinates>139.6999889,35.6000090,0 139.7999889,35.7000090,0</coordinates>\n"
                                 "</kml>\n";

TEST_F(KmlCommands, LayoutMenuItemMovesEveryCoordinateOfTheLoadedBytes)
{
    WriteBytes(dir / "export.kml", kExport);
    Open(dir / "export.kml");
    SetShifts("10", "-10");
    view.anyLayout = true;
    Save(dir / "moved.kml");
    EXPECT_EQ(ReadBytes(dir / "moved.kml"), kExportMoved) << "every other byte, LF breaks included, stays";
    EXPECT_TRUE(services.informations.empty()) << "a save that moved every coordinate shows nothing";
    EXPECT_TRUE(services.errors.empty());

    // Saves the same loaded document again, now by the line rule. No coordinate here stands in a
    // form that rule moves, so the numbers stay, but the lines are written out with CRLF. No
    // answer to the question about unmoved coordinates is set, and the bytes expected are those of
    // saving as it is.
    view.anyLayout = false;
    Save(dir / "lines.kml");
    EXPECT_EQ(ReadBytes(dir / "lines.kml"),
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
        "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n"
        "<coordinates>139.7,35.6,0 139.8,35.7,0</coordinates>\r\n</kml>\r\n")
        << "unchecked again, the line mode saves as before";
}

// A block the line rule moves beside a LookAt that only the any-layout rules move.
const std::string kBeside = "<kml>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\r\n</coordinates>\r\n"
                            "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
// The line rule moves both tuples, each on a line of its own inside the block, and leaves the
// LookAt. The longitude shift is 0.0000111 at latitude 60 as well as at 35.6, so it does not
// depend on the latitude of the tuple.
const std::string kBesideLineMode
    = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n"
      "</coordinates>\r\n"
      "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
// Differs from the line mode's result in the LookAt alone; the tuples come out the same by either
// rule.
const std::string kBesideMovedEvery
    = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n</coordinates>\r\n"
      "<LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\r\n</kml>\r\n";

// The counts in the question take a tuple as one coordinate and each longitude or latitude element
// as one. kBeside therefore has 2 that move and 2 that do not, and kExport has 4 that do not: two
// elements and two tuples.
TEST_F(KmlCommands, LineModeAsksBeforeWritingAFileItWouldLeavePartlyUnmoved)
{
    const std::string moveThemAll = "\n形式を問わずすべての座標を移動して保存しますか?";
    struct Case {
        const char *what;
        // A reference, so the strings named here must outlive the table; the ones used are
        // constants at namespace scope.
        const std::string &document;
        UnmovedAnswer answer;
        std::string question;
        std::optional<std::string> written; // nullopt: the target keeps its old bytes
    };
    const Case cases[] = {
        { "move every coordinate", kBeside, UnmovedAnswer::MoveEvery,
            "このまま保存すると、座標 2 個は移動しますが、行単位の形式で書かれていない 2 個の座標は移動しません。"
                + moveThemAll,
            kBesideMovedEvery },
        { "save as it is", kBeside, UnmovedAnswer::SaveAsItIs,
            "このまま保存すると、座標 2 個は移動しますが、行単位の形式で書かれていない 2 個の座標は移動しません。"
                + moveThemAll,
            kBesideLineMode },
        { "cancel", kBeside, UnmovedAnswer::Cancel,
            "このまま保存すると、座標 2 個は移動しますが、行単位の形式で書かれていない 2 個の座標は移動しません。"
                + moveThemAll,
            std::nullopt },
        { "an exporter's layout, saved as it is", kExport, UnmovedAnswer::SaveAsItIs,
            "このまま保存すると、座標は 1 つも移動しません。行単位の形式で書かれていない 4 個の座標があります。"
                + moveThemAll,
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
            "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n"
            "<coordinates>139.7,35.6,0 139.8,35.7,0</coordinates>\r\n</kml>\r\n" },
        { "an exporter's layout, every coordinate moved", kExport, UnmovedAnswer::MoveEvery,
            "このまま保存すると、座標は 1 つも移動しません。行単位の形式で書かれていない 4 個の座標があります。"
                + moveThemAll,
            kExportMoved },
    };
    // Set once for all rounds, as neither opening nor saving is expected to change the boxes.
    SetShifts("10", "-10");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "doc.kml", c.document);
        Open(dir / "doc.kml");
        // Gives the target known content before each save, so a cancelled one can be told from one
        // that wrote: value_or("old") below expects these bytes when the case has no result of its
        // own.
        WriteBytes(dir / "target.kml", "old");
        services.unmovedQuestions.clear();
        services.unmovedAnswers = { c.answer };
        Save(dir / "target.kml");

        ASSERT_EQ(services.unmovedQuestions.size(), 1u);
        EXPECT_EQ(services.unmovedQuestions[0].title, window.ApplicationTitleText());
        EXPECT_EQ(services.unmovedQuestions[0].text, c.question);
        EXPECT_FALSE(services.unmovedQuestions[0].busy);
        EXPECT_EQ(ReadBytes(dir / "target.kml"), c.written.value_or("old"));
        // Also rules out a temporary file left beside the target, above all after the cancelled
        // question.
        EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "doc.kml", "target.kml" }));
        EXPECT_FALSE(view.anyLayout) << "moving every coordinate holds for that save only";
        EXPECT_TRUE(services.informations.empty()) << "what was asked is not told again";
        EXPECT_TRUE(services.errors.empty());
    }
}

// Covers the box shown after a save. It appears when nothing moved, when some values could not be
// read, or when coordinates lie outside the range of degrees, and these parts can stand together
// in one text. No shift is typed here, yet coordinates are reported as moved, so the count is of
// those the rules handled and not of numbers that changed.
TEST_F(KmlCommands, SaveThatMovedNothingOrCouldNotReadCoordinatesSaysHowMany)
{
    struct Case {
        const char *what;
        std::string document;
        bool anyLayout;
        std::string text; // empty: no box
    };
    // The limits belong to the range: -180,90 is not counted, while 512.5,400.03 counts once
    // though both its numbers lie outside. In the overlay each element counts by itself: 400.03, 0
    // and 512 are moved, w cannot be read, and 400.03 and 512 are out of range, which gives 3, 1
    // and 2.
    const Case cases[] = {
        { "line mode, no coordinates", "<kml>\r\n<name>1,2,3</name>\r\n</kml>\r\n", false,
            "ファイルを保存しましたが、移動できる座標が見つからなかったため、座標は 1 つも移動していません。" },
        { "any layout, values that are no numbers",
            "<kml><coordinates>139.7,35.6 x,y</coordinates><north>n</north></kml>", true,
            "座標を 1 個移動しました。\n座標として読み取れなかった 2 個は移動していません。" },
        { "any layout, nothing readable", "<kml><coordinates>x,y</coordinates></kml>", true,
            "ファイルを保存しましたが、座標は 1 つも移動していません。\n座標として読み取れなかった 1 "
            "個は移動していません。" },
        { "line mode, every tuple moved", kTrack, false, "" },
        { "line mode, a block beside what no rule moves",
            "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n<name>1,2,3</name>\r\n</kml>\r\n", false, "" },
        { "any layout, every coordinate moved", kTrack, true, "" },
        // Latitudes beyond 90 or longitudes beyond 180 are moved, and told.
        { "line mode, coordinates that may not be in degrees",
            "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n-180,90,0\r\n512.5,400.03,0\r\n</coordinates>\r\n</kml>\r\n",
            false,
            "緯度 -90 から 90、経度 -180 から 180 の範囲にない座標が 1 "
            "個あります。度で書かれたファイルではないおそれがあります (これらの座標も移動しました)。" },
        { "any layout, an overlay in pixels beside a value that is no number",
            "<kml><LatLonBox><north>400.03</north><south>0</south><east>512</east><west>w</west></LatLonBox></kml>",
            true,
            "座標を 3 個移動しました。\n座標として読み取れなかった 1 個は移動していません。\n緯度 -90 から 90、経度 "
            "-180 "
            "から 180 の範囲にない座標が 2 個あります。度で書かれたファイルではないおそれがあります "
            "(これらの座標も移動しました)。" },
    };
    WriteBytes(dir / "doc.kml", "");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "doc.kml", c.document);
        Open(dir / "doc.kml");
        view.anyLayout = c.anyLayout;
        services.informations.clear();
        services.unmovedQuestions.clear();
        // Removes the result of the round before; otherwise the check for a file that is not empty
        // could pass although this save wrote nothing.
        std::remove((dir / "saved.kml").c_str());
        Save(dir / "saved.kml");
        EXPECT_TRUE(services.errors.empty());
        EXPECT_TRUE(services.unmovedQuestions.empty()) << "the line mode leaves nothing the other mode moves";
        EXPECT_FALSE(ReadBytes(dir / "saved.kml").empty()) << "the file is saved all the same";
        // An empty text stands for a save that must stay silent, so the round ends before the box
        // is looked at.
        if (c.text.empty()) {
            EXPECT_TRUE(services.informations.empty());
            continue;
        }
        ASSERT_EQ(services.informations.size(), 1u);
        EXPECT_EQ(services.informations[0].title, window.ApplicationTitleText());
        EXPECT_EQ(services.informations[0].text, c.text);
        EXPECT_FALSE(services.informations[0].busy);
    }
}

TEST_F(KmlCommands, LayoutMenuItemRefusesADocumentThatIsNotWellFormed)
{
    WriteBytes(dir / "bad.kml", "<kml>\r\n<coordinates>139.7,35.6</Coordinates>\r\n</kml>\r\n");
    Open(dir / "bad.kml");
    view.anyLayout = true;
    Save(dir / "out.kml");
    ASSERT_EQ(services.errors.size(), 1u);
    // The message names the document that was opened, not the target, since that is where the
    // fault lies. Opening it gave no error; the check belongs to the save.
    EXPECT_EQ(ErrorText(), "ファイル \"" + dir / "bad.kml" + "\" の 2 行 26 列目が XML として正しくありません.");
    EXPECT_FALSE(services.errors[0].busy);
    EXPECT_TRUE(services.informations.empty());
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "bad.kml" }) << "nothing is written";
}

// A web page saved as .kml is named for what it is, in either mode, and
// nothing is written; a document rooted elsewhere that holds coordinates is
// saved as before.
TEST_F(KmlCommands, SaveRefusesADocumentThatIsNotKmlAndNamesItsRootElement)
{
    // Holds text that looks like a tuple, but in a p element, so it does not count as a coordinate
    // that would let the page be saved.
    const std::string page = "<!DOCTYPE html>\r\n<html lang=\"ja\">\r\n<head><meta charset=\"utf-8\"></head>\r\n"
                             "<body><p>139.7,35.6,0</p></body>\r\n</html>\r\n";
    WriteBytes(dir / "page.kml", page);
    for (bool anyLayout : { false, true }) {
        SCOPED_TRACE(anyLayout ? "any layout" : "line mode");
        Open(dir / "page.kml");
        view.anyLayout = anyLayout;
        services.errors.clear();
        Save(dir / "out.kml");
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(ErrorText(),
            "ファイル \"" + dir / "page.kml" + "\" は KML の文書ではありません。ルート要素が <html> です.");
        EXPECT_TRUE(services.informations.empty());
        EXPECT_EQ(dir.Entries(), std::vector<std::string> { "page.kml" }) << "nothing is written";
    }
    WriteBytes(dir / "bare.kml", "<Document>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n</Document>\r\n");
    Open(dir / "bare.kml");
    // The loop ends with the switch on and an error recorded, so both are put back before the
    // document rooted in Document is tried in the line mode.
    view.anyLayout = false;
    services.errors.clear();
    Save(dir / "out.kml");
    EXPECT_TRUE(services.errors.empty());
    EXPECT_FALSE(ReadBytes(dir / "out.kml").empty());
}

TEST_F(KmlCommands, KmzIsCorrectedEntryByEntryAndSavedAsKmz)
{
    // The length is passed because the literal contains NUL bytes: without it the string would end
    // after 8 bytes instead of 10. The NULs also make the entry unlike any text the program would
    // load.
    const std::string image = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + "pixels";
    // One entry is stored uncompressed on purpose, so the checks below can tell keeping each
    // entry's method from packing all of them alike.
    const std::string archive = orvella::test::BuildArchive({
        { "doc.kml", kTrack },
        { "files/photo.png", image },
        { "files/more.kml", kBeside, ZIP_CM_STORE },
    });
    WriteBytes(dir / "survey.kmz", archive);
    Open(dir / "survey.kmz");
    EXPECT_TRUE(services.errors.empty()) << "an archive is no text ending at a NUL byte";
    EXPECT_EQ(Label(), "survey.kmz");

    // The line mode leaves the LookAt of more.kml; the user has every coordinate moved.
    SetShifts("10", "-10");
    // One answer serves the whole archive: the question is asked once, not for each KML entry.
    services.unmovedAnswers = { UnmovedAnswer::MoveEvery };
    // The name is entered with .kml, but the forced extension follows the kind of document loaded,
    // so corrected.kmz is written. The track saved at the end shows the reverse, with .kmz entered
    // and .kml written.
    Save(dir / "corrected.kml");
    EXPECT_EQ(services.dialogs.back().filter, "kmzファイル (*.kmz)");
    EXPECT_EQ(services.unmovedQuestions.size(), 1u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "corrected.kmz", "survey.kmz" }));
    const auto original = orvella::test::UnpackArchive(archive);
    const auto saved = orvella::test::UnpackArchive(ReadBytes(dir / "corrected.kmz"));
    // Checked before the entries are indexed. They are expected in their original order, which the
    // numbered checks below rely on.
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0].name, "doc.kml");
    EXPECT_EQ(saved[0].bytes, kTrackMoved);
    EXPECT_EQ(saved[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(saved[0].mtime, original[0].mtime);
    EXPECT_EQ(saved[1].name, "files/photo.png");
    EXPECT_EQ(saved[1].stored, original[1].stored) << "an image keeps its compressed bytes";
    EXPECT_EQ(saved[2].name, "files/more.kml");
    EXPECT_EQ(saved[2].bytes, kBesideMovedEvery);
    EXPECT_EQ(saved[2].method, ZIP_CM_STORE);
    EXPECT_TRUE(services.errors.empty());

    // A KML document opened next is saved as one again.
    WriteBytes(dir / "track.kml", kTrack);
    Open(dir / "track.kml");
    Save(dir / "track-moved.kmz");
    EXPECT_EQ(services.dialogs.back().filter, "kmlファイル (*.kml)");
    EXPECT_EQ(ReadBytes(dir / "track-moved.kml"), kTrackMoved);
}

TEST_F(KmlCommands, KmzThatCannotBeCorrectedIsReportedAndNothingIsWritten)
{
    const std::string archive = orvella::test::BuildArchive({ { "doc.kml", kTrack } });
    struct Case {
        const char *what;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "cut short", archive.substr(0, archive.size() / 2),
            orvella::ArchiveErrorText(dir / "bad.kmz", "", orvella::ArchiveFault::Damaged) },
        { "no KML entry", orvella::test::BuildArchive({ { "photo.png", "pixels" } }),
            orvella::ArchiveErrorText(dir / "bad.kmz", "", orvella::ArchiveFault::NoKml) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        services.errors.clear();
        WriteBytes(dir / "bad.kmz", c.bytes);
        Open(dir / "bad.kmz");
        // Opening a damaged archive reports nothing; the fault shows only when the save has to
        // take it apart.
        EXPECT_TRUE(services.errors.empty());
        Save(dir / "out.kmz");
        ASSERT_EQ(services.errors.size(), 1u);
        EXPECT_EQ(ErrorText(), orvella::WithFullStop(c.text));
        EXPECT_EQ(dir.Entries(), std::vector<std::string> { "bad.kmz" }) << "nothing is written";
    }
}

// Long work is shown from its start to its end, each with what it does,
// and the bytes are the same whatever is shown.
TEST_F(KmlCommands, OpenAndSaveShowTheirProgressAndWriteTheSameBytes)
{
    // Large enough for each stage to report progress more than once, which the check on updates
    // needs.
    constexpr std::size_t kTuples = 300000;
    WriteBytes(dir / "large.kml", orvella::test::LargeDocument(kTuples));
    std::string expected = "<coordinates>\r\n";
    for (std::size_t i = 0; i < kTuples; ++i)
        expected += "139.6999889,35.6000090,12.5\r\n";
    expected += "</coordinates>\r\n";
    struct Case {
        const char *what;
        bool anyLayout;
    };
    for (const Case c : { Case { "line mode", false }, Case { "any layout", true } }) {
        SCOPED_TRACE(c.what);
        // Cleared each round, as exactly three stages are expected in it: reading, moving and
        // saving, in this order and in either mode.
        view.work.clear();
        view.anyLayout = c.anyLayout;
        Open(dir / "large.kml");
        SetShifts("10", "-10");
        Save(dir / "moved.kml");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, and
        // each tuple line alone takes 29 bytes, about 8.7 million in all.
        EXPECT_TRUE(ReadBytes(dir / "moved.kml") == expected) << "the bytes differ from the line mode's";
        EXPECT_TRUE(services.errors.empty());
        EXPECT_FALSE(view.busy) << "the work is shown no longer once it is done";
        const char *const labels[]
            = { "ファイルを読み込んでいます...", "座標を移動しています...", "ファイルを保存しています..." };
        ASSERT_EQ(view.work.size(), std::size(labels));
        for (std::size_t i = 0; i < std::size(labels); ++i) {
            const FakeView::Work &work = view.work[i];
            EXPECT_EQ(work.label, labels[i]);
            EXPECT_GT(work.updates, 1) << work.label;
            EXPECT_GT(work.total, 0u) << work.label;
            // The last progress reported has to reach the total, so a stage that ends short of it
            // fails even if its bytes are right.
            EXPECT_EQ(work.done, work.total) << work.label;
        }
    }
}

TEST_F(KmlCommands, OpeningAnotherFileReplacesTheDocument)
{
    WriteBytes(dir / "track.kml", kTrack);
    WriteBytes(dir / "other.txt", "one line\n");
    Open(dir / "track.kml");
    Open(dir / "other.txt");
    EXPECT_EQ(Label(), "other.txt");
    Save(dir / "out");
    // Exact bytes show that no line of track.kml is left over. They also show that plain text
    // without coordinates can be saved in the line mode, with its LF turned into CRLF and the .txt
    // document written under a .kml name.
    EXPECT_EQ(ReadBytes(dir / "out.kml"), "one line\r\n");
}

} // namespace
