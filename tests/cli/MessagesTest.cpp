// The command line's wording of the failures: in Japanese exactly the window's
// texts, as its error box shows them, save the system's reason after a write
// error, and in English nothing but English.
#include "Messages.h"
#include "MessageCatalogue.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

namespace orvella::cli {
namespace {

// Both loops over the failures below walk this table, so a new kind or optional field is covered
// once it has a row here. A kind appears more than once where its wording can depend on what is
// filled in, such as a write error with and without an errno, or a NUL byte in a plain file and in
// an archive's entry. Fields left out keep their defaults, so the rows without a path have an
// empty one.
const orvella::Failure kEveryFailure[] = {
    { .kind = FailureKind::OpenFile, .path = "/data/survey.kml", .error = ENOENT },
    { .kind = FailureKind::OpenFile, .path = "secret.ini", .error = EACCES },
    { .kind = FailureKind::CreateFile, .path = "/data/out.kml", .error = EISDIR },
    { .kind = FailureKind::CreateFile },
    { .kind = FailureKind::Write },
    { .kind = FailureKind::Write, .error = ENOSPC },
    { .kind = FailureKind::OutOfMemory },
    { .kind = FailureKind::DivideByZero },
    { .kind = FailureKind::InvalidOperation },
    { .kind = FailureKind::Overflow },
    { .kind = FailureKind::NulByte, .path = "utf16.kml" },
    { .kind = FailureKind::NulByte, .path = "maps.kmz", .entry = "files/utf16.kml" },
    { .kind = FailureKind::ShortSettingsFile, .path = "shift.ini" },
    { .kind = FailureKind::SettingsNulByte, .path = "/dev/urandom" },
    { .kind = FailureKind::NotRegularFile, .path = "/dev/zero" },
    { .kind = FailureKind::NotWellFormed, .path = "export.kml", .line = 12, .column = 40 },
    { .kind = FailureKind::NotKml, .path = "page.kml", .element = "html" },
    { .kind = FailureKind::ParserMemory, .path = "deep.kml", .limit = std::uint64_t { 56 } << 20 },
    { .kind = FailureKind::Archive, .path = "maps.kmz", .archiveFault = ArchiveFault::Damaged },
    { .kind = FailureKind::Archive, .path = "maps.kmz", .entry = "doc.kml", .archiveFault = ArchiveFault::Damaged },
    { .kind = FailureKind::Archive, .path = "maps.kmz", .entry = "doc.kml", .archiveFault = ArchiveFault::Encrypted },
    { .kind = FailureKind::Archive,
        .path = "maps.kmz",
        .entry = "doc.kml",
        .archiveFault = ArchiveFault::UnsupportedCompression },
    { .kind = FailureKind::Archive, .path = "maps.kmz", .entry = "doc.kml", .archiveFault = ArchiveFault::TooLarge },
    { .kind = FailureKind::Archive, .path = "maps.kmz", .archiveFault = ArchiveFault::NoKml },
    { .kind = FailureKind::InputIsOutput, .path = "survey.kml" },
    { .kind = FailureKind::InterruptedSave, .path = "survey.kml", .backup = "/data/survey.kml.orvella-backup" },
    { .kind = FailureKind::LatitudeOutOfRange, .value = 90.0000001L },
    { .kind = FailureKind::LongitudeOutOfRange, .value = -180.5L },
    { .kind = FailureKind::NorthShiftBeyondLimit, .value = -1000.2L },
    { .kind = FailureKind::EastShiftBeyondLimit, .value = 1807.2L },
};

// Sets the language for this test and restores the C locale after it.
class CliMessages : public testing::Test {
protected:
    // The environment is set before InitMessages, so that the locale chosen there can follow it.
    // gettext heeds LANGUAGE only when the locale is not plain "C": "C.UTF-8" with "ja" gives
    // Japanese, while "C" with "ja" stays English.
    void UseLanguage(const char *locale, const char *language)
    {
        setenv("LC_ALL", locale, 1);
        setenv("LANGUAGE", language, 1);
        InitMessages(ORVELLA_CLI_LOCALEDIR);
    }
    void TearDown() override
    {
        unsetenv("LANGUAGE");
        setenv("LC_ALL", "C", 1);
        // Changing LC_ALL alone leaves the running process in its old locale. setlocale switches
        // it back, so that a later test in the same process does not inherit Japanese.
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(CliMessages, JapaneseGivesTheWindowsTextsWithTheFullStop)
{
    UseLanguage("C.UTF-8", "ja");
    for (const orvella::Failure &f : kEveryFailure) {
        // Built under the same locale, so the system's reason is in the same language on both sides.
        std::string expected = WithFullStop(FailureText(f));
        // For ENOSPC the expected text is the write error, a full stop, the system's reason and a
        // closing full stop. The row whose error is 0 skips this branch and must equal the
        // window's text like the other kinds.
        if (f.kind == FailureKind::Write && f.error != 0) // the window's box names no reason
            expected = std::string(kWriteErrorText) + ". " + SystemErrorText(f.error) + ".";
        EXPECT_EQ(FailureMessage(f), expected) << static_cast<int>(f.kind) << " " << f.path;
    }
}

TEST_F(CliMessages, EnglishHoldsNoJapanese)
{
    // LANGUAGE still asks for Japanese here, so the test also shows that the C locale overrides
    // it.
    UseLanguage("C", "ja");
    for (const orvella::Failure &f : kEveryFailure) {
        std::string message = FailureMessage(f);
        EXPECT_NE(message, "");
        // Japanese in UTF-8 is made of bytes from 0x80 up. As plain char they could be negative
        // and pass the comparison, so the loop reads them as unsigned.
        for (unsigned char c : message)
            ASSERT_LT(c, 0x80) << message;
        // A failure without a path passes here, as an empty string is found at position 0.
        EXPECT_NE(message.find(f.path), std::string::npos) << message;
    }
    EXPECT_EQ(FailureMessage(FailureKind::OpenFile, "a.kml", ENOENT),
        "cannot open file \"a.kml\": No such file or directory");
    EXPECT_EQ(FailureMessage(FailureKind::Write, {}, EPIPE), "write error: Broken pipe");
    // The colon and the reason go together: error 0 drops both.
    EXPECT_EQ(FailureMessage(FailureKind::Write), "write error");
}

// The Windows build finds its texts with MessageCatalogue in the same .mo
// files gettext reads here: both must give every text alike.
TEST_F(CliMessages, BuiltInCatalogueFindsWhatGettextFinds)
{
    const std::string bytes
        = orvella::test::ReadBytes(std::string(ORVELLA_CLI_LOCALEDIR) + "/ja/LC_MESSAGES/orvella-shift.mo");
    const MessageCatalogue catalogue(bytes);
    // With the header alone the loop below would compare nothing and still pass.
    ASSERT_GT(catalogue.Size(), 1u);
    UseLanguage("C.UTF-8", "ja");
    // Entry 0 is the header, whose original is empty.
    for (std::uint32_t i = 1; i < catalogue.Size(); ++i) {
        const std::string original(catalogue.Original(i));
        const char *found = catalogue.Find(original);
        ASSERT_NE(found, nullptr) << original;
        // The two pointers lead into separate copies of the catalogue, so the texts are compared
        // and not the addresses.
        EXPECT_STREQ(found, Tr(original.c_str())) << original;
    }
    EXPECT_EQ(catalogue.Find("a text no catalogue holds"), nullptr);
}

TEST(MessageCatalogue, DamagedBytesTranslateNothing)
{
    const std::string bytes
        = orvella::test::ReadBytes(std::string(ORVELLA_CLI_LOCALEDIR) + "/ja/LC_MESSAGES/orvella-shift.mo");
    std::string otherMagic = bytes;
    // One flipped bit spoils the magic number that opens a .mo file. The other bytes stay as they
    // were, so the refusal must come from the magic number.
    otherMagic[0] ^= 1;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "header only", bytes.substr(0, 28) },
        { "cut in the texts", bytes.substr(0, bytes.size() / 2) },
        { "cut before the last NUL", bytes.substr(0, bytes.size() - 1) },
        { "another magic number", otherMagic },
    };
    for (const auto &c : cases) {
        const MessageCatalogue catalogue(c.bytes);
        // A damaged catalogue is refused whole: even one that lacks just its last byte reports no
        // entries, rather than those that could still be read.
        EXPECT_EQ(catalogue.Size(), 0u) << c.name;
        EXPECT_EQ(catalogue.Find("write error"), nullptr) << c.name;
    }
}

} // namespace
} // namespace orvella::cli
