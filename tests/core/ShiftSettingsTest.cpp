#include "rules/ShiftSettings.h"
#include "Program.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {
namespace {

TEST(ReadShiftSetting, ReadsDecimalAndHexadecimalLines)
{
    struct {
        const char *line;
        ShiftAmount value;
    } cases[] = {
        { "12", 12 },
        { " 12", 12 },
        { "12 ", 0 },
        { "+12", 12 },
        { "-0", 0 },
        { "-125", -125 },
        { "$1F", 31 },
        { "0x1F", 31 },
        { "0X1f", 31 },
        { "x1F", 31 },
        { "X1F", 31 },
        { "-0x10", -16 },
        { "-$FFFFFFFF", 1 },
        { "$FFFFFFFF", -1 },
        { "$00000000FFFF", -1 },
        { "$100000000", 0 },
        { "1,234", 0 },
        { "1.5", 0 },
        { "x", 0 },
        { "-", 0 },
        { "", 0 },
        { "\t12", 0 },
        { "- 12", 0 },
        { "$", 0 },
        { "0x", 0 },
        { "99999", -31073 },
        { "65535", -1 },
        { "32768", -32768 },
        { "2147483647", -1 },
        { "2147483648", 0 },
        { "-2147483648", 0 },
        { "-2147483649", 0 },
        { "0000000000000000000000012", 12 },
        { "\xEF\xBB\xBF"
          "12",
            0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReadShiftSetting(c.line), c.value) << "line: " << c.line;
}

TEST(ShiftSettingsFile, IsTwoDecimalLinesEndedByCrLf)
{
    test::TempDir dir;
    struct {
        ShiftSettings settings;
        std::string bytes;
    } cases[] = {
        { { -125, 40 }, "-125\r\n40\r\n" },
        { { 0, 0 }, "0\r\n0\r\n" },
        { { 9999, -9999 }, "9999\r\n-9999\r\n" },
    };
    for (const auto &c : cases) {
        SaveShiftSettings(dir / "shift.ini", c.settings);
        EXPECT_EQ(test::ReadBytes(dir / "shift.ini"), c.bytes);
        auto loaded = LoadShiftSettings(dir / "shift.ini");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->north, c.settings.north);
        EXPECT_EQ(loaded->east, c.settings.east);
    }
}

TEST(ShiftSettingsFile, NeedsTwoLinesAndIgnoresTheRest)
{
    test::TempDir dir;
    struct {
        std::string bytes;
        bool loads;
        ShiftAmount north, east;
    } cases[] = {
        { "", false, 0, 0 },
        { "12\r\n", false, 0, 0 },
        { "12\r\n\r\n", true, 12, 0 },
        { "1\r\n2\r\n3\r\n", true, 1, 2 },
        { "\xEF\xBB\xBF"
          "5\r\n7\r\n",
            true, 0, 7 },
        { "5\n7", true, 5, 7 },
        // Only as far as the second line is read: what follows may be anything.
        { std::string("1\r\n2\r\n\0\xFF\xFE", 7), true, 1, 2 },
        { "1\r2\r" + std::string(10000, 'x'), true, 1, 2 },
        // Within the first 4 KiB, blanks and zeros before a number count as ever.
        { std::string(4000, ' ') + "7\r\n" + std::string(80, '0') + "8\r\n", true, 7, 8 },
        { "5\r\n" + std::string(4093, '0'), true, 5, 0 }, // exactly 4 KiB, the second line ended by the file's end
        // Two lines that do not end within 4 KiB are no settings.
        { "5\r\n" + std::string(4094, '0'), false, 0, 0 },
        { std::string(5000, ' ') + "7\r\n8\r\n", false, 0, 0 },
    };
    for (const auto &c : cases) {
        test::WriteBytes(dir / "s.ini", c.bytes);
        auto loaded = LoadShiftSettings(dir / "s.ini");
        ASSERT_EQ(loaded.has_value(), c.loads) << c.bytes;
        if (loaded) {
            EXPECT_EQ(loaded->north, c.north) << c.bytes;
            EXPECT_EQ(loaded->east, c.east) << c.bytes;
        }
    }
}

// The command line refuses a NUL in the two lines, where the text would end
// early; one after them is in what is never read.
TEST(ShiftSettingsFile, NulInTheTwoLinesIsRefusedWhenAsked)
{
    test::TempDir dir;
    struct {
        std::string bytes;
        bool refused;
    } cases[] = {
        { std::string("1\0\r\n2\r\n", 7), true }, { std::string("1\r\n2\0\r\n", 7), true },
        { std::string("1\r\n2\r\n\0", 7), false }, { std::string("1\r\n2\n\0", 6), false },
        { "5\r\n" + std::string(4093, '0') + '\0', true }, // the second line ended by the NUL after 4 KiB
    };
    for (const auto &c : cases) {
        test::WriteBytes(dir / "s.ini", c.bytes);
        bool refused = false;
        try {
            LoadShiftSettings(dir / "s.ini", FileKinds::Any, FailureKind::SettingsNulByte);
        } catch (const CommandError &e) {
            refused = e.Kind() == FailureKind::SettingsNulByte;
        }
        EXPECT_EQ(refused, c.refused) << c.bytes;
    }
}

// A file of 2 GiB (sparse: it takes no disk) costs no memory: the reading
// runs in a child whose address space could not hold a tenth of it.
TEST(ShiftSettingsFile, LargeFileIsReadOnlyAsFarAsItsSecondLine)
{
    test::TempDir dir;
    test::WriteBytes(dir / "s.ini", "1\r\n2\r\n" + std::string(1000, 'x'));
    ASSERT_EQ(truncate((dir / "s.ini").c_str(), off_t { 2 } << 30), 0);
    std::string report = test::InChild([&] {
        rlimit limit { 128 << 20, 128 << 20 };
        if (!test::kAddressSanitizer)
            setrlimit(RLIMIT_AS, &limit);
        std::optional<ShiftSettings> settings = LoadShiftSettings(dir / "s.ini", FileKinds::RegularOnly);
        return settings ? std::to_string(settings->north) + " " + std::to_string(settings->east) : "none";
    });
    EXPECT_EQ(report, "1 2");
}

TEST(ClampShift, HoldsValuesWithinTheShiftRange)
{
    EXPECT_EQ(ClampShift(-31073), -9999);
    EXPECT_EQ(ClampShift(10000), 9999);
    EXPECT_EQ(ClampShift(-9999), -9999);
    EXPECT_EQ(ClampShift(12), 12);
}

TEST(SettingsFolder, IsTheProgramFolderOnlyWhenItIsTheUsersOwnInsideTheHomeFolder)
{
    test::TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    const std::string home = dir / "home/";
    mkdir(home.c_str(), 0755);
    struct {
        const char *folder; // below the temporary folder
        mode_t mode;
        uid_t owner; // the user the check runs as, or another one
        bool programFolder;
    } cases[] = {
        { "home/build", 0755, test::kNobody, true },
        { "home/read-only", 0555, test::kNobody, false },
        { "home/no-passing", 0666, test::kNobody, false },
        { "home/someone-elses", 0777, test::kOtherUser, false },
        { "elsewhere", 0777, test::kNobody, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = dir / c.folder + "/";
        mkdir(folder.c_str(), c.mode);
        chmod(folder.c_str(), c.mode); // mkdir's mode is cut by the umask
        const bool asRoot = geteuid() == 0;
        if (asRoot)
            test::Own(folder, c.owner, c.owner);
        else if (c.owner != test::kNobody)
            continue; // another user's folder cannot be made without root
        // Run as the user the folder belongs to ("nobody" when the tests run as root).
        std::string report = test::InChild([&] {
            if (!test::BecomeNobody())
                return std::string("cannot become nobody");
            return std::string(SettingsFolder(folder, home) == folder ? "program folder" : "home");
        });
        EXPECT_EQ(report, c.programFolder ? "program folder" : "home");
    }
    // Root may write to /usr/bin and owns it; it is still no folder of root's own.
    EXPECT_EQ(SettingsFolder("/usr/bin/", "/root/"), "/root/");
    EXPECT_EQ(SettingsFolder("/usr/bin/", "/"), "/");
    EXPECT_EQ(SettingsFolder(home + "missing/", home), home);
}

} // namespace
} // namespace orvella
