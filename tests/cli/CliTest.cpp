// Runs the built orvella-shift as a user would and checks its output bytes,
// exit status and messages, and that nothing is written when it fails.
#include "Program.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvella {
namespace {

using Result = test::ProgramOutcome;

// Makes `arg` one word for the shell commands passed to std::system. Inside single quotes only the
// quote itself is special, so each one closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. An empty argument becomes '' and so still counts as a word.
std::string Quote(const std::string &arg)
{
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The locales the program is run under: English is the C locale; Japanese is
// chosen through LANGUAGE, which needs no generated ja_JP locale.
const std::vector<std::string> kEnglish = { "LC_ALL=C", "LANGUAGE=" };
// The expected Japanese messages are compared byte for byte as UTF-8, which is why the locale
// names that encoding.
const std::vector<std::string> kJapanese = { "LC_ALL=C.UTF-8", "LANGUAGE=ja" };

// Runs the program with the test folder as its working folder, so tests pass bare names such as
// in.kml and find the same bare names in the messages. `input` is what the program gets on
// standard input. English is the default because the expected messages are mostly written out in
// full.
Result RunShift(const test::TempDir &dir, const std::vector<std::string> &args, const std::string &input = "",
    const std::vector<std::string> &locale = kEnglish)
{
    std::vector<std::string> argv { ORVELLA_SHIFT };
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProgram({ .argv = argv, .folder = dir.Path(), .environment = locale, .input = input });
}

// Every line the program writes on standard error names it first.
void ExpectEveryLineNamesTheProgram(const std::string &err)
{
    // An empty text would pass the loop below without a single check, so it is refused first.
    // Callers therefore use this only where some message is due.
    EXPECT_FALSE(err.empty());
    for (std::size_t start = 0; start < err.size();) {
        // The prefix with its colon and blank is 15 characters long, and it is compared at the
        // start of each line.
        EXPECT_EQ(err.compare(start, 15, "orvella-shift: "), 0) << err;
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "the last line has no line break: " << err;
            // Leaving the loop here is necessary: npos + 1 wraps round to 0, so `start` would
            // return to the first line and the loop would never end.
            break;
        }
        start = end + 1;
    }
}

// The pair that many tests share: kShifted is what kDocument becomes under --north 10 --east -10,
// the shift repeated in the runs below. A test that uses another shift cannot compare with
// kShifted.
const std::string &kDocument = test::kSampleDocument;
const std::string &kShifted = test::kSampleShifted;

// A pseudo-terminal, for a program that should find its output watched by a
// person; what the program wrote there can be read back.
class Terminal {
public:
    // Opens both ends of the terminal. The slave end cannot be opened until grantpt and unlockpt
    // have succeeded on the master. O_NOCTTY keeps the terminal from becoming the controlling
    // terminal of the test process itself. Problems are reported with ADD_FAILURE because gtest's
    // ASSERT macros return from the function and so cannot be used in a constructor.
    Terminal()
        : master_(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        else
            slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        // The slave end stays open in the test, so a blocking read of the master would wait for
        // more output instead of finding an end. Without blocking, Written() returns with what has
        // arrived so far.
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Terminal()
    {
        close(slave_);
        close(master_);
    }
    // Copies are ruled out because each would close the same two descriptors in its destructor.
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    /// For ProgramRun::beforeStart: the terminal becomes descriptor `fd`.
    std::function<bool()> Becomes(int fd) const
    {
        // The function keeps `this`, so the Terminal must still exist when the program is started.
        // It returns true only if dup2 put the terminal on exactly the descriptor asked for: 1 for
        // standard output, 2 for standard error.
        return [this, fd] { return dup2(slave_, fd) == fd; };
    }
    // Reading takes the bytes out of the terminal, so each call gives only what came since the one
    // before. A test that looks more than once has to append the pieces, as the batch progress
    // test does.
    std::string Written() const { return test::ReadAll(master_); }
    /// The side the test reads, to wait on.
    int Fd() const { return master_; }

private:
    int master_;
    // Stays -1 when the master could not be prepared, since the slave end is then never opened.
    int slave_ = -1;
};

// The plain case: a named input, a named output and both shifts. The output name ends in .txt to
// show that no ending is added or replaced, and the input must keep its bytes.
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

// A lone "-" as input means standard input, and without -o the result goes to standard output. The
// shifts are given in the --name=value form here, where other tests pass the value as a separate
// argument.
TEST(OrvellaShift, ReadsStandardInputAndWritesStandardOutput)
{
    test::TempDir dir;
    Result r = RunShift(dir, { "--north=10", "--east=-10", "-" }, kDocument);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kShifted);
}

// In a single run the output may be the input itself, and the file then holds the whole corrected
// document. A batch refuses the same thing, as ExitStatusRefusalsAndUsageErrors shows.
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
    // The cases go from bad shift values (one step past 9999 either way, a fraction, a word, an
    // empty value, none) to missing, unknown and surplus arguments, then to --from and --to: one
    // without the other, mixed with another source of the shift, badly written, a latitude of 95,
    // or too far apart. The last three give --print-shift together with a file, which it does not
    // take.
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
        { "--from", "35.6,139.7", "-o", "out.kml", "in.kml" },
        { "--to", "35.6,139.7", "-o", "out.kml", "in.kml" },
        { "--from", "35.6,139.7", "--to", "35.6,139.7", "--north", "1", "-o", "out.kml", "in.kml" },
        { "--from", "35.6,139.7", "--to", "35.6,139.7", "--settings", "in.kml", "-o", "out.kml", "in.kml" },
        { "--from", "35.6;139.7", "--to", "35.6,139.7", "-o", "out.kml", "in.kml" },
        { "--from", "35.6,139.7,0", "--to", "35.6,139.7", "-o", "out.kml", "in.kml" },
        { "--from", "95,0", "--to", "0,0", "-o", "out.kml", "in.kml" },
        { "--from", "35.6,139.7", "--to", "35.609,139.7", "-o", "out.kml", "in.kml" },
        { "--print-shift", "-o", "out.kml", "in.kml" },
        { "--print-shift", "--from", "1,2", "--to", "1,2", "in.kml" },
        { "--print-shift", "--from", "1,2", "--to", "1,2", "-o", "out.kml" },
    };
    for (const auto &args : cases) {
        Result r = RunShift(dir, args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        ExpectEveryLineNamesTheProgram(r.err);
        // Checked after every run, so the case that leaves a file behind is the one that fails.
        // Only the input may be in the folder, neither out.kml nor anything temporary.
        EXPECT_EQ(dir.Entries(), std::vector<std::string> { "in.kml" });
    }
    // The message has to help the user: it names the option at fault and the lower end of the
    // allowed range, -9999.
    Result r = RunShift(dir, { "--north", "10000", "in.kml" });
    EXPECT_NE(r.err.find("--north"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-9999"), std::string::npos) << r.err;
}

// Checks the shift found from two points and then that applying it gives the same bytes as passing
// the printed numbers by hand. The shift is thus rounded to whole steps before any coordinate
// moves.
TEST(OrvellaShift, FindsTheShiftFromTwoPointsAndAppliesIt)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    // The expected steps are 10 cm each. For Tokyo 0.0001 degrees north is 11.1 m, or 111 steps,
    // and the same angle east shrinks with the cosine of 35.6 degrees to about 9.0 m, or 90. At 60
    // degrees north the cosine is one half, so 0.00005 degrees west gives 28 steps rather than 56.
    // Across the antimeridian the short way counts: from 179.9995 to -179.9992 is 0.0013 degrees
    // east, not almost a full turn west.
    const struct {
        const char *name;
        const char *from, *to;
        const char *north, *east;
    } cases[] = {
        { "Tokyo", "35.6,139.7", "35.6001,139.7001", "111", "90" },
        { "equator", "0,0", "-0.0005,0.0007", "-556", "778" },
        { "60 degrees north", "60,10", "60.00002,9.99995", "22", "-28" },
        { "across the antimeridian", "-16.5,179.9995", "-16.5003,-179.9992", "-333", "1385" },
    };
    for (const auto &c : cases) {
        Result printed = RunShift(dir, { "--print-shift", "--from", c.from, "--to", c.to });
        EXPECT_EQ(printed.status, 0) << c.name << ": " << printed.err;
        // Standard output holds only the two options in a form that can be pasted into another
        // command. The explanation, with more detail in brackets, goes to standard error, where -q
        // removes it.
        EXPECT_EQ(printed.out, std::string("--north ") + c.north + " --east " + c.east + "\n") << c.name;
        ExpectEveryLineNamesTheProgram(printed.err);
        EXPECT_NE(printed.err.find(std::string("--north ") + c.north + " --east " + c.east + " ("), std::string::npos)
            << printed.err;
        EXPECT_NE(printed.err.find("(north "), std::string::npos) << printed.err;
        EXPECT_EQ(RunShift(dir, { "-q", "--print-shift", "--from", c.from, "--to", c.to }).err, "") << c.name;

        Result applied = RunShift(dir, { "--from", c.from, "--to", c.to, "-o", "out.kml", "in.kml" });
        EXPECT_EQ(applied.status, 0) << c.name << ": " << applied.err;
        // Applying the shift gives the same note as printing it, so a user can compare the two
        // runs.
        EXPECT_EQ(applied.err, printed.err) << c.name;
        // No -o here: the document comes back in direct.out and is compared with the file written
        // from the points.
        Result direct = RunShift(dir, { "--north", c.north, "--east", c.east, "in.kml" });
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), direct.out) << c.name;
    }
    // 0.009 degrees of latitude is 1000.2 m, or 10002 steps, which is past 9999. The run is a
    // usage error, and standard output stays empty so that a script cannot pick up a shift that
    // does not apply.
    Result beyond = RunShift(dir, { "--print-shift", "--from", "35.6,139.7", "--to", "35.609,139.7" }, "", kJapanese);
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.out, "");
    // rfind with position 0 can match only at the very start, so this tests the first line and
    // leaves room for lines after it.
    EXPECT_EQ(beyond.err.rfind(
                  "orvella-shift: 北方向の移動量 1000.2 m (南は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) "
                  "を超えています.\n",
                  0),
        0u)
        << beyond.err;
}

// An archive is binary and would garble a screen, so it is refused with status 1 when standard
// output is a terminal and no -o is given. The same run with a KML document goes through.
TEST(OrvellaShift, WritesNoKmzToATerminal)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kmz", test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument } }));
    test::WriteBytes(dir / "in.kml", kDocument);
    Terminal terminal;
    std::vector<std::string> argv { ORVELLA_SHIFT, "--north", "10", "--east", "-10", "in.kmz" };
    // RunShift has no way to pass beforeStart, so the program is started directly, with the
    // terminal put in place of its standard output.
    Result r = test::RunProgram(
        { .argv = argv, .folder = dir.Path(), .environment = kEnglish, .beforeStart = terminal.Becomes(1) });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err, "orvella-shift: a KMZ (a ZIP archive) is not written to a terminal; name the output file with -o\n");
    EXPECT_EQ(terminal.Written(), "") << "nothing reaches the terminal";

    // A KML document is text, and goes to the terminal as it would anywhere.
    argv.back() = "in.kml";
    Result text = test::RunProgram(
        { .argv = argv, .folder = dir.Path(), .environment = kEnglish, .beforeStart = terminal.Becomes(1) });
    EXPECT_EQ(text.status, 0) << text.err;
    // Only a part of the document is looked for, because a terminal by default turns each LF
    // written to it into CR LF and the bytes would not match kShifted.
    EXPECT_NE(terminal.Written().find("139.6999889,35.6000090"), std::string::npos);
}

// The input is a named pipe that the test fills slowly, which makes a tiny document last long
// enough for the progress line to appear. Standard error is the watched terminal. The --quiet case
// must do the same work and show nothing.
TEST(OrvellaShift, ShowsProgressOnAWatchedTerminalDuringALongRun)
{
    test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "slow.kml").c_str(), 0644), 0);
    const std::vector<std::string> cases[] = {
        { "--north", "10", "--east", "-10", "-o", "out.kml", "slow.kml" },
        { "--any-layout", "--north", "10", "--east", "-10", "-o", "out.kml", "slow.kml" },
        { "--quiet", "--north", "10", "--east", "-10", "-o", "out.kml", "slow.kml" },
    };
    for (const auto &args : cases) {
        Terminal terminal;
        std::vector<std::string> argv { ORVELLA_SHIFT };
        argv.insert(argv.end(), args.begin(), args.end());
        // The program is started without waiting for it. Opening a named pipe for writing blocks
        // until someone opens it for reading, so the stream below could never open if the program
        // were not already running.
        test::RunningProgram run(
            { .argv = argv, .folder = dir.Path(), .environment = kEnglish, .beforeStart = terminal.Becomes(2) });
        {
            // The document comes in two parts, the second after a pause.
            std::ofstream pipe(dir / "slow.kml", std::ios::binary);
            // The flush sends these 30 bytes now. Without it they would stay in the stream's
            // buffer and the program would see no input at all during the pause.
            pipe << kDocument.substr(0, 30) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            // The stream is closed at the end of this block, which gives the program its end of
            // input. Finish() comes after the block because the program cannot end before that.
            pipe << kDocument.substr(30);
        }
        test::ProgramOutcome outcome = run.Finish();
        EXPECT_EQ(outcome.status, 0) << args[0];
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), kShifted) << args[0];
        std::string shown = terminal.Written();
        if (args[0] == "--quiet") {
            EXPECT_EQ(shown, "");
            continue;
        }
        // Rewritten in place, and wiped at the end.
        EXPECT_NE(shown.find("\r\x1b[Korvella-shift: "), std::string::npos) << args[0] << ": " << shown;
        // A pipe has no length known in advance, so the line tells how many bytes were read.
        EXPECT_NE(shown.find(" B read"), std::string::npos) << args[0] << ": " << shown;
        // CR returns to the start of the line and ESC [ K clears it to the end, so the last thing
        // shown is an empty line for whatever the shell prints next.
        EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << args[0] << ": " << shown;
    }
}

TEST(OrvellaShift, FailuresPrintTheErrorTextAndLeaveTheOutputAlone)
{
    test::TempDir dir;
    test::WriteBytes(dir / "out.kml", "old\r\n");
    // One document, two messages: the latitude of 1e21 makes the calculation fail in a different
    // way with an east shift than with no shift at all.
    test::WriteBytes(dir / "huge.kml", "<coordinates>\r\n1,1e21,0\r\n");
    test::WriteBytes(dir / "in.kml", kDocument);
    // The first document of this archive is good and only the second holds NUL bytes. The whole
    // archive is refused all the same, and the message names the entry at fault.
    test::WriteBytes(dir / "nul.kmz",
        test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument },
            { .name = "files/utf16.kml", .bytes = test::ReadBytes(test::DataFile("utf16le.kml")) } }));
    // A ZIP archive keeps its directory at the end, so the first 50 bytes hold the beginning of an
    // entry but nothing that lists it.
    test::WriteBytes(dir / "cut.kmz", test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument } }).substr(0, 50));
    // A message that ends in a line break is the complete text; the others are only its beginning,
    // as the check below looks for them at position 0.
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "--line-mode", "--east", "5", "-o", "out.kml", "huge.kml" },
            "orvella-shift: floating-point division by zero\n" },
        { { "--line-mode", "-o", "out.kml", "huge.kml" }, "orvella-shift: invalid floating-point operation\n" },
        { { "-o", "out.kml", "utf16le.kml" }, "orvella-shift: file \"utf16le.kml\" contains a NUL byte" },
        { { "--any-layout", "-o", "out.kml", "utf16le.kml" },
            "orvella-shift: file \"utf16le.kml\" contains a NUL byte" },
        { { "-o", "out.kml", "utf16le-bom.kml" }, "orvella-shift: file \"utf16le-bom.kml\" contains a NUL byte" },
        { { "--any-layout", "-o", "out.kml", "utf16le-bom.kml" },
            "orvella-shift: file \"utf16le-bom.kml\" contains a NUL byte" },
        // Reading stops at the first NUL, so an endless device is refused at once.
        { { "-o", "out.kml", "/dev/zero" }, "orvella-shift: file \"/dev/zero\" contains a NUL byte" },
        { { "--settings", "/dev/zero", "-o", "out.kml", "in.kml" },
            "orvella-shift: settings file \"/dev/zero\" contains a NUL byte" },
        { { "-o", "out.kml", "nul.kmz" },
            "orvella-shift: file \"nul.kmz\", entry \"files/utf16.kml\" contains a NUL byte" },
        { { "-o", "out.kml", "cut.kmz" },
            "orvella-shift: file \"cut.kmz\" is damaged and cannot be read as a ZIP archive\n" },
    };
    test::WriteBytes(dir / "utf16le.kml", test::ReadBytes(test::DataFile("utf16le.kml")));
    // The same UTF-16 text with a byte order mark in front, to show that the mark does not change
    // the outcome.
    test::WriteBytes(dir / "utf16le-bom.kml", "\xFF\xFE" + test::ReadBytes(test::DataFile("utf16le.kml")));
    for (const auto &c : cases) {
        Result r = RunShift(dir, c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err.find(c.message), 0u) << r.err;
        // The first line break has to be the last byte, which proves that exactly one line was
        // written.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n");
    }
    // The listing covers all the cases at once: after ten failed runs nothing has been added to
    // the folder, not even a temporary file.
    EXPECT_EQ(dir.Entries(),
        (std::vector<std::string> {
            "cut.kmz", "huge.kml", "in.kml", "nul.kmz", "out.kml", "utf16le-bom.kml", "utf16le.kml" }));
}

// A document with LF breaks whose first tuple lies further north than the sample's.
const std::string kOtherDocument = "<kml>\n<coordinates>\n10,50,0\n11,51,0\n</coordinates>\n</kml>\n";

// Every document of an archive moves by one pair of offsets, those of the
// first latitude in archive order, in each mode: files/other.kml, further
// north, moves as doc.kml's first tuple has it, not as it would on its own.
TEST(OrvellaShift, CorrectsEveryDocumentOfAKmzByOnePairOfOffsets)
{
    test::TempDir dir;
    // The order of the entries matters twice: doc.kml comes first and so supplies the latitude,
    // and the checks below use the positions 0 to 3. The entries also differ in compression, so
    // the test can see that each keeps its own method.
    const std::string input = test::BuildArchive({
        { .name = "doc.kml", .bytes = kDocument },
        { .name = "files/" },
        { .name = "files/photo.jpg", .bytes = std::string(4000, '\xFF') + "\0\r\n", .method = ZIP_CM_STORE },
        { .name = "files/other.kml", .bytes = kOtherDocument, .method = ZIP_CM_STORE },
    });
    test::WriteBytes(dir / "in.kmz", input);
    // At 50 degrees north 1 m west would be about 0.0000140 degrees on its own. The expected
    // 9.9999889 is 0.0000111 below 10, the offset that belongs to latitude 35.6 in doc.kml. The
    // modes differ only in line breaks: --line-mode writes CR LF, --any-layout keeps the LF of the
    // entry.
    struct {
        std::vector<std::string> mode;
        std::string other;
    } cases[] = {
        { { "--line-mode" },
            "<kml>\r\n<coordinates>\r\n9.9999889,50.0000090,0\r\n10.9999889,51.0000090,0\r\n</coordinates>\r\n"
            "</kml>\r\n" },
        { { "--any-layout" },
            "<kml>\n<coordinates>\n9.9999889,50.0000090,0\n10.9999889,51.0000090,0\n</coordinates>\n</kml>\n" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode[0]);
        std::vector<std::string> args = c.mode;
        args.insert(args.end(), { "--north", "10", "--east", "-10", "-o", "out.kmz", "in.kmz" });
        Result r = RunShift(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");

        const auto before = test::UnpackArchive(input);
        const auto after = test::UnpackArchive(test::ReadBytes(dir / "out.kmz"));
        // ASSERT, because the loop and the checks after it index `after` by the positions of
        // `before`.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_EQ(after[i].method, before[i].method) << before[i].name;
        }
        EXPECT_EQ(after[0].bytes, kShifted);
        // For an entry that is no document, the stored bytes are compared rather than the unpacked
        // ones, so it must be carried over as it stands in the archive.
        EXPECT_EQ(after[2].stored, before[2].stored);
        EXPECT_EQ(after[3].bytes, c.other);
    }
}

// A DJI mission's route is KML in a file of its own name: read by its
// content, corrected as any KML document is, alone or in its archive.
TEST(OrvellaShift, CorrectsADjiMissionRouteAloneAndInItsArchive)
{
    test::TempDir dir;
    // The two elements hold the same point in opposite orders: coordinates has longitude first,
    // waypointPoiPoint has latitude first and a height after it. Swapping them would move the
    // point by the wrong offsets.
    const std::string route
        = "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:wpml=\"http://www.dji.com/wpmz/1.0.2\">"
          "<Document><Placemark><Point><coordinates>139.7,35.6</coordinates></Point>"
          "<wpml:waypointHeadingParam><wpml:waypointPoiPoint>35.6,139.7,12.000000"
          "</wpml:waypointPoiPoint></wpml:waypointHeadingParam></Placemark></Document></kml>\n";
    // Both forms of the point end at 139.6999889 and 35.6000090, each in its own order, and the
    // height of 12.000000 is kept digit for digit.
    const std::string moved
        = "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:wpml=\"http://www.dji.com/wpmz/1.0.2\">"
          "<Document><Placemark><Point><coordinates>139.6999889,35.6000090</coordinates></Point>"
          "<wpml:waypointHeadingParam><wpml:waypointPoiPoint>35.6000090,139.6999889,12.000000"
          "</wpml:waypointPoiPoint></wpml:waypointHeadingParam></Placemark></Document></kml>\n";
    test::WriteBytes(dir / "waylines.wpml", route);
    test::WriteBytes(dir / "mission.kmz", test::BuildArchive({ { .name = "wpmz/waylines.wpml", .bytes = route } }));

    // --any-layout is named because the tags and the values stand on one line, which the line rule
    // would not move.
    Result alone
        = RunShift(dir, { "--any-layout", "--north", "10", "--east", "-10", "-o", "out.wpml", "waylines.wpml" });
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(test::ReadBytes(dir / "out.wpml"), moved);
    Result archived
        = RunShift(dir, { "--any-layout", "--north", "10", "--east", "-10", "-o", "out.kmz", "mission.kmz" });
    EXPECT_EQ(archived.status, 0) << archived.err;
    const auto entries = test::UnpackArchive(test::ReadBytes(dir / "out.kmz"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, moved);
}

// Neither name suggests an archive: the input is survey.dat or standard input and the output is
// out.kml, yet both results are archives. The entry Doc.KML also shows that the ending of a
// document is matched in any letter case.
TEST(OrvellaShift, KnowsAKmzByItsContentWhateverItsName)
{
    test::TempDir dir;
    const std::string input = test::BuildArchive({ { .name = "Doc.KML", .bytes = kDocument } });
    test::WriteBytes(dir / "survey.dat", input);
    Result named = RunShift(dir, { "--north", "10", "--east", "-10", "-o", "out.kml", "survey.dat" });
    Result piped = RunShift(dir, { "--north=10", "--east=-10", "-" }, input);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The file and the piped output go through the same checks, so a named input and standard
    // input are shown to give the same result.
    for (const std::string &output : { test::ReadBytes(dir / "out.kml"), piped.out }) {
        const auto entries = test::UnpackArchive(output);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].bytes, kShifted);
    }
}

