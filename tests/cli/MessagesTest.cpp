// The command line's wording of the failures: in Japanese exactly the window's
// texts, as its error box shows them, and in English nothing but English.
#include "Messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

namespace orvella::cli {
namespace {

struct Failure {
    FailureKind kind;
    const char *path;
    int error;
};

const Failure kEveryFailure[] = {
    { FailureKind::OpenFile, "/data/survey.kml", ENOENT },
    { FailureKind::OpenFile, "secret.ini", EACCES },
    { FailureKind::CreateFile, "/data/out.kml", EISDIR },
    { FailureKind::CreateFile, "", 0 },
    { FailureKind::Write, "", 0 },
    { FailureKind::OutOfMemory, "", 0 },
    { FailureKind::DivideByZero, "", 0 },
    { FailureKind::InvalidOperation, "", 0 },
    { FailureKind::Overflow, "", 0 },
    { FailureKind::NulByte, "utf16.kml", 0 },
    { FailureKind::ShortSettingsFile, "shift.ini", 0 },
};

// Sets the language for this test and restores the C locale after it.
class CliMessages : public testing::Test {
protected:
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
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(CliMessages, JapaneseGivesTheWindowsTextsWithTheFullStop)
{
    UseLanguage("C.UTF-8", "ja");
    for (const Failure &f : kEveryFailure) {
        // Built under the same locale, so the system's reason is in the same language on both sides.
        EXPECT_EQ(FailureMessage(f.kind, f.path, f.error), WithFullStop(FailureText(f.kind, f.path, f.error)))
            << static_cast<int>(f.kind) << " " << f.path;
    }
}

TEST_F(CliMessages, EnglishHoldsNoJapanese)
{
    UseLanguage("C", "ja");
    for (const Failure &f : kEveryFailure) {
        std::string message = FailureMessage(f.kind, f.path, f.error);
        EXPECT_NE(message, "");
        for (unsigned char c : message)
            ASSERT_LT(c, 0x80) << message;
        EXPECT_NE(message.find(f.path), std::string::npos) << message;
    }
    EXPECT_EQ(FailureMessage(FailureKind::OpenFile, "a.kml", ENOENT),
        "cannot open file \"a.kml\": No such file or directory");
}

} // namespace
} // namespace orvella::cli
