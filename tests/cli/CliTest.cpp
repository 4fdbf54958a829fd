// Runs the built orvella-shift as a user would and checks its output bytes,
// exit status and messages, and that nothing is written when it fails.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace orvella {
namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string Quote(const std::string &arg)
{
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result RunShift(const test::TempDir &dir, const std::vector<std::string> &args, const std::string &input = "")
{
    test::WriteBytes(dir / ".stdin", input);
    // Appended piece by piece: GCC 12 warns (-Wrestrict) on "literal" + std::string.
    std::string command = "cd ";
    command += Quote(dir.Path());
    command += " && ";
    command += Quote(ORVELLA_SHIFT);
    for (const auto &arg : args) {
        command += ' ';
        command += Quote(arg);
    }
    command += " < .stdin > .stdout 2> .stderr";
    int raw = std::system(command.c_str());
    Result r { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::ReadBytes(dir / ".stdout"),
        test::ReadBytes(dir / ".stderr") };
    for (const char *name : { ".stdin", ".stdout", ".stderr" })
        std::remove((dir / name).c_str());
    return r;
}

const std::string &kDocument = test::kSampleDocument;
const std::string &kShifted = test::kSampleShifted;

TEST(OrvellaShift, WritesTheCorrectedDocument)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    Result r = RunShift(dir, { "--north", "10", "--east", "-10", "-o", "out.txt", "in.kml" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::ReadBytes(dir / "out.txt"), kShifted) << "the output name is used as given";
    EXPECT_EQ(test::ReadBytes(dir / "in.kml"), kDocument);
}

TEST(OrvellaShift, ReadsStandardInputAndWritesStandardOutput)
{
    test::TempDir dir;
    Result r = RunShift(dir, { "--north=10", "--east=-10", "-" }, kDocument);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kShifted);
}

TEST(OrvellaShift, OverwritesTheInputInPlace)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    Result r = RunShift(dir, { "--north", "10", "--east", "-10", "-o", "in.kml", "in.kml" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadBytes(dir / "in.kml"), kShifted);
}

TEST(OrvellaShift, UsageErrorsExitTwoAndWriteNothing)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    const std::vector<std::string> cases[] = {
        { "--north", "10000", "-o", "out.kml", "in.kml" },
        { "--east", "-10000", "-o", "out.kml", "in.kml" },
        { "--north", "1.5", "-o", "out.kml", "in.kml" },
        { "--east", "abc", "-o", "out.kml", "in.kml" },
        { "--north", "", "-o", "out.kml", "in.kml" },
        { "--north" },
        { "-o", "out.kml" },
        { "--bogus", "-o", "out.kml", "in.kml" },
        { "-o", "out.kml", "in.kml", "second.kml" },
    };
    for (const auto &args : cases) {
        Result r = RunShift(dir, args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("orvella-shift"), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), std::vector<std::string> { "in.kml" });
    }
    Result r = RunShift(dir, { "--north", "10000", "in.kml" });
    EXPECT_NE(r.err.find("--north"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-9999"), std::string::npos) << r.err;
}

TEST(OrvellaShift, FailuresPrintTheErrorTextAndLeaveTheOutputAlone)
{
    test::TempDir dir;
    test::WriteBytes(dir / "out.kml", "old\r\n");
    test::WriteBytes(dir / "huge.kml", "<coordinates>\r\n1,1e21,0\r\n");
    test::WriteBytes(dir / "in.kml", kDocument);
    mkdir((dir / "folder").c_str(), 0755);
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "-o", "out.kml", "missing.kml" }, "ファイル \"missing.kml\". " },
        { { "-o", "out.kml", "folder" }, "ファイル \"folder\". " },
        { { "--east", "5", "-o", "out.kml", "huge.kml" }, "0 による浮動小数点数除算.\n" },
        { { "-o", "out.kml", "huge.kml" }, "不正な浮動小数点数演算命令.\n" },
        { { "-o", "folder", "in.kml" }, " を作成できません.\n" },
        { { "-o", "nowhere/out.kml", "in.kml" }, " を作成できません.\n" },
        { { "-o", "out.kml", "utf16le.kml" }, "NUL" },
    };
    test::WriteBytes(dir / "utf16le.kml", test::ReadBytes(test::DataFile("utf16le.kml")));
    for (const auto &c : cases) {
        Result r = RunShift(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n");
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "folder", "huge.kml", "in.kml", "out.kml", "utf16le.kml" }));
}

TEST(OrvellaShift, TakesBothShiftsFromASettingsFile)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    test::WriteBytes(dir / "shift.ini", "10\r\n-10\r\n");
    test::WriteBytes(dir / "wide.ini", "99999\r\n$FFFF\r\n"); // -31073 and -1 as 16-bit values
    test::WriteBytes(dir / "short.ini", "10\r\n");

    Result r = RunShift(dir, { "--settings", "shift.ini", "in.kml" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kShifted);

    Result wide = RunShift(dir, { "--settings", "wide.ini", "in.kml" });
    Result clamped = RunShift(dir, { "--north", "-9999", "--east", "-1", "in.kml" });
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out, clamped.out) << "values beyond the range are held at its end";

    Result shortFile = RunShift(dir, { "--settings", "short.ini", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_NE(shortFile.err.find("short.ini"), std::string::npos) << shortFile.err;

    Result missing = RunShift(dir, { "--settings", "missing.ini", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("は開けません"), std::string::npos) << missing.err;

    Result both = RunShift(dir, { "--settings", "shift.ini", "--north", "1", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(both.status, 2);
    EXPECT_FALSE(test::ReadBytes(dir / "in.kml").empty());
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "in.kml", "shift.ini", "short.ini", "wide.ini" }));
}

TEST(OrvellaShift, AnswersHelpAndVersion)
{
    test::TempDir dir;
    Result help = RunShift(dir, { "--help" });
    EXPECT_EQ(help.status, 0);
    for (const char *option : { "--north", "--east", "--settings", "-o", "INPUT", "10 センチ" })
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    Result version = RunShift(dir, { "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orvella-shift ", 0), 0u);
}

} // namespace
} // namespace orvella