// zip writing to a pipe cannot go back to a header, so it puts each entry's
// sizes in a descriptor after the data.
TEST(OrvellaShift, CorrectsAnArchiveThatZipWroteToAPipe)
{
    test::TempDir dir;
    test::WriteBytes(dir / "doc.kml", kDocument);
    // Sending zip's output through cat makes it a real pipe. With a plain redirection to the file
    // zip could go back and fill in the sizes, and the case under test would not arise.
    ASSERT_EQ(std::system(("cd " + Quote(dir.Path()) + " && zip -q - doc.kml | cat > piped.kmz").c_str()), 0);
    Result r = RunShift(dir, { "--north", "10", "--east", "-10", "-o", "out.kmz", "piped.kmz" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");
    // The corrected entry keeps zip's data descriptor, and its header the unpacked size.
    const auto entries = test::UnpackArchive(test::ReadBytes(dir / "out.kmz"), nullptr, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, kShifted);
}

// The names in the folder `path`, sorted.
std::vector<std::string> EntriesOf(const std::string &path)
{
    // The folder iterator promises no order, so the names are sorted to compare with a fixed list.
    // It does not descend: a subfolder appears as one name.
    std::vector<std::string> names;
    for (auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// -O DIR INPUT...: a survey folder of nested folders (a KMZ, a file without
// coordinates, a damaged archive, a text file that is no document) and a
// file beside it, in each mode and way of giving the shift.
class Survey {
public:
    Survey()
    {
        // mkdir makes one level at a time, so parents stand before their children in the list.
        for (const char *folder : { "survey", "survey/day1", "survey/day1/sub", "survey/day2" })
            EXPECT_EQ(mkdir((dir / folder).c_str(), 0755), 0) << folder;
        // Three of the documents differ in depth, in the letter case of the ending and in content,
        // so a mix-up of names or offsets between files would show in the results.
        test::WriteBytes(dir / "survey/a.kml", kDocument);
        test::WriteBytes(dir / "survey/day1/B.KML", kOtherDocument);
        test::WriteBytes(dir / "survey/day1/sub/c.kml", kDocument);
        // Two documents with different latitudes in one archive: they share a pair of offsets with
        // each other, but not with the other files of the batch.
        test::WriteBytes(dir / "survey/day2/pack.kmz",
            test::BuildArchive(
                { { .name = "doc.kml", .bytes = kDocument }, { .name = "b.kml", .bytes = kOtherDocument } }));
        test::WriteBytes(dir / "survey/day2/cut.kmz",
            test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument } }).substr(0, 50));
        test::WriteBytes(dir / "survey/day2/empty.kml", "<kml><Placemark></Placemark></kml>\n");
        // The text looks like a coordinate, but the name is not that of a document, so a folder
        // search has to pass over it.
        test::WriteBytes(dir / "survey/notes.txt", "139.7,35.6\n");
        // Stands outside the survey folder and is given to the batch by name, so it lands directly
        // in the output folder.
        test::WriteBytes(dir / "route.wpml", kDocument);
        test::WriteBytes(dir / "shift.ini", "10\n-10\n");
    }
    // Public because the tests build their paths from it. It is constructed before the
    // constructor's body runs, although it is declared below it.
    test::TempDir dir;
};

// Runs the batch once for each way of giving the shift and each thread count, then corrects every
// good file again in a run of its own and compares the bytes. The single run is the standard, so
// no expected output has to be written out here.
TEST(OrvellaShiftBatch, CorrectsEveryFileAsItsOwnRunWouldAndReportsInInputOrder)
{
    Survey survey;
    const test::TempDir &dir = survey.dir;
    // What each file should come to, in name order under its folder.
    const char *const corrected[]
        = { "survey/a.kml", "survey/day1/B.KML", "survey/day1/sub/c.kml", "survey/day2/pack.kmz", "route.wpml" };
    // Besides the usual pair there is one with the east shift at its limit in the line mode, one
    // from a settings file and one found from two points.
    const std::vector<std::string> shifts[] = {
        { "--north", "10", "--east", "-10" },
        { "--line-mode", "--north", "-37", "--east", "9999" },
        { "--settings", "shift.ini" },
        { "--from", "35.6,139.7", "--to", "35.6001,139.7001" },
    };
    // The seven files are the six documents below survey and route.wpml; notes.txt is not counted.
    // Five are corrected, empty.kml moves nothing and cut.kmz fails. The messages follow the input
    // order, cut.kmz before empty.kml, whichever thread finishes first.
    const std::string expectedErr = "orvella-shift: survey/day2/cut.kmz: file \"survey/day2/cut.kmz\" is damaged "
                                    "and cannot be read as a ZIP archive\n"
                                    "orvella-shift: survey/day2/empty.kml: no coordinate was moved, so nothing was "
                                    "written (no coordinates found)\n"
                                    "orvella-shift: 7 files: 5 corrected, 1 nothing moved, 1 failed\n";
    for (const auto &shift : shifts) {
        SCOPED_TRACE(shift[0]);
        // One thread and four must give the same files and the same messages in the same order.
        for (const char *threads : { "ORVELLA_THREADS=1", "ORVELLA_THREADS=4" }) {
            SCOPED_TRACE(threads);
            // The output of the round before would satisfy the checks below even if this run wrote
            // nothing, so it is removed first.
            ASSERT_EQ(std::system(("rm -rf " + Quote(dir / "out")).c_str()), 0);
            std::vector<std::string> argv { ORVELLA_SHIFT };
            argv.insert(argv.end(), shift.begin(), shift.end());
            // Neither out nor out/new exists at this point, so the run also has to create the
            // output folder with its parent.
            argv.insert(argv.end(), { "-O", "out/new", "survey", "route.wpml" });
            std::vector<std::string> environment = kEnglish;
            environment.push_back(threads);
            Result r = test::RunProgram({ .argv = argv, .folder = dir.Path(), .environment = environment });
            // One failed file makes the whole batch end with 1, although another moved nothing,
            // which alone would give 3.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The note of the shift --from and --to give comes once, before the files.
            std::string err = r.err;
            if (shift[0] == "--from") {
                EXPECT_EQ(err.rfind("orvella-shift: the shift from the two points is --north 111 --east 90 (", 0), 0u)
                    << err;
                // Cuts the note off with its line break, so that what is left can be compared with
                // the text common to all the shifts.
                err.erase(0, err.find('\n') + 1);
            }
            EXPECT_EQ(err, expectedErr);
            for (const char *input : corrected) {
                std::vector<std::string> single = shift;
                // The shift is the same as in the batch, and the output name is reused for each
                // file in turn.
                single.insert(single.end(), { "-o", "single", input });
                Result alone = RunShift(dir, single);
                EXPECT_EQ(alone.status, 0) << input << ": " << alone.err;
                // "survey/" is 7 characters long. Files found in a folder keep their path below
                // it, so survey/day1/B.KML is written to out/new/day1/B.KML, while a file given by
                // name keeps just that name.
                std::string relative = std::string(input).starts_with("survey/") ? input + 7 : input;
                EXPECT_EQ(test::ReadBytes(dir / ("out/new/" + relative)), test::ReadBytes(dir / "single")) << input;
            }
        }
    }
    // Nothing is written for a file that failed or moved nothing, and a
    // folder contributes only its documents.
    EXPECT_EQ(EntriesOf(dir / "out/new/day2"), std::vector<std::string> { "pack.kmz" });
    // notes.txt is missing from the list because it is no document, and route.wpml stands beside
    // the files of the folder.
    EXPECT_EQ(EntriesOf(dir / "out/new"), (std::vector<std::string> { "a.kml", "day1", "day2", "route.wpml" }));
}

// The status sums up the batch: 0 when every file was corrected, 3 when something moved nothing, 1
// when any file failed. Usage errors give 2 and are found before the first file is written.
TEST(OrvellaShiftBatch, ExitStatusRefusalsAndUsageErrors)
{
    const std::string summaryTwo = "orvella-shift: 2 files: ";
    const std::string refusedInput = ": the output would be written into it while it is read\n";
    // An empty `err` means that the text is not compared, only its prefix. `written` lists
    // everything in "out" after the run, including linked.kml and sym.kml, which are put there
    // beforehand and so appear in every case.
    struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> written; ///< in the folder "out" afterwards
    } cases[] = {
        { "every file corrected", { "-O", "out", "a.kml", "b.kml" }, 0,
            summaryTwo + "2 corrected, 0 nothing moved, 0 failed\n", { "a.kml", "b.kml", "linked.kml", "sym.kml" } },
        { "one moved nothing", { "-O", "out", "empty.kml", "a.kml" }, 3,
            "orvella-shift: empty.kml: no coordinate was moved, so nothing was written (no coordinates found)\n"
                + summaryTwo + "1 corrected, 1 nothing moved, 0 failed\n",
            { "a.kml", "linked.kml", "sym.kml" } },
        { "quiet keeps the failures and the summary", { "-q", "-O", "out", "empty.kml", "cut.kmz", "a.kml" }, 1,
            "orvella-shift: cut.kmz: file \"cut.kmz\" is damaged and cannot be read as a ZIP archive\n"
            "orvella-shift: 3 files: 1 corrected, 1 nothing moved, 1 failed\n",
            { "a.kml", "linked.kml", "sym.kml" } },
        { "a missing input fails on its own", { "-O", "out", "missing.kml", "a.kml" }, 1, "",
            { "a.kml", "linked.kml", "sym.kml" } },
        { "the target is the input", { "-O", ".", "a.kml" }, 1,
            "orvella-shift: a.kml: input file \"a.kml\" is also the output" + refusedInput
                + "orvella-shift: 1 files: 0 corrected, 0 nothing moved, 1 failed\n",
            { "linked.kml", "sym.kml" } },
        { "the target is a hard link to the input, the others go on", { "-O", "out", "linked.kml", "b.kml" }, 1,
            "orvella-shift: linked.kml: input file \"linked.kml\" is also the output" + refusedInput + summaryTwo
                + "1 corrected, 0 nothing moved, 1 failed\n",
            { "b.kml", "linked.kml", "sym.kml" } },
        { "the target is a symbolic link to the input", { "-O", "out", "sym.kml" }, 1,
            "orvella-shift: sym.kml: input file \"sym.kml\" is also the output" + refusedInput
                + "orvella-shift: 1 files: 0 corrected, 0 nothing moved, 1 failed\n",
            { "linked.kml", "sym.kml" } },
        { "two inputs landing on one target", { "-O", "out", "a.kml", "dup/a.kml" }, 2,
            "orvella-shift: 'a.kml' and 'dup/a.kml' would both be written to 'out/a.kml'\n"
            "orvella-shift: Try 'orvella-shift --help' for more information.\n",
            { "linked.kml", "sym.kml" } },
        { "two targets that are one file", { "-O", "links", "a.kml", "b.kml" }, 2,
            "orvella-shift: 'a.kml' and 'b.kml' would both be written to 'links/b.kml'\n"
            "orvella-shift: Try 'orvella-shift --help' for more information.\n",
            { "linked.kml", "sym.kml" } },
        { "several inputs without -O", { "a.kml", "b.kml" }, 2,
            "orvella-shift: several input files need -O DIR, the folder the corrected files go to: 'b.kml'\n"
            "orvella-shift: Try 'orvella-shift --help' for more information.\n",
            { "linked.kml", "sym.kml" } },
        { "-o with -O", { "-o", "x.kml", "-O", "out", "a.kml" }, 2, "", { "linked.kml", "sym.kml" } },
        { "standard input in a batch", { "-O", "out", "a.kml", "-" }, 2, "", { "linked.kml", "sym.kml" } },
        { "no folder name", { "-O", "", "a.kml" }, 2, "", { "linked.kml", "sym.kml" } },
        { "a folder without documents", { "-O", "new", "dup/none" }, 3,
            "orvella-shift: 0 files: 0 corrected, 0 nothing moved, 0 failed\n", { "linked.kml", "sym.kml" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since the runs write files that would change what the next
        // one finds.
        test::TempDir dir;
        test::WriteBytes(dir / "a.kml", kDocument);
        test::WriteBytes(dir / "b.kml", kOtherDocument);
        test::WriteBytes(dir / "empty.kml", "<kml/>\n");
        test::WriteBytes(
            dir / "cut.kmz", test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument } }).substr(0, 50));
        test::WriteBytes(dir / "linked.kml", kDocument);
        test::WriteBytes(dir / "sym.kml", kDocument);
        ASSERT_EQ(mkdir((dir / "dup").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "dup/none").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        test::WriteBytes(dir / "dup/a.kml", kDocument);
        // Makes out/linked.kml the same file as the input linked.kml under a second name. Writing
        // to it would change the input, which comparing the paths alone would not reveal.
        ASSERT_EQ(link((dir / "linked.kml").c_str(), (dir / "out/linked.kml").c_str()), 0);
        // A relative link is resolved from the folder it stands in, so ../sym.kml leads from out
        // back to the input.
        ASSERT_EQ(symlink("../sym.kml", (dir / "out/sym.kml").c_str()), 0);
        ASSERT_EQ(mkdir((dir / "links").c_str(), 0755), 0);
        test::WriteBytes(dir / "links/a.kml", "old\n");
        // links/a.kml and links/b.kml are two names of one file. Correcting a.kml and b.kml into
        // this folder would write both results to the same place, so the batch is refused although
        // the names differ.
        ASSERT_EQ(link((dir / "links/a.kml").c_str(), (dir / "links/b.kml").c_str()), 0);

        Result r = RunShift(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Applies to every case, including those whose text is not compared: each run ends with at
        // least a summary or an error.
        ExpectEveryLineNamesTheProgram(r.err);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(EntriesOf(dir / "out"), c.written);
        // These three inputs are the ones a target could reach through the same path, a hard link
        // or a symbolic link.
        EXPECT_EQ(test::ReadBytes(dir / "a.kml"), kDocument);
        EXPECT_EQ(test::ReadBytes(dir / "linked.kml"), kDocument) << "an input is never written";
        EXPECT_EQ(test::ReadBytes(dir / "sym.kml"), kDocument);
    }
}

// The line counts files and bytes over the whole batch. A named pipe in the
// batch holds it back until the line has been seen.
TEST(OrvellaShiftBatch, ShowsOneProgressLineForTheBatch)
{
    test::TempDir dir;
    test::WriteBytes(dir / "a.kml", kDocument);
    ASSERT_EQ(mkfifo((dir / "slow.kml").c_str(), 0644), 0);
    Terminal terminal;
    std::vector<std::string> argv { ORVELLA_SHIFT, "--north", "10", "--east", "-10", "-O", "out", "a.kml", "slow.kml" };
    // Started without waiting: the batch has to be held up at slow.kml while the test looks at the
    // terminal.
    test::RunningProgram run(
        { .argv = argv, .folder = dir.Path(), .environment = kEnglish, .beforeStart = terminal.Becomes(2) });
    std::string shown;
    {
        std::ofstream pipe(dir / "slow.kml", std::ios::binary);
        // With only part of the document sent and the pipe left open, the batch cannot finish, so
        // the progress line is seen while work is still under way.
        pipe << kDocument.substr(0, 30) << std::flush;
        // The test waits for the line itself instead of a fixed pause. The limit of 60 seconds
        // only keeps a missing line from hanging the test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (shown.find(" of 2 files, ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready { .fd = terminal.Fd(), .events = POLLIN, .revents = 0 };
            // Waits up to a second for output, so the loop neither spins nor sleeps past the
            // deadline by much.
            poll(&ready, 1, 1000);
            // Each read gives only new bytes, and the text looked for may arrive in two pieces, so
            // they are joined before the search.
            shown += terminal.Written();
        }
        EXPECT_NE(shown.find(" of 2 files, "), std::string::npos) << "shown while the batch waits: " << shown;
        // Sends the rest, and the end of the block closes the pipe. Only then can the batch
        // complete.
        pipe << kDocument.substr(30);
    }
    test::ProgramOutcome outcome = run.Finish();
    shown += terminal.Written();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(shown.find("\r\x1b[Korvella-shift: "), std::string::npos) << shown;
    // The progress line is wiped before the summary takes its place, and the summary stays. It
    // ends in CR LF because the terminal adds the CR.
    EXPECT_TRUE(shown.ends_with("\r\x1b[Korvella-shift: 2 files: 2 corrected, 0 nothing moved, 0 failed\r\n")) << shown;
    EXPECT_EQ(test::ReadBytes(dir / "out/slow.kml"), kShifted);
}

