// Names as Windows writes them: "\" ends a folder as "/" does.
#include "FileNames.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvella
