/*
 * Checks the rules for taking file names apart and putting them together, and the test for an
 * existing file. The name rules are tried on plain strings with "/" as the delimiter, and need no
 * such file on disk; the existence test runs against real entries in a temporary folder.
 */
#include "files/FileNames.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvella {
namespace {

TEST(ForceExtension, ReplacesTheExtensionOfTheLastComponent)
{
    // Only a dot after the last delimiter starts an extension: "old.files/result" gains ".kml" at
    // its end, while "a.b.c" loses just ".c". A leading dot counts too, so "/maps/.hidden" becomes
    // "/maps/.kml".
    struct {
        const char *name, *extension, *expected;
    } cases[] = {
        { "result", ".kml", "result.kml" },
        { "result.txt", ".kml", "result.kml" },
        { "result.KML", ".kml", "result.kml" },
        { "result.", ".kml", "result.kml" },
        { "a.b.c", ".kml", "a.b.kml" },
        { "old.files/result", ".kml", "old.files/result.kml" },
        { ".kml", ".kml", ".kml" },
        { "/maps/.hidden", ".kml", "/maps/.kml" },
        { "SHIFT.INI", ".ini", "SHIFT.ini" },
        { "/home/u/maps.old/shift", ".ini", "/home/u/maps.old/shift.ini" },
        { "c:shift", ".ini", "c:shift.ini" }, // ":" is an ordinary character here
        { "", ".kml", ".kml" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(ForceExtension(c.name, c.extension), c.expected) << "name: " << c.name;
}

TEST(DirectoryPartAndNamePart, SplitAtTheLastDelimiter)
{
    struct {
        const char *name, *directory, *file;
    } cases[] = {
        { "/home/u/track.kml", "/home/u/", "track.kml" },
        { "track.kml", "", "track.kml" },
        { "/", "/", "" },
        { "dir/", "dir/", "" },
        { "a:b", "", "a:b" },
        { "/地図/東京 & 横浜.kml", "/地図/", "東京 & 横浜.kml" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DirectoryPart(c.name), c.directory) << c.name;
        EXPECT_EQ(NamePart(c.name), c.file) << c.name;
        // Joined again, the parts must give the name unchanged, so the delimiter belongs to the
        // directory part and is neither lost nor doubled.
        EXPECT_EQ(DirectoryPart(c.name) + NamePart(c.name), c.name);
    }
}

TEST(FolderPrefix, EndsInOneDelimiter)
{
    struct {
        const char *folder, *prefix;
    } cases[] = {
        { "/home/u", "/home/u/" },
        { "/home/u/", "/home/u/" },
        { "/", "/" },
        { "", "/" },
    };
    // A delimiter is added where the folder lacks one, so "/" stays "/" and the empty folder
    // becomes "/" as well.
    for (const auto &c : cases)
        EXPECT_EQ(FolderPrefix(c.folder), c.prefix) << c.folder;
}

TEST(IsExistingFile, IsTrueForFilesOnly)
{
    test::TempDir dir;
    test::WriteBytes(dir / "file.kml", "x");
    mkdir((dir / "folder.kml").c_str(), 0755);
    // An ASSERT, because without the link the check of "dangling" would pass merely for a missing
    // name. The link itself exists, but its target does not, and the target decides.
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_TRUE(IsExistingFile(dir / "file.kml"));
    EXPECT_FALSE(IsExistingFile(dir / "folder.kml"));
    EXPECT_FALSE(IsExistingFile(dir / "missing"));
    EXPECT_FALSE(IsExistingFile(dir / "dangling"));
    EXPECT_FALSE(IsExistingFile(""));
    // A device counts as a file here, although it is not a regular one.
    EXPECT_TRUE(IsExistingFile("/dev/null"));
}

TEST(ApplicationTitle, IsTheProgramNameCutAtItsFirstDot)
{
    // The first letter stays as it is and the later ones turn to lower case: "ORVELLA.bin" gives
    // "Orvella", but "orvella" keeps its small "o".
    EXPECT_EQ(ApplicationTitle("/usr/bin/Orvella"), "Orvella");
    EXPECT_EQ(ApplicationTitle("/opt/ORVELLA.bin"), "Orvella");
    EXPECT_EQ(ApplicationTitle("my.tool.exe"), "my");
    EXPECT_EQ(ApplicationTitle("orvella"), "orvella");
}

} // namespace
} // namespace orvella