// Input that cannot be rewound or measured: an ordinary pipe, named pipes for the document and the
// settings at once, and a settings stream without an end. All three commands must give the same
// kShifted.
TEST(OrvellaShift, ReadsPipesAndNamedPipes)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    test::WriteBytes(dir / "shift.ini", "10\r\n-10\r\n");
    ASSERT_EQ(mkfifo((dir / "pipe.kml").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    std::string shift = Quote(ORVELLA_SHIFT);
    // In the second command each cat runs in the background, because opening a named pipe for
    // writing waits for a reader and the program is started only afterwards. In the third, yes
    // repeats -10 for ever, so the run ends only if the program stops reading after two lines.
    std::string commands[] = {
        "cat in.kml | " + shift + " --north 10 --east -10 - > out.kml",
        "(cat in.kml > pipe.kml &) && (cat shift.ini > pipe.ini &) && " + shift
            + " --settings pipe.ini -o out.kml pipe.kml",
        // A settings pipe that never ends is read as far as its second line.
        "(echo 10; yes -- -10) | " + shift + " --settings /dev/stdin -o out.kml in.kml",
    };
    for (const auto &command : commands) {
        // Removes the result of the command before, which would otherwise pass for this one's.
        std::remove((dir / "out.kml").c_str());
        EXPECT_EQ(std::system(("cd " + Quote(dir.Path()) + " && " + command).c_str()), 0) << command;
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), kShifted) << command;
    }
    // A pipe cannot be read twice, yet the warning counts what only the
    // any-layout rules would move, as it does for a file.
    test::WriteBytes(dir / "mixed.kml",
        "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n"
        "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n");
    // Both rounds pipe the document in, but the first names the file and ignores the pipe, while
    // the second reads it through "-". The warning has to be the same.
    for (const char *input : { "mixed.kml", "-" }) {
        // The shell passes on the environment of the test process, so the language is fixed in the
        // command itself to match the English text below.
        std::string command = "cd " + Quote(dir.Path()) + " && cat mixed.kml |  LC_ALL=C LANGUAGE= " + shift
            + " --line-mode --north 10 " + input + " > out.kml 2> err.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << input;
        EXPECT_EQ(test::ReadBytes(dir / "err.txt"),
            "orvella-shift: warning: 1 coordinates moved, 2 left unmoved because they are not laid out one tuple a "
            "line; use --any-layout to move them all\n")
            << input;
    }
}

