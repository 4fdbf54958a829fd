/*
 * Drives the window's batch correction, from the command and from dropped files, against fake
 * dialogs and a fake view, with real files in a temporary folder. A test writes its input into one
 * folder, queues the answers the dialogs will give, starts the command, and then compares the
 * output folder, the questions asked, the closing box and the progress labels. The fakes keep
 * their records for a whole test, so a test that runs several cases clears the ones it checks
 * before each case. Input that must survive a refused or stopped batch is compared byte for byte.
 */
#include "BatchCorrection.h"
#include "FakeView.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "base/CommandError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

using orvella::UnmovedAnswer;
using orvella::test::ReadBytes;
using orvella::test::TempDir;
using orvella::test::WriteBytes;

namespace {

// The moved text belongs to the shifts the fixture enters, 10 and -10; changing those means
// changing every expected text here.
const std::string &kTrack = orvella::test::kSampleDocument;
const std::string &kTrackMoved = orvella::test::kSampleShifted;
// Can be read and saved but holds nothing to move, so a batch writes it unchanged and lists it
// apart from the failures.
const std::string kNoCoordinates = "<kml>\r\n<name>notes</name>\r\n</kml>\r\n";
// A block the line rule moves beside a LookAt that only the any-layout rules move.
const std::string kBeside = "<kml>\r\n<coordinates>\r\n139.7000000,35.6000000,12.5\r\n139.8,60,0\r\n</coordinates>\r\n"
                            "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
// In the block each longitude drops by 0.0000111 and each latitude rises by 0.0000090, written
// with seven decimals, so 139.8 becomes 139.7999889; the third field and the LookAt stay as they
// were.
const std::string kBesideLineMode
    = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n</coordinates>\r\n"
      "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
// Differs from the line mode's result only in the LookAt, whose longitude and latitude are two
// more moved values per file.
const std::string kBesideMovedEvery
    = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,12.5\r\n139.7999889,60.0000090,0\r\n</coordinates>\r\n"
      "<LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\r\n</kml>\r\n";

// Holds one window and an input and an output folder, built anew for each test.
class BatchCommands : public testing::Test {
protected:
    // The paths and the fake window are members, so they are ready before this body uses them.
    BatchCommands()
    {
        mkdir(in.c_str(), 0755);
        mkdir(out.c_str(), 0755);
        // Entered as text, as a person would type it; the positive north raises latitudes and the
        // negative east lowers longitudes.
        view.north.text = "10";
        view.east.text = "-10";
    }

