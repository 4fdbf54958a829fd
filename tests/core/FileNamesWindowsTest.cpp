// Names as Windows writes them: "\" ends a folder as "/" does.
#include "files/FileNames.h"
#include "rules/ShiftSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace orvella {
namespace {

TEST(FileNamesWindows, BackslashEndsTheFolderPart)
{
    struct Case {
        const char *name;
        const char *directory;
        const char *file;
        const char *asKml;
    };
    // In the second row the only dot belongs to the folder data.d, so ".kml" is added to tokyo and
    // nothing is cut at that dot. The third row mixes both separators; the last of them, "/", ends
    // the folder.
    const Case cases[] = {
        { "C:\\data\\tokyo.kmz", "C:\\data\\", "tokyo.kmz", "C:\\data\\tokyo.kml" },
        { "C:\\data.d\\tokyo", "C:\\data.d\\", "tokyo", "C:\\data.d\\tokyo.kml" },
        { "C:/data\\mixed/tokyo.txt", "C:/data\\mixed/", "tokyo.txt", "C:/data\\mixed/tokyo.kml" },
        { "\\\\server\\share\\t.kml", "\\\\server\\share\\", "t.kml", "\\\\server\\share\\t.kml" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DirectoryPart(c.name), c.directory) << c.name;
        EXPECT_EQ(NamePart(c.name), c.file) << c.name;
        EXPECT_EQ(ForceExtension(c.name, ".kml"), c.asKml) << c.name;
    }
    // The folder and the ending go, and the letters after the first become small.
    EXPECT_EQ(ApplicationTitle("C:\\Program Files\\Orvella\\ORVELLA-SHIFT.EXE"), "Orvella-shift");
}

// The profile folder comes with or without its "\\"; a program folder inside
// it is the user's own either way.
TEST(FileNamesWindows, FolderPrefixKeepsATrailingBackslash)
{
    EXPECT_EQ(FolderPrefix("C:\\users\\root\\"), "C:\\users\\root\\");
    EXPECT_EQ(FolderPrefix("C:\\users\\root"), "C:\\users\\root/");
    EXPECT_EQ(FolderPrefix("C:/users/root/"), "C:/users/root/");
}

// A program in a folder of the user's own profile keeps its settings beside
// it, with the profile as Windows names it, "\\" at its end.
TEST(FileNamesWindows, AProgramFolderInTheProfileIsTheSettingsFolder)
{
    char temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathA(MAX_PATH + 1, temp), 0u);
    const std::string profile = std::string(temp) + "orvella-profile-" + std::to_string(GetCurrentProcessId()) + "\\";
    const std::string programFolder = profile + "orvtools\\";
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(programFolder.c_str(), nullptr));
    EXPECT_EQ(SettingsFolder(programFolder, FolderPrefix(profile)), programFolder);
    EXPECT_EQ(SettingsFolder("C:\\Program Files\\Orvella\\", FolderPrefix(profile)), profile);
    RemoveDirectoryA(programFolder.c_str());
    RemoveDirectoryA(profile.c_str());
}

} // namespace
} // namespace orvella