// The first line of the file is the north shift and the second the east shift. Problems with the
// file's content or with opening it end with 1, while combining --settings with --north is a usage
// error and ends with 2.
TEST(OrvellaShift, TakesBothShiftsFromASettingsFile)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    test::WriteBytes(dir / "shift.ini", "10\r\n-10\r\n");
    // 99999 less 65536 is 34463, which as a signed 16-bit value is -31073. That lies below the
    // range and is held at -9999, so an over-large number ends up as a shift to the south. The $
    // marks a hexadecimal number, and $FFFF becomes -1.
    test::WriteBytes(dir / "wide.ini", "99999\r\n$FFFF\r\n"); // -31073 and -1 as 16-bit values
    test::WriteBytes(dir / "short.ini", "10\r\n");

    Result r = RunShift(dir, { "--settings", "shift.ini", "in.kml" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kShifted);

    Result wide = RunShift(dir, { "--settings", "wide.ini", "in.kml" });
    // The same shift given directly, at the value the settings should come to.
    Result clamped = RunShift(dir, { "--north", "-9999", "--east", "-1", "in.kml" });
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out, clamped.out) << "values beyond the range are held at its end";

    Result shortFile = RunShift(dir, { "--settings", "short.ini", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_EQ(shortFile.err,
        "orvella-shift: settings file \"short.ini\" needs two lines: the north shift and the east shift\n");

    Result missing = RunShift(dir, { "--settings", "missing.ini", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find("orvella-shift: cannot open file \"missing.ini\": "), 0u) << missing.err;

    Result both = RunShift(dir, { "--settings", "shift.ini", "--north", "1", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(both.status, 2);
    EXPECT_FALSE(test::ReadBytes(dir / "in.kml").empty());
    // None of the failed runs may have made out.kml; the files listed are those the test wrote
    // itself.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "in.kml", "shift.ini", "short.ini", "wide.ini" }));
}

// A layout the line rule does not touch: tuples on the tag line, a LookAt, LF breaks.
const std::string kExport = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                            "  <LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\n"
                            "  <coordinates>139.7,35.6,0 139.8,35.7,0</coordinates>\n</kml>\n";
// All longitudes are lower by 0.0000111 and all latitudes higher by 0.0000090. The indentation,
// the heights, the blank between the tuples and the LF breaks are those of kExport.
const std::string kExportShifted
    = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
      "  <LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\n"
      "  <coordinates>139.6999889,35.6000090,0 139.7999889,35.7000090,0</coordinates>\n"
      "</kml>\n";

// The first run covers what the line rule leaves alone. The second gives the sample document to
// the same mode through a pipe and expects the result known from the other tests.
TEST(OrvellaShift, AnyLayoutMovesEveryCoordinateAndKeepsEveryOtherByte)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kExport);
    Result r = RunShift(dir, { "--any-layout", "--north", "10", "--east", "-10", "-o", "out.kml", "in.kml" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::ReadBytes(dir / "out.kml"), kExportShifted);

    Result piped = RunShift(dir, { "--any-layout", "--north=10", "--east=-10", "-" }, kDocument);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, kShifted) << "the line rule's layout moves alike in both modes";
}

// Status 3 sets this outcome apart from a failure. An existing output keeps its bytes, and without
// -o nothing comes out on standard output.
TEST(OrvellaShift, NothingMovedExitsThreeAndWritesNothing)
{
    test::TempDir dir;
    test::WriteBytes(dir / "export.kml", kExport);
    test::WriteBytes(dir / "plain.kml", "<kml>\r\n<name>1,2,3</name>\r\n</kml>\r\n");
    test::WriteBytes(dir / "out.kml", "old\r\n");
    // The 4 coordinates that --any-layout could move in export.kml are the longitude and the
    // latitude of the LookAt, counted one by one, and the two tuples. --quiet does not suppress
    // this message, as it is the only sign of why there is no output.
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "--line-mode", "-o", "out.kml", "export.kml" },
            "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません。--any-layout を付けると 4 "
            "個の座標を移動できます\n" },
        { { "--line-mode", "--quiet", "export.kml" },
            "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません。--any-layout を付けると 4 "
            "個の座標を移動できます\n" },
        { { "--line-mode", "-o", "out.kml", "plain.kml" },
            "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません "
            "(移動できる座標が見つかりません)\n" },
        { { "--any-layout", "-o", "out.kml", "plain.kml" },
            "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません "
            "(移動できる座標が見つかりません)\n" },
        { { "--any-layout", "-o", "out.kml", "-" },
            "orvella-shift: 座標を 1 つも移動しなかったため、何も書き出していません "
            "(座標として読めず移動しなかったもの: 2 個)\n" },
    };
    for (const auto &c : cases) {
        // Every run gets this text on standard input, but only the case with "-" reads it. It
        // holds a tuple and a west edge that are not numbers, hence the count of 2.
        Result r = RunShift(dir, c.args, "<kml><coordinates>x,y</coordinates><west>w</west></kml>", kJapanese);
        EXPECT_EQ(r.status, 3) << c.args.back();
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n");
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "export.kml", "out.kml", "plain.kml" }));
}

