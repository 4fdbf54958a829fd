/*
 * Checks ReadFileContents on temporary files and on devices under /dev. One test holds it to
 * stopping at the first NUL byte, the other to refusing whatever is not a regular file when
 * RegularOnly is asked for. Both compare the FileBytes returned as a string_view.
 */
#include "files/FileReading.h"
#include "base/CommandError.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace orvella {
namespace {

using namespace std::string_literals;

TEST(ReadFileContents, StopsAtTheFirstNulWithoutReadingFurther)
{
    test::TempDir dir;
    // The s suffix keeps all nine bytes; as a plain literal the text would end at the NUL, and
    // both files would hold the same.
    test::WriteBytes(dir / "utf16.kml", "ab\r\ncd\0ef"s);
    test::WriteBytes(dir / "plain.kml", "ab\r\ncd");
    struct {
        std::string path;
        std::string bytes;
        bool endsAtNul;
    } cases[] = {
        { dir / "utf16.kml", "ab\r\ncd", true },
        { dir / "plain.kml", "ab\r\ncd", false },
        // Endless devices: only the first piece is ever read.
        { "/dev/zero", "", true },
    };
    for (const auto &c : cases) {
        FileBytes bytes = ReadFileContents(c.path);
        EXPECT_EQ(std::string_view(bytes), c.bytes) << c.path;
        EXPECT_EQ(bytes.EndsAtNul(), c.endsAtNul) << c.path;
    }
    // Random bytes soon contain a zero, so the read must end at one well before 1 MiB.
    FileBytes random = ReadFileContents("/dev/urandom");
    EXPECT_TRUE(random.EndsAtNul());
    EXPECT_LT(random.size(), std::size_t { 1 } << 20);
}

TEST(ReadFileContents, RegularOnlyRefusesPipesAndDevicesWithoutWaiting)
{
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.kml").c_str(), 0644), 0);
    test::WriteBytes(dir / "plain.kml", "a\r\n");
    // A named pipe without a writer would block an ordinary open for ever.
    for (const std::string &path : { dir / "pipe.kml", "/dev/null"s, "/dev/zero"s }) {
        try {
            ReadFileContents(path, FileKinds::RegularOnly);
            ADD_FAILURE() << path;
        } catch (const CommandError &e) {
            EXPECT_EQ(e.what(), NotRegularFileErrorText(path));
        }
    }
    EXPECT_EQ(std::string_view(ReadFileContents(dir / "plain.kml", FileKinds::RegularOnly)), "a\r\n");
    EXPECT_EQ(std::string_view(ReadFileContents("/dev/null")), "") << "any file opens without the restriction";
}

} // namespace
} // namespace orvella