    // The files chosen in the open dialog, then the output folder.
    void CorrectMany(const std::vector<std::string> &files, const std::optional<std::string> &folder)
    {
        // Both answers are queued before the click because the command runs its dialogs within it.
        // An empty list or a nullopt folder stands for a cancelled dialog.
        services.fileLists.push_back(files);
        services.folders.push_back(folder);
        window.N6Click();
    }
    // The text of the closing box, which is an error box if a file failed and an information box
    // otherwise. It expects exactly one box in the two lists together, so a looping test must
    // clear them between batches.
    std::string Summary() const
    {
        const std::vector<FakeDialogs::Box> &boxes = services.errors.empty() ? services.informations : services.errors;
        EXPECT_EQ(services.errors.size() + services.informations.size(), 1u) << "one box at the end";
        return boxes.empty() ? "" : boxes.back().text;
    }
    // Lists the folder itself without descending, so a leftover temporary file would show up too.
    std::vector<std::string> Entries(const std::string &folder) const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting lets tests compare with a plain list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declaration order matters: the two paths are built from the temporary folder, and the
    // references below bind to members of the fake window.
    TempDir dir;
    std::string in = dir / "in";
    std::string out = dir / "out";
    FakeWindow fake;
    FakeView &view = fake.view;
    FakeDialogs &services = fake.dialogs;
    orvella::WindowCommands &window = fake.commands;
};

// Five files cover the outcomes: two are moved, one is saved unmoved, one is refused for its NUL
// bytes and one does not exist.
TEST_F(BatchCommands, CorrectsEachFileIntoTheFolderAndTellsWhatFailedOrMovedNothing)
{
    WriteBytes(in + "/track.kml", kTrack);
    WriteBytes(in + "/notes.kml", kNoCoordinates);
    // The explicit length keeps the NUL bytes; without it the string would end after "<".
    WriteBytes(in + "/utf16.kml", std::string("<\0k\0", 4));
    const std::string archive = orvella::test::BuildArchive({ { "doc.kml", kTrack } });
    WriteBytes(in + "/layers.kmz", archive);
    // missing.kml is never written, which gives the ENOENT text expected below.
    const std::vector<std::string> files
        = { in + "/track.kml", in + "/notes.kml", in + "/utf16.kml", in + "/layers.kmz", in + "/missing.kml" };
    CorrectMany(files, out);

    ASSERT_EQ(services.dialogs.size(), 1u);
    EXPECT_EQ(services.dialogs[0].filter, "kmlファイル (*.kml *.kmz)");
    EXPECT_EQ(services.folderDialogs, (std::vector<std::string> { in + "/" })) << "starts in the first file's folder";
    EXPECT_TRUE(services.questions.empty()) << "nothing is replaced";
    EXPECT_TRUE(services.unmovedQuestions.empty()) << "the line mode leaves nothing the other mode moves";

    // The two failed files leave nothing behind, not even an empty file.
    EXPECT_EQ(Entries(out), (std::vector<std::string> { "layers.kmz", "notes.kml", "track.kml" }));
    EXPECT_EQ(ReadBytes(out + "/track.kml"), kTrackMoved);
    EXPECT_EQ(ReadBytes(out + "/notes.kml"), kNoCoordinates);
    // The archive as the single save writes it.
    services.answers = { in + "/layers.kmz", dir / "single.kmz" };
    // Loading takes the first prepared answer and saving the second.
    window.ButtonLoadClick();
    window.ButtonSaveClick();
    EXPECT_EQ(ReadBytes(out + "/layers.kmz"), ReadBytes(dir / "single.kmz"));
    EXPECT_EQ(ReadBytes(in + "/track.kml"), kTrack) << "the originals stay";

    // Checked after the single load and save, so it also shows that those added no error box.
    ASSERT_EQ(services.errors.size(), 1u) << "a file failed";
    EXPECT_EQ(services.errors[0].title, window.ApplicationTitleText());
    EXPECT_FALSE(services.errors[0].busy);
    // The count of 2 is track.kml and layers.kmz: notes.kml was saved but not moved, and the other
    // two failed.
    EXPECT_EQ(services.errors[0].text,
        "5 個のファイルのうち 2 個を補正しました。\n\n"
        "座標が 1 つも移動しなかったファイル (ファイルは保存しました):\n"
        "notes.kml: 移動できる座標が見つかりませんでした.\n\n"
        "補正できなかったファイル:\n"
        "utf16.kml: "
            + orvella::WithFullStop(orvella::NulByteErrorText(in + "/utf16.kml"))
            + "\nmissing.kml: " + orvella::WithFullStop(orvella::OpenErrorText(in + "/missing.kml", ENOENT)));

    // One box for the whole batch, which can be stopped, counting the files and ending full.
    ASSERT_GE(view.work.size(), 1u);
    // The batch ran before the single load and save, so its box is the first recorded.
    const FakeView::Work &batch = view.work[0];
    EXPECT_TRUE(batch.cancellable);
    EXPECT_EQ(batch.done, batch.total);
    EXPECT_GT(batch.total, 0u);
    ASSERT_EQ(view.labels.size(), 8u) << "each file that can be read is looked at, then written";
    EXPECT_EQ(view.labels[0].substr(0, view.labels[0].find('\n')), "ファイルを調べています (1 / 5): track.kml");
    EXPECT_EQ(view.labels[5].substr(0, view.labels[5].find('\n')), "ファイルを補正しています (1 / 5): track.kml");
    // Numbers follow the chosen list: layers.kmz stays 4 / 5 although utf16.kml before it was not
    // written.
    EXPECT_EQ(view.labels[7].substr(0, view.labels[7].find('\n')), "ファイルを補正しています (4 / 5): layers.kmz");
    // The second line of the label counts bytes. It still stands at 0 when the first file is
    // written, so looking at the files does not advance it; the 4 is the size of utf16.kml.
    EXPECT_EQ(view.labels[5].substr(view.labels[5].find('\n')),
        "\n0 / " + std::to_string(kTrack.size() + kNoCoordinates.size() + 4 + archive.size() + 1) + " バイト");
}

// a.kml and c.kml each keep a LookAt longitude and latitude in line mode, so the question names 2
// files and 2 x 2 = 4 coordinates; b.kml adds none.
TEST_F(BatchCommands, AsksOnceAboutWhatTheLineModeLeavesAndTheAnswerHoldsForEveryFile)
{
    WriteBytes(in + "/a.kml", kBeside);
    WriteBytes(in + "/b.kml", kTrack);
    WriteBytes(in + "/c.kml", kBeside);
    struct Case {
        UnmovedAnswer answer;
        std::optional<std::string> besideWritten; // nullopt: nothing is written
    };
    const Case cases[] = {
        { UnmovedAnswer::MoveEvery, kBesideMovedEvery },
        { UnmovedAnswer::SaveAsItIs, kBesideLineMode },
        { UnmovedAnswer::Cancel, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // Emptied so that the cancelled case cannot find files of an earlier case, and so that no
        // question about replacing files comes up.
        std::filesystem::remove_all(out);
        mkdir(out.c_str(), 0755);
        services.unmovedQuestions.clear();
        services.informations.clear();
        services.unmovedAnswers = { c.answer };
        CorrectMany({ in + "/a.kml", in + "/b.kml", in + "/c.kml" }, out);

        ASSERT_EQ(services.unmovedQuestions.size(), 1u);
        EXPECT_EQ(services.unmovedQuestions[0].text,
            "このまま保存すると、2 個のファイルで、行単位の形式で書かれていない 4 個の座標が移動しません。\n"
            "形式を問わずすべての座標を移動して保存しますか?");
        EXPECT_FALSE(services.unmovedQuestions[0].busy);
        if (!c.besideWritten) {
            EXPECT_TRUE(Entries(out).empty());
            EXPECT_TRUE(services.informations.empty()) << "a cancelled batch ends quietly";
            continue;
        }
        EXPECT_EQ(ReadBytes(out + "/a.kml"), *c.besideWritten);
        EXPECT_EQ(ReadBytes(out + "/b.kml"), kTrackMoved);
        EXPECT_EQ(ReadBytes(out + "/c.kml"), *c.besideWritten);
        EXPECT_EQ(Summary(), "3 個のファイルのうち 3 個を補正しました。");
        EXPECT_FALSE(view.anyLayout) << "moving every coordinate holds for that batch only";
    }
}

// The order of the cases matters: the declined case for other files runs before the accepted one,
// which puts a.kml into the output folder and would raise the expected count from 1 to 2.
TEST_F(BatchCommands, AsksBeforeReplacingTheOriginalsOrOtherFilesOfTheirNames)
{
    struct Case {
        const char *what;
        bool intoOwnFolder;
        bool reply;
        std::string question;
    };
    const Case cases[] = {
        { "own folder, declined", true, false,
            "出力先のフォルダは元のファイルのあるフォルダです。\n元のファイルを補正後のファイルで置き換えますか?" },
        { "own folder, accepted", true, true,
            "出力先のフォルダは元のファイルのあるフォルダです。\n元のファイルを補正後のファイルで置き換えますか?" },
        { "other files, declined", false, false,
            "出力先のフォルダには同じ名前のファイルが 1 個あります。\n置き換えますか?" },
        { "other files, accepted", false, true,
            "出力先のフォルダには同じ名前のファイルが 1 個あります。\n置き換えますか?" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, since an accepted case replaces them with corrected files.
        WriteBytes(in + "/a.kml", kTrack);
        WriteBytes(in + "/b.kml", kTrack);
        WriteBytes(out + "/b.kml", "old");
        services.questions.clear();
        services.informations.clear();
        services.replies = { c.reply };
        // The folder named otherwise than the files' own: through a link.
        std::filesystem::remove(dir / "link");
        // Creating a link fails if the name is taken, hence the removal first, which takes away
        // the link and not the folder behind it.
        std::filesystem::create_directory_symlink(c.intoOwnFolder ? in : out, dir / "link");
        CorrectMany({ in + "/a.kml", in + "/b.kml" }, dir / "link");

        EXPECT_EQ(services.questions, (std::vector<std::string> { c.question }));
        const std::string &written = c.intoOwnFolder ? in : out;
        // Both folders are checked after a refusal, whichever one the link led to.
        if (!c.reply) {
            EXPECT_EQ(ReadBytes(in + "/a.kml"), kTrack);
            EXPECT_EQ(ReadBytes(out + "/b.kml"), "old");
            EXPECT_TRUE(services.informations.empty()) << "a declined batch ends quietly";
            continue;
        }
        EXPECT_EQ(ReadBytes(written + "/a.kml"), kTrackMoved);
        EXPECT_EQ(ReadBytes(written + "/b.kml"), kTrackMoved);
        EXPECT_EQ(Summary(), "2 個のファイルのうち 2 個を補正しました。");
    }
}

TEST_F(BatchCommands, StopsBetweenFilesKeepingWhatWasSaved)
{
    for (const std::string name : { "a.kml", "b.kml", "c.kml" })
        WriteBytes(in + "/" + name, kTrack);
    struct Case {
        bool anyLayout;
        // With any layout there is no look beforehand, so label 1 belongs to writing a.kml. In
        // line mode three looking labels come first and label 4 is that write. The file being
        // written at the stop is still finished.
        std::size_t cancelAfterLabels; // the labels shown before the user stops the batch
        std::vector<std::string> written;
        std::string summary;
    };
    const Case cases[] = {
        { true, 1, { "a.kml" },
            "3 個のファイルのうち 1 個を補正しました。\n中止したため、残りの 2 個は補正していません。" },
        { true, 2, { "a.kml", "b.kml" },
            "3 個のファイルのうち 2 個を補正しました。\n中止したため、残りの 1 個は補正していません。" },
        // Stopped while the line mode looks at the files, before any is written.
        { false, 2, {}, "3 個のファイルのうち 0 個を補正しました。\n中止したため、残りの 3 個は補正していません。" },
        { false, 4, { "a.kml" },
            "3 個のファイルのうち 1 個を補正しました。\n中止したため、残りの 2 個は補正していません。" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cancelAfterLabels);
        std::filesystem::remove_all(out);
        mkdir(out.c_str(), 0755);
        services.informations.clear();
        view.labels.clear();
        view.anyLayout = c.anyLayout;
        view.cancelAfterLabels = c.cancelAfterLabels;
        CorrectMany({ in + "/a.kml", in + "/b.kml", in + "/c.kml" }, out);

        EXPECT_EQ(Entries(out), c.written) << "nothing half-written, no temporary file left";
        for (const std::string &name : c.written)
            EXPECT_EQ(ReadBytes(out + "/" + name), kTrackMoved);
        EXPECT_EQ(Summary(), c.summary);
        EXPECT_FALSE(view.busy);
    }
}

// The two contents differ, so an overwrite by the second file would show in the bytes.
TEST_F(BatchCommands, TwoFilesOfOneNameAreNotWrittenOverEachOther)
{
    mkdir((in + "/day2").c_str(), 0755);
    WriteBytes(in + "/track.kml", kTrack);
    WriteBytes(in + "/day2/track.kml", kBeside);
    // Moves the LookAt as well, so no question about unmoved coordinates arises.
    view.anyLayout = true;
    CorrectMany({ in + "/track.kml", in + "/day2/track.kml" }, out);

    EXPECT_EQ(ReadBytes(out + "/track.kml"), kTrackMoved) << "the first keeps the name";
    EXPECT_EQ(Summary(),
        "2 個のファイルのうち 1 個を補正しました。\n\n補正できなかったファイル:\ntrack.kml: \"" + in
            + "/track.kml\" と同じ名前で書き出すことになるため、補正していません.");
}

TEST_F(BatchCommands, EndsQuietlyWhenADialogIsCancelled)
{
    WriteBytes(in + "/a.kml", kTrack);
    // An empty list cancels the open dialog, and the command ends before asking for a folder.
    services.fileLists.push_back({});
    window.N6Click();
    EXPECT_TRUE(services.folderDialogs.empty());

    CorrectMany({ in + "/a.kml" }, std::nullopt);
    // One in total over both attempts, so only the second reached the folder dialog.
    EXPECT_EQ(services.folderDialogs.size(), 1u);
    EXPECT_TRUE(Entries(out).empty());
    EXPECT_TRUE(services.informations.empty());
    EXPECT_TRUE(services.errors.empty());
    EXPECT_TRUE(view.work.empty());

    // The open dialog offers the first file chosen the next time.
    services.answers.push_back(std::nullopt);
    // The load is cancelled too, but its request is recorded and shows the name remembered from
    // the batch that never ran.
    window.ButtonLoadClick();
    EXPECT_EQ(services.dialogs.back().fileName, in + "/a.kml");
}

TEST_F(BatchCommands, OneDroppedFileOpensAsTheOpenButtonOpensIt)
{
    WriteBytes(in + "/track.kml", kTrack);
    window.FormDropFiles({ in + "/track.kml" });
    EXPECT_EQ(view.label, "track.kml");
    EXPECT_EQ(window.SrcLines->Count(), 6u);
    EXPECT_TRUE(services.folderDialogs.empty());

    // What the open button ignores or refuses, the drop does too.
    window.FormDropFiles({ in + "/missing.kml" });
    // Like the missing file, a folder is passed over without a box, and the loaded document stays.
    window.FormDropFiles({ in });
    EXPECT_TRUE(services.errors.empty());
    // Exists but is no regular file, and reading it would never reach an end; it must be refused
    // with an error.
    window.FormDropFiles({ "/dev/zero" });
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(services.errors[0].text, orvella::WithFullStop(orvella::NotRegularFileErrorText("/dev/zero")));
    EXPECT_EQ(view.label, "track.kml");
    EXPECT_EQ(window.SrcLines->Count(), 6u);

    services.answers = { dir / "saved.kml" };
    window.ButtonSaveClick();
    EXPECT_EQ(services.dialogs.back().fileName, in + "/track.kml") << "the save dialog offers the dropped file";
    EXPECT_EQ(ReadBytes(dir / "saved.kml"), kTrackMoved);
}

// No file list is prepared: the dropped names take the place of the open dialog, and only the
// folder is asked for.
TEST_F(BatchCommands, SeveralDroppedFilesAreCorrectedIntoAFolder)
{
    WriteBytes(in + "/a.kml", kTrack);
    WriteBytes(in + "/b.kml", kTrack);
    services.folders.push_back(out);
    window.FormDropFiles({ in + "/a.kml", in + "/b.kml" });

    EXPECT_EQ(services.folderDialogs, (std::vector<std::string> { in + "/" }));
    EXPECT_TRUE(services.dialogs.empty()) << "no open dialog";
    EXPECT_EQ(ReadBytes(out + "/a.kml"), kTrackMoved);
    EXPECT_EQ(ReadBytes(out + "/b.kml"), kTrackMoved);
    EXPECT_EQ(Summary(), "2 個のファイルのうち 2 個を補正しました。");
    EXPECT_EQ(view.label, "") << "the loaded document stays as it was";
}

} // namespace