// The output is written in spite of the warning and the status stays 0, so a script that needs to
// know has to read standard error. The cases give no shift at all, and still the coordinates count
// as moved.
TEST(OrvellaShift, WarnsOfCoordinatesLeftUnmovedUnlessQuiet)
{
    test::TempDir dir;
    // One tuple line the line rule moves, and two coordinates of a LookAt it leaves.
    std::string mixed = "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n"
                        "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
    test::WriteBytes(dir / "mixed.kml", mixed);
    // One readable tuple, then x,y and the north edge n that cannot be read: 1 moved and 2 left.
    test::WriteBytes(dir / "bad.kml", "<kml><coordinates>139.7,35.6 x,y</coordinates><north>n</north></kml>");
    // The two modes leave coordinates for different reasons and say so in different words: the
    // line mode because of the layout, the any-layout mode because the text is no coordinate. Both
    // the long and the short form of --quiet silence the warning.
    struct {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        { { "--line-mode", "mixed.kml" },
            "orvella-shift: 警告: 座標を 1 個移動し、2 個は行単位の形式でないため移動していません。"
            "すべて移動するには --any-layout を付けてください\n" },
        { { "--line-mode", "--quiet", "mixed.kml" }, "" },
        { { "--any-layout", "mixed.kml" }, "" },
        { { "--any-layout", "bad.kml" },
            "orvella-shift: 警告: 座標を 1 個移動し、2 個は座標として読めないため移動していません\n" },
        { { "--any-layout", "-q", "bad.kml" }, "" },
    };
    for (const auto &c : cases) {
        Result r = RunShift(dir, c.args, "", kJapanese);
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.err, c.warning) << c.args[0];
        EXPECT_FALSE(r.out.empty()) << "the document is written all the same";
    }
}

// Without a mode option every coordinate moves, as --any-layout moves them;
// --line-mode moves only the tuples one a line, as the window does, and
// writes the window's CR LF breaks.
TEST(OrvellaShift, DefaultMovesEveryCoordinateAndLineModeOnlyTheTuplesOneALine)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml",
        "<kml>\n<coordinates>\n139.7,35.6,0\n</coordinates>\n"
        "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\n</kml>\n");
    // What the default and --any-layout give: the tuple and the LookAt have moved, and the LF
    // breaks are kept.
    const std::string every = "<kml>\n<coordinates>\n139.6999889,35.6000090,0\n</coordinates>\n"
                              "<LookAt><longitude>139.6999889</longitude><latitude>35.6000090</latitude></LookAt>\n"
                              "</kml>\n";
    // What --line-mode gives: only the tuple has moved, the LookAt still has its old values, and
    // the LF breaks of the input have become CR LF.
    const std::string lines = "<kml>\r\n<coordinates>\r\n139.6999889,35.6000090,0\r\n</coordinates>\r\n"
                              "<LookAt><longitude>139.7</longitude><latitude>35.6</latitude></LookAt>\r\n</kml>\r\n";
    struct {
        std::vector<std::string> mode;
        std::string output;
        std::string err;
    } cases[] = {
        { {}, every, "" },
        { { "--any-layout" }, every, "" },
        { { "--line-mode" }, lines,
            "orvella-shift: warning: 1 coordinates moved, 2 left unmoved because they are not laid out one tuple a "
            "line; use --any-layout to move them all\n" },
    };
    for (const auto &c : cases) {
        for (const char *input : { "in.kml", "-" }) {
            std::vector<std::string> args = c.mode;
            args.insert(args.end(), { "--north", "10", "--east", "-10", input });
            // The comparison goes through std::string because `input` is a character pointer, and
            // == between two pointers would compare addresses, not text.
            Result r = RunShift(dir, args, input == std::string("-") ? test::ReadBytes(dir / "in.kml") : "");
            std::string what = (c.mode.empty() ? "no mode option" : c.mode[0]) + " " + input;
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.out, c.output) << what;
            EXPECT_EQ(r.err, c.err) << what;
        }
    }
    // The modes contradict each other, so naming both is a usage error; the later one does not
    // simply win.
    Result both = RunShift(dir, { "--line-mode", "--any-layout", "in.kml" });
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err,
        "orvella-shift: --line-mode and --any-layout cannot be used together\n"
        "orvella-shift: Try 'orvella-shift --help' for more information.\n");
}

// The any-layout mode reads XML: a document that is not well-formed is
// refused, and the message names the mode that moves what stands one tuple
// a line. That mode then moves it.
TEST(OrvellaShift, AnyLayoutRefusesADocumentThatIsNotWellFormed)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", "<kml>\r\n<coordinates>\r\n1,2,0\r\n</Coordinates>\r\n</kml>\r\n");
    test::WriteBytes(dir / "out.kml", "old\r\n");
    const std::string hint
        = "; --line-mode moves the coordinates that stand one tuple a line without reading the file as XML\n";
    // The same refusal is expected with no mode option, with --any-layout, from standard input
    // (named "-") and in Japanese.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> locale;
        std::string message;
    } cases[] = {
        { { "-o", "out.kml", "in.kml" }, kEnglish,
            "orvella-shift: file \"in.kml\": line 4, column 3 is not well-formed XML" + hint },
        { { "--any-layout", "-o", "out.kml", "in.kml" }, kEnglish,
            "orvella-shift: file \"in.kml\": line 4, column 3 is not well-formed XML" + hint },
        { { "-o", "out.kml", "-" }, kEnglish,
            "orvella-shift: file \"-\": line 4, column 3 is not well-formed XML" + hint },
        { { "-o", "out.kml", "in.kml" }, kJapanese,
            "orvella-shift: ファイル \"in.kml\" の 4 行 3 列目が XML として正しくありません. --line-mode "
            "を付けると、XML として読まずに、1 行に 1 組ずつ書かれた座標を移動します\n" },
    };
    for (const auto &c : cases) {
        Result r = RunShift(dir, c.args, c.args.back() == "-" ? test::ReadBytes(dir / "in.kml") : "", c.locale);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n");
    }
    Result lines = RunShift(dir, { "--line-mode", "--north", "10", "in.kml" });
    EXPECT_EQ(lines.status, 0) << lines.err;
    // Only the north shift was given, so the longitude keeps its value, yet it is written anew
    // with seven decimals: 1 becomes 1.0000000 and 2 becomes 2.0000090. The mismatched closing tag
    // is passed through.
    EXPECT_EQ(lines.out, "<kml>\r\n<coordinates>\r\n1.0000000,2.0000090,0\r\n</Coordinates>\r\n</kml>\r\n");
}

// A web page saved as .kml is named for what it is, in either mode, well-formed
// or not, instead of "no coordinates found"; a document rooted elsewhere that
// holds coordinates (a bare Document) is corrected as before.
TEST(OrvellaShift, ADocumentThatIsNotKmlIsNamedByItsRootElement)
{
    test::TempDir dir;
    // A well-formed page whose root comes after an XML declaration, a document type and a comment,
    // all of which have to be skipped to find <html>.
    test::WriteBytes(dir / "xhtml.kml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n<!-- saved from the browser -->\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Survey</title></head>\n"
        "<body><p>139.7,35.6,0</p></body></html>\n");
    // The meta element is never closed, which HTML allows and XML does not. This page is therefore
    // refused by the XML reader as well.
    test::WriteBytes(dir / "page.kml",
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head><meta charset=\"utf-8\"><title>地図</title></head>\n"
        "<body><p>139.7,35.6</p></body>\n</html>\n");
    test::WriteBytes(dir / "out.kml", "old\r\n");
    // Gives the message without its end, since some cases go on with a line break and one with the
    // hint about --line-mode.
    auto named = [](const std::string &file) {
        return "orvella-shift: file \"" + file + "\" is not a KML document: its root element is <html>";
    };
    struct {
        std::vector<std::string> args;
        std::vector<std::string> locale;
        std::string message;
    } cases[] = {
        { { "-o", "out.kml", "xhtml.kml" }, kEnglish, named("xhtml.kml") + "\n" },
        { { "--line-mode", "-o", "out.kml", "xhtml.kml" }, kEnglish, named("xhtml.kml") + "\n" },
        { { "--line-mode", "-o", "out.kml", "page.kml" }, kEnglish, named("page.kml") + "\n" },
        { { "--line-mode", "-" }, kEnglish, named("-") + "\n" },
        // Not well-formed: the any-layout mode names the line mode too.
        { { "-o", "out.kml", "page.kml" }, kEnglish,
            named("page.kml")
                + "; --line-mode moves the coordinates that stand one tuple a line without reading the file as "
                  "XML\n" },
        { { "-o", "out.kml", "xhtml.kml" }, kJapanese,
            "orvella-shift: ファイル \"xhtml.kml\" は KML の文書ではありません。ルート要素が <html> です.\n" },
    };
    for (const auto &c : cases) {
        Result r = RunShift(dir, c.args, c.args.back() == "-" ? test::ReadBytes(dir / "page.kml") : "", c.locale);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n");
    }
    // A root other than <kml> is not enough for a refusal: this document holds a coordinate and is
    // corrected.
    test::WriteBytes(dir / "bare.kml",
        "<Document><Placemark><Point><coordinates>139.7,35.6</coordinates></Point>"
        "</Placemark></Document>\n");
    Result bare = RunShift(dir, { "--north", "10", "--east", "-10", "bare.kml" });
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out,
        "<Document><Placemark><Point><coordinates>139.6999889,35.6000090</coordinates></Point>"
        "</Placemark></Document>\n");
}

