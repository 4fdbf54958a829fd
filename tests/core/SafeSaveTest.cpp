#include "SafeSave.h"
#include "CommandError.h"
#include "LineList.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella {
namespace {

const std::string kOld = "old content\r\n";

LineList Document(std::size_t lines = 2)
{
    LineList list;
    for (std::size_t i = 0; i < lines; ++i)
        list.Append("<line " + std::to_string(i) + ">");
    return list;
}

std::string SaveError(const LineList &list, const std::string &path)
{
    try {
        list.SaveToFile(path);
    } catch (const CommandError &e) {
        return e.what();
    }
    return "";
}

mode_t Mode(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(SafeSave, ReplacesAFileAndKeepsItsPermissions)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    chmod((dir / "t.kml").c_str(), 0640);
    Document().SaveToFile(dir / "t.kml");
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), "<line 0>\r\n<line 1>\r\n");
    EXPECT_EQ(Mode(dir / "t.kml"), 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" }) << "no temporary file is left";
}

TEST(SafeSave, NewFileGetsTheUsualPermissions)
{
    test::TempDir dir;
    mode_t old = umask(022);
    Document().SaveToFile(dir / "new.kml");
    umask(old);
    EXPECT_EQ(Mode(dir / "new.kml"), 0644u);
}

TEST(SafeSave, SymbolicLinkIsWrittenThrough)
{
    test::TempDir dir;
    test::WriteBytes(dir / "real.kml", kOld);
    ASSERT_EQ(symlink("real.kml", (dir / "link.kml").c_str()), 0);
    Document().SaveToFile(dir / "link.kml");
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.kml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test::ReadBytes(dir / "real.kml"), "<line 0>\r\n<line 1>\r\n");
}

TEST(SafeSave, TargetsThatCannotBeReplacedGiveTheCreateTextAndStayAsTheyWere)
{
    test::TempDir dir;
    test::WriteBytes(dir / "readonly.kml", kOld);
    chmod((dir / "readonly.kml").c_str(), 0444);
    mkdir((dir / "folder.kml").c_str(), 0755);

    for (const std::string &target : { dir / "readonly.kml", dir / "folder.kml", dir / "missing/t.kml" }) {
        std::string text = SaveError(Document(), target);
        EXPECT_EQ(text.rfind("ファイル \"" + target + "\". ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" を作成できません")) << text;
    }
    EXPECT_EQ(test::ReadBytes(dir / "readonly.kml"), kOld);
    EXPECT_EQ(Mode(dir / "readonly.kml"), 0444u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "folder.kml", "readonly.kml" }));
}

TEST(SafeSave, FailureWhileWritingLeavesTheTargetAndNoTemporaryFile)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    EXPECT_THROW(SaveFileSafely(dir / "t.kml",
                     [](int fd) {
                         WriteAll(fd, "partial", 7);
                         RaiseWriteError();
                     }),
        CommandError);
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" });
}

// A file-size limit makes the disk "full" part-way through the write; the
// save runs in a child so that the limit does not reach the test itself.
TEST(SafeSave, FullDiskGivesTheWriteTextAndLosesNothing)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string text = SaveError(Document(100000), dir / "t.kml");
        _exit(text == kWriteErrorText ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" });
}

TEST(CommandErrorText, FullStopIsAppendedByTheLastCharacter)
{
    struct {
        std::string text, shown;
    } cases[] = {
        { "メモリが足りません", "メモリが足りません." },
        { "done", "done." },
        { "ends in a stop.", "ends in a stop." },
        { "ends in a comma,", "ends in a comma," },
        { "", "" },
        { "slash/", "slash/." },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WithFullStop(c.text), c.shown) << c.text;
}

TEST(CommandErrorText, SystemTextLosesTrailingStopsAndBlanks)
{
    std::string text = SystemErrorText(ENOENT);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(OpenErrorText("/x/a.kml", ENOENT), "ファイル \"/x/a.kml\". " + text + " は開けません");
}

} // namespace
} // namespace orvella