// Latitudes beyond 90 or longitudes beyond 180 (an overlay georeferenced in
// pixels, a projection's metres) are no degrees: they are moved all the
// same, in either mode and in a KMZ, with a warning that says so.
TEST(OrvellaShift, WarnsOfCoordinatesThatMayNotBeInDegrees)
{
    test::TempDir dir;
    // 400.03 is beyond 90 and 512 beyond 180, while -0.5 and 0 lie within the range: 2 coordinates
    // for the warning.
    const std::string overlay = "<kml><GroundOverlay><LatLonBox><north>400.03</north><south>-0.5</south>"
                                "<east>512</east><west>0</west></LatLonBox></GroundOverlay></kml>\n";
    test::WriteBytes(dir / "overlay.kml", overlay);
    test::WriteBytes(dir / "overlay.kmz", test::BuildArchive({ { .name = "doc.kml", .bytes = overlay } }));
    // The edges, 90 and -180, are degrees still.
    test::WriteBytes(dir / "lines.kml",
        "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n-180,90,0\r\n-200.5,10,0\r\n10,-95,0\r\n</coordinates>\r\n"
        "</kml>\r\n");
    const std::string warning = "orvella-shift: warning: 2 coordinates lie outside latitudes -90 to 90 or longitudes "
                                "-180 to 180, so the file may not be in degrees; they were moved all the same\n";
    // One warning text serves the overlay, the tuple lines in both modes and the archive, because
    // each input was made to hold exactly two coordinates out of range. In lines.kml these are
    // -200.5 and -95.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> locale;
        std::string warning;
    } cases[] = {
        { { "-o", "out.kml", "overlay.kml" }, kEnglish, warning },
        { { "--line-mode", "-o", "out.kml", "lines.kml" }, kEnglish, warning },
        { { "-o", "out.kml", "lines.kml" }, kEnglish, warning },
        { { "-o", "out.kml", "overlay.kmz" }, kEnglish, warning },
        { { "--quiet", "-o", "out.kml", "overlay.kml" }, kEnglish, "" },
        { { "-o", "out.kml", "overlay.kml" }, kJapanese,
            "orvella-shift: 警告: 緯度 -90 から 90、経度 -180 から 180 の範囲にない座標が 2 "
            "個あります。ファイルが度で書かれていないおそれがあります (これらの座標も移動しました)\n" },
    };
    for (const auto &c : cases) {
        // All cases write to out.kml, so the old one is removed to make sure that the file
        // compared below comes from this run.
        std::remove((dir / "out.kml").c_str());
        std::vector<std::string> args = { "--north", "10" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = RunShift(dir, args, "", c.locale);
        EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err, c.warning) << c.args.back();
        EXPECT_NE(test::ReadBytes(dir / "out.kml"), test::ReadBytes(dir / c.args.back())) << "moved all the same";
    }
}

// With 2.3 MB between the start and the error, the program has read far into the document before
// it learns that it is broken. Even so, no part of a result may be seen.
TEST(OrvellaShift, AnyLayoutStreamsYetAFailureLeavesTheOutputAlone)
{
    test::TempDir dir;
    std::string filler;
    for (int i = 0; i < 100000; ++i)
        filler += "<name>placemark</name>\n"; // 2.3 MB, many pieces
    // The unclosed <x> before </kml> is the error in each document. In the file case a coordinate
    // has been moved long before, so an output written in place would already be spoilt. In the
    // other two the coordinate comes after the error. Bytes sent to standard output cannot be
    // taken back, so nothing may have gone out before that point.
    struct {
        const char *what;
        std::string document;
        std::vector<std::string> args;
    } cases[] = {
        { "a failure far after the first coordinate, to a file",
            "<kml><coordinates>139.7,35.6</coordinates>\n" + filler + "<x></kml>\n",
            { "--any-layout", "-o", "out.kml", "in.kml" } },
        { "a failure before the first coordinate, to standard output",
            "<kml>\n" + filler + "<x></kml><coordinates>139.7,35.6</coordinates>\n", { "--any-layout", "in.kml" } },
        { "the same from a pipe", "<kml>\n" + filler + "<x></kml><coordinates>139.7,35.6</coordinates>\n",
            { "--any-layout", "-" } },
    };
    for (const auto &c : cases) {
        test::WriteBytes(dir / "in.kml", c.document);
        test::WriteBytes(dir / "out.kml", "old\r\n");
        Result r = RunShift(dir, c.args, c.args.back() == "-" ? c.document : "");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find("is not well-formed XML"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), "old\r\n") << c.what;
    }
}

// Help and version go to standard output with status 0, in the long and the short form of each
// option, and need no input file.
TEST(OrvellaShift, AnswersHelpAndVersion)
{
    test::TempDir dir;
    for (const char *option : { "--help", "-h" }) {
        Result help = RunShift(dir, { option });
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.out.rfind("Usage: orvella-shift ", 0), 0u) << help.out;
        // Looks for each option and a few key facts rather than the whole text, so the wording of
        // the help can change without breaking the test.
        for (const char *text : { "--north STEPS", "--east STEPS", "--settings FILE", "--from LAT,LON", "--to LAT,LON",
                 "--print-shift", "--any-layout", "-q, --quiet", "-o, --output OUTPUT", "INPUT", "KMZ", "-h, --help",
                 "-V, --version", "10 cm", "3 no coordinate moved" })
            EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    for (const char *option : { "--version", "-V" }) {
        Result version = RunShift(dir, { option });
        EXPECT_EQ(version.status, 0) << option;
        EXPECT_EQ(version.out.rfind("orvella-shift ", 0), 0u) << version.out;
        // The copyright line of the licence itself, then the licence, in the manner of GNU programs.
        std::ifstream license(ORVELLA_LICENSE);
        std::string copyright;
        while (std::getline(license, copyright) && !copyright.starts_with("Copyright "))
            ;
        EXPECT_NE(version.out.find("\n" + copyright + "\nLicense MIT: "), std::string::npos) << version.out;
        EXPECT_NE(version.out.find("There is NO WARRANTY"), std::string::npos) << version.out;
    }
}

// Covers the help, a usage error and a failure to open a file, all in Japanese. The statuses are
// the same as in English.
TEST(OrvellaShift, SpeaksJapaneseWhenTheLanguageIsJapanese)
{
    test::TempDir dir;
    test::WriteBytes(dir / "in.kml", kDocument);
    Result help = RunShift(dir, { "--help" }, "", kJapanese);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("使い方: orvella-shift ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("10 センチ"), std::string::npos) << help.out;

    Result usage = RunShift(dir, { "--bogus", "in.kml" }, "", kJapanese);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
        "orvella-shift: 知らないオプションです: '--bogus'\n"
        "orvella-shift: 'orvella-shift --help' で使い方を表示します。\n");

    // The window's own text; the system's reason comes in whatever language the system has for it.
    Result missing = RunShift(dir, { "-o", "out.kml", "missing.kml" }, "", kJapanese);
    EXPECT_EQ(missing.status, 1);
    // The reason from the system stands in the middle of the line and may be in another language,
    // so only the beginning and the end are checked.
    EXPECT_EQ(missing.err.rfind("orvella-shift: ファイル \"missing.kml\". ", 0), 0u) << missing.err;
    EXPECT_TRUE(missing.err.ends_with(" は開けません.\n")) << missing.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "in.kml" });
}

} // namespace
} // namespace orvella
