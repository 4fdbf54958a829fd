// orvella-shift under every fault a file or the machine can throw at it: a
// missing, unreadable or vanished input, a target it may not replace, a loop
// of links, a full disk, an exhausted address space. For each one the program
// must print the one right message, exit 1, leave every file in its folder as
// it was (no temporary file either) and work normally on the next run.
//
// Then the program's save, which is the core's: standard output named as the
// target and the input as its own target must get the new content and keep
// everything else, and a row of each of the core's tables of what a save must
// survive (tests/support/SaveCases.h), a target a careless save would damage
// and a signal halfway or once the save has committed, shows that the
// program saves through it. Last, what only the program does: the signals it
// ignores, the backup a killed save left, runs that save at once.
//
// The permission rows run as the user "nobody": the super-user reads and
// writes everything, and CI runs as root.
#include "Program.h"
#include "SaveCases.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvella {
namespace {

namespace fs = std::filesystem;

const std::string &kDocument = test::kSampleDocument;
const std::string &kShifted = test::kSampleShifted;
// A document with a coordinate only the any-layout rules move.
const std::string kMixedDocument = "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n"
                                   "<LookAt><longitude>139.7</longitude></LookAt>\r\n</kml>\r\n";
const std::string kInputIsOutput = "orvella-shift: input file \"in.kml\" is also the output: the output would be "
                                   "written into it while it is read\n";

struct Conditions {
    bool unprivileged = false;
    std::vector<gid_t> groups = {}; // the unprivileged user's supplementary groups
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    std::string standardOutput = {}; // a file to write standard output to instead of capturing it
    int outputFlags = O_WRONLY; // how that file is opened: O_APPEND for ">>", O_TRUNC for ">"
    bool outputPipe = false; // standard output is a pipe
    bool closedOutput = false; // standard output is closed (">&-")
    bool readerGone = false; // standard output is a pipe whose read end is closed
    rlim_t processLimit = RLIM_INFINITY; // processes and threads of the user (root is never held to it)
    bool failRereading = false; // a file read to its end fails when read again (a preloaded library)
    const char *threads = nullptr; // ORVELLA_THREADS: the processors the program takes itself to have
    const char *pauseAt = nullptr; // where a save of `pauseTarget` stops itself (a preloaded library, PauseSave.cpp)
    std::string pauseTarget = {}; // the full name of that target, links resolved
    std::function<bool()> beforeStart = {}; // runs last in the child before the program starts
};

using Outcome = test::ProgramOutcome;

struct Running {
    std::unique_ptr<test::RunningProgram> program;
    int pipeFd; // the read end of a standard output pipe, or -1
};

// A copy of the built program, with its message catalogues where it looks
// for them beside itself, in a temporary folder anyone may enter: the build
// may lie in a folder the unprivileged user cannot reach (a clone in /root).
class ProgramCopy {
public:
    ProgramCopy()
    {
        const fs::path built = ORVELLA_SHIFT;
        const fs::path catalogues = fs::path(ORVELLA_CLI_LOCALEDIR).lexically_normal();
        const fs::path cataloguesFromProgram = catalogues.lexically_relative(built.parent_path().lexically_normal());
        program_ = folder_ / "bin/orvella-shift";
        fs::create_directories(folder_ / "bin");
        fs::copy_file(built, program_);
        const fs::path copiedCatalogues = (fs::path(folder_ / "bin") / cataloguesFromProgram).lexically_normal();
        fs::create_directories(copiedCatalogues);
        fs::copy(catalogues, copiedCatalogues, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Folders and catalogues readable, the program runnable, by everyone.
        for (const auto &entry : fs::recursive_directory_iterator(folder_.Path()))
            chmod(entry.path().c_str(), entry.is_directory() || entry.path() == program_ ? 0755 : 0644);
        chmod(folder_.Path().c_str(), 0755);
    }
    const std::string &Path() const { return program_; }

private:
    test::TempDir folder_;
    std::string program_;
};

// The program as `conditions` runs it: the unprivileged user runs the copy.
const std::string &ShiftProgram(const Conditions &conditions)
{
    static const std::string built = ORVELLA_SHIFT;
    if (!conditions.unprivileged)
        return built;
    static const ProgramCopy copy;
    return copy.Path();
}

// Starts orvella-shift in `dir` with the C locale, so that the system's part
// of a message is the English text.
Running StartShift(const std::string &dir, const std::vector<std::string> &args, const Conditions &conditions)
{
    std::vector<std::string> argv { ShiftProgram(conditions) };
    argv.insert(argv.end(), args.begin(), args.end());
    int pipeFds[2] = { -1, -1 };
    if (conditions.outputPipe && pipe2(pipeFds, O_CLOEXEC) != 0)
        ADD_FAILURE() << "no pipe";
    const std::string outputPath = conditions.standardOutput.starts_with("/") ? conditions.standardOutput
                                                                              : dir + "/" + conditions.standardOutput;
    auto beforeStart = [&] {
        if (conditions.outputPipe || !conditions.standardOutput.empty()) {
            int outFd = conditions.outputPipe ? pipeFds[1] : open(outputPath.c_str(), conditions.outputFlags);
            if (outFd < 0 || dup2(outFd, 1) < 0)
                return false;
        }
        if (conditions.closedOutput)
            close(1);
        if (conditions.readerGone) {
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[1], 1) < 0)
                return false;
            close(ends[0]);
            close(ends[1]);
        }
        if (conditions.unprivileged && !test::BecomeNobody(conditions.groups))
            return false;
        // Limits last: one on processes set before the change of user would
        // keep the program from starting at all.
        rlimit fileSize { conditions.fileSizeLimit, conditions.fileSizeLimit };
        rlimit addressSpace { conditions.addressSpaceLimit, conditions.addressSpaceLimit };
        rlimit processes { conditions.processLimit, conditions.processLimit };
        if (conditions.pauseAt) {
            // A signal sent to the stopped save is the program's own to answer,
            // whatever the test's process had ignored or blocked; and SIGQUIT
            // or SIGXCPU must not leave a core file beside the target.
            for (int signal = 1; signal < NSIG; ++signal)
                std::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            rlimit noCore { 0, 0 };
            if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0)
                return false;
        }
        return setrlimit(RLIMIT_FSIZE, &fileSize) == 0 && setrlimit(RLIMIT_AS, &addressSpace) == 0
            && (conditions.processLimit == RLIM_INFINITY || setrlimit(RLIMIT_NPROC, &processes) == 0)
            && (!conditions.beforeStart || conditions.beforeStart());
    };
    std::vector<std::string> environment { "LC_ALL=C" };
    if (conditions.failRereading)
        environment.push_back(std::string("LD_PRELOAD=") + ORVELLA_FAIL_REREADING);
    if (conditions.threads)
        environment.push_back(std::string("ORVELLA_THREADS=") + conditions.threads);
    if (conditions.pauseAt) {
        environment.push_back(std::string("LD_PRELOAD=") + ORVELLA_PAUSE_SAVE);
        environment.push_back(std::string("ORVELLA_PAUSE_AT=") + conditions.pauseAt);
        environment.push_back("ORVELLA_PAUSE_TARGET=" + conditions.pauseTarget);
    }
    Running running { std::make_unique<test::RunningProgram>(test::ProgramRun {
                          .argv = argv, .folder = dir, .environment = environment, .beforeStart = beforeStart }),
        pipeFds[0] };
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    return running;
}

// What the program printed; with a standard output pipe, what came through it.
Outcome FinishShift(const Running &running)
{
    std::string piped;
    if (running.pipeFd >= 0) {
        piped = test::ReadAll(running.pipeFd);
        close(running.pipeFd);
    }
    Outcome outcome = running.program->Finish();
    if (running.pipeFd >= 0)
        outcome.out = piped;
    return outcome;
}

Outcome RunShift(const std::string &dir, const std::vector<std::string> &args, const Conditions &conditions)
{
    return FinishShift(StartShift(dir, args, conditions));
}

struct Fault {
    const char *fault;
    std::function<void(const test::TempDir &)> prepare;
    std::vector<std::string> args;
    std::string message;
    Conditions conditions;
};

TEST(FaultMatrix, EveryFaultIsReportedOnceAndLosesNothing)
{
    const auto nothing = [](const test::TempDir &) {};
    const auto loop = test::MakeLinkLoop;
    const auto chain = test::MakeLinkChain;
    const Conditions asNobody { .unprivileged = true };
    const Fault faults[] = {
        { "input missing", nothing, { "-o", "out.kml", "missing.kml" },
            "orvella-shift: cannot open file \"missing.kml\": No such file or directory\n", {} },
        { "input is a folder", nothing, { "-o", "out.kml", "folder" },
            "orvella-shift: cannot open file \"folder\": Is a directory\n", {} },
        { "input unreadable", [](const test::TempDir &dir) { test::WriteFile(dir / "secret.kml", kDocument, 0); },
            { "-o", "out.kml", "secret.kml" }, "orvella-shift: cannot open file \"secret.kml\": Permission denied\n",
            asNobody },
        { "input vanished after it was listed",
            [](const test::TempDir &dir) { fs::create_symlink("gone.kml", dir / "link.kml"); },
            { "-o", "out.kml", "link.kml" },
            "orvella-shift: cannot open file \"link.kml\": No such file or directory\n", {} },
        { "input fails while being read", nothing, { "-o", "out.kml", "/proc/self/mem" },
            "orvella-shift: cannot open file \"/proc/self/mem\": Input/output error\n", {} },
        { "settings file unreadable",
            [](const test::TempDir &dir) { test::WriteFile(dir / "shift.ini", "1\r\n2\r\n", 0); },
            { "--settings", "shift.ini", "-o", "out.kml", "in.kml" },
            "orvella-shift: cannot open file \"shift.ini\": Permission denied\n", asNobody },
        { "target read-only, even to the super-user",
            [](const test::TempDir &dir) { test::WriteFile(dir / "ro.kml", "old\r\n", 0444); },
            { "-o", "ro.kml", "in.kml" }, "orvella-shift: cannot create file \"ro.kml\": Permission denied\n", {} },
        { "target read-only", [](const test::TempDir &dir) { test::WriteFile(dir / "ro.kml", "old\r\n", 0444); },
            { "-o", "ro.kml", "in.kml" }, "orvella-shift: cannot create file \"ro.kml\": Permission denied\n",
            asNobody },
        { "target is a folder", nothing, { "-o", "folder", "in.kml" },
            "orvella-shift: cannot create file \"folder\": Is a directory\n", {} },
        { "target's folder missing", nothing, { "-o", "nowhere/out.kml", "in.kml" },
            "orvella-shift: cannot create file \"nowhere/out.kml\": No such file or directory\n", {} },
        { "target's folder not writable", [](const test::TempDir &dir) { chmod((dir / "folder").c_str(), 0555); },
            { "-o", "folder/new.kml", "in.kml" },
            "orvella-shift: cannot create file \"folder/new.kml\": Permission denied\n", asNobody },
        { "target is a loop of links", loop, { "-o", "loop.kml", "in.kml" },
            "orvella-shift: cannot create file \"loop.kml\": Too many levels of symbolic links\n", {} },
        { "target is a loop of links", loop, { "-o", "loop.kml", "in.kml" },
            "orvella-shift: cannot create file \"loop.kml\": Too many levels of symbolic links\n", asNobody },
        { "target behind more links than the system follows", chain, { "-o", "chain1.kml", "in.kml" },
            "orvella-shift: cannot create file \"chain1.kml\": Too many levels of symbolic links\n", {} },
        { "target behind more links than the system follows", chain, { "-o", "chain1.kml", "in.kml" },
            "orvella-shift: cannot create file \"chain1.kml\": Too many levels of symbolic links\n", asNobody },
        { "disk full part-way through the write",
            [](const test::TempDir &dir) { test::WriteFile(dir / "large.kml", test::LargeDocument(20000), 0644); },
            { "-o", "out.kml", "large.kml" }, "orvella-shift: write error: File too large\n",
            { .fileSizeLimit = 64 * 1024 } },
        { "disk full part-way through writing an archive",
            [](const test::TempDir &dir) {
                test::WriteFile(dir / "large.kmz",
                    test::BuildArchive({ { .name = "doc.kml", .bytes = kDocument },
                        { .name = "photo.jpg", .bytes = std::string(200000, 'x'), .method = ZIP_CM_STORE } }),
                    0644);
            },
            { "-o", "out.kml", "large.kmz" }, "orvella-shift: write error: File too large\n",
            { .fileSizeLimit = 64 * 1024 } },
        // A second hard link keeps the target's name and rewrites it in place.
        { "disk full before a target with a second link is rewritten in place",
            [](const test::TempDir &dir) {
                test::WriteFile(dir / "large.kml", test::LargeDocument(20000), 0644);
                fs::create_hard_link(dir / "out.kml", dir / "out-link.kml");
            },
            { "-o", "out.kml", "large.kml" }, "orvella-shift: write error: File too large\n",
            { .fileSizeLimit = 64 * 1024 } },
        { "standard output full", nothing, { "in.kml" }, "orvella-shift: write error: No space left on device\n",
            { .standardOutput = "/dev/full" } },
        { "standard output closed", nothing, { "in.kml" }, "orvella-shift: write error: Bad file descriptor\n",
            { .closedOutput = true } },
        // Broken pipe signals are ignored, so the run says why it stopped.
        { "standard output a pipe its reader has closed", nothing, { "in.kml" },
            "orvella-shift: write error: Broken pipe\n", { .readerGone = true } },
        { "standard output a pipe its reader has closed, for the help", nothing, { "--help" },
            "orvella-shift: write error: Broken pipe\n", { .readerGone = true } },
        // The output would be read back as input, again and again.
        { "standard output appends to the input", nothing, { "in.kml" }, kInputIsOutput,
            { .standardOutput = "in.kml", .outputFlags = O_WRONLY | O_APPEND } },
        { "-o /dev/stdout appends to the input", nothing, { "-o", "/dev/stdout", "in.kml" }, kInputIsOutput,
            { .standardOutput = "in.kml", .outputFlags = O_WRONLY | O_APPEND } },
        { "standard output writes over the input in place", nothing, { "in.kml" }, kInputIsOutput,
            { .standardOutput = "in.kml", .outputFlags = O_WRONLY } },
        // The line mode reads the document again to count what the
        // any-layout rules would still move; that may fail as any reading
        // can, and must fail before the target is replaced.
        { "input cannot be read again for the count of what was left",
            [](const test::TempDir &dir) { test::WriteFile(dir / "mixed.kml", kMixedDocument, 0644); },
            { "--line-mode", "-o", "out.kml", "mixed.kml" },
            "orvella-shift: cannot open file \"mixed.kml\": Input/output error\n", { .failRereading = true } },
        { "standard output full for the help", nothing, { "--help" },
            "orvella-shift: write error: No space left on device\n", { .standardOutput = "/dev/full" } },
        { "standard output full for the version", nothing, { "-V" },
            "orvella-shift: write error: No space left on device\n", { .standardOutput = "/dev/full" } },
        // The XML parser holds a token whole until it ends, up to its
        // memory budget; this attribute value needs more than the limit on
        // the address space leaves, which is below that budget.
        { "memory exhausted",
            [](const test::TempDir &dir) {
                test::WriteFile(dir / "long-token.kml",
                    "<kml><Placemark id=\"" + std::string(128 << 20, 'a') + "\"><coordinates>1,2</coordinates>"
                        + "</Placemark></kml>",
                    0644);
            },
            { "--any-layout", "-o", "out.kml", "long-token.kml" }, "orvella-shift: memory exhausted\n",
            { .addressSpaceLimit = 40 << 20 } },
    };

    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string(f.fault) + (f.conditions.unprivileged ? ", as nobody" : ", as root"));
        // ASan keeps its shadow memory in the address space and reports an
        // exhausted allocator itself instead of throwing std::bad_alloc; and
        // its runtime must come first among the libraries, before any preloaded.
        if (test::kAddressSanitizer && (f.conditions.addressSpaceLimit != RLIM_INFINITY || f.conditions.failRereading))
            continue;
        test::TempDir dir;
        chmod(dir.Path().c_str(), 0777); // the unprivileged user works here too
        test::WriteFile(dir / "in.kml", kDocument, 0644);
        test::WriteFile(dir / "out.kml", "old\r\n", 0666);
        mkdir((dir / "folder").c_str(), 0755);
        f.prepare(dir);
        const auto before = test::Snapshot(dir.Path());

        Outcome failed = RunShift(dir.Path(), f.args, f.conditions);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, f.message);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(test::Snapshot(dir.Path()), before);

        Conditions normal { .unprivileged = f.conditions.unprivileged };
        Outcome next = RunShift(dir.Path(), { "--north", "10", "--east", "-10", "-o", "after.kml", "in.kml" }, normal);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(test::ReadBytes(dir / "after.kml"), kShifted);
    }
}

// A KMZ entry goes through in pieces, unpacked, corrected and compressed
// again: one larger than the memory the run may take is corrected all the
// same, and the memory the run takes does not grow with the processors it
// has: the chunks of the line mode and the deflate blocks are both in flight.
TEST(FaultMatrix, AKmzEntryLargerThanTheMemoryLimitIsCorrected)
{
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "ASan keeps its shadow memory in the address space";
    test::TempDir dir;
    const std::string block = "<coordinates>\n139.7,35.6,0\n</coordinates>\n";
    test::WriteFile(dir / "many-lines.kmz",
        test::BuildArchive({ { .name = "files/doc.kml", .bytes = block + std::string(128 << 20, '\n') } }), 0644);
    for (const char *processors : { "1", "2", "64" }) {
        SCOPED_TRACE(std::string(processors) + " processors");
        Outcome run = RunShift(dir.Path(),
            { "--line-mode", "--north", "10", "--east", "-10", "-o", "out.kmz", "many-lines.kmz" },
            { .addressSpaceLimit = 96 << 20, .threads = processors });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");
        const auto entries = test::UnpackArchive(test::ReadBytes(dir / "out.kmz"));
        ASSERT_EQ(entries.size(), 1u);
        const std::string shifted = "<coordinates>\r\n139.6999889,35.6000090,0\r\n</coordinates>\r\n";
        EXPECT_TRUE(entries[0].bytes.starts_with(shifted));
        EXPECT_EQ(entries[0].bytes.size(), shifted.size() + (std::size_t { 128 } << 21))
            << "every blank line, with CR LF";
    }
}

using test::kNobodyUser;
using test::kRoot;
using test::User;

struct Save {
    const char *save;
    std::function<void(const test::TempDir &, const User &)> prepare;
    std::vector<std::string> args;
    std::map<std::string, std::string> contentAfter; // entries whose bytes change, and to what
    Conditions conditions = {};
    std::string out = {}; // what standard output carries
};

// The program's save is the core's, which keeps everything about every
// target of the save table (tests/core); one row of it shows that the
// program saves through it. What is the program's own: standard output named
// as the target must get the output whichever way it is reached, and the
// input as its own target must be read whole before it is saved.
TEST(FaultMatrix, SavingKeepsEverythingAboutTheTarget)
{
    const std::string longName = std::string(200, 'L') + ".kml";
    auto with = [](const std::string &target) {
        return std::vector<std::string> { "--north", "10", "--east", "-10", "-o", target, "in.kml" };
    };
    test::CheckSaveCase(test::SaveCaseNamed("an ACL and a user attribute"), kShifted,
        [&](const test::TempDir &dir, const std::string &target, const User &user, const std::vector<gid_t> &groups) {
            Outcome saved = RunShift(dir.Path(), with(target), { .unprivileged = user.uid != 0, .groups = groups });
            return saved.status == 0 && saved.err.empty() && saved.out.empty()
                ? ""
                : "status " + std::to_string(saved.status) + ": " + saved.err + saved.out;
        });

    const Save saves[] = {
        { "-o /dev/stdout with > into a file of a long name",
            [&](const test::TempDir &dir, const User &) {
                test::WriteFile(dir / longName, "earlier content\r\n", 0666);
            },
            with("/dev/stdout"), { { longName, kShifted } },
            { .standardOutput = longName, .outputFlags = O_WRONLY | O_TRUNC } },
        { "-o /dev/stdout with >>",
            [](const test::TempDir &dir, const User &) { test::WriteFile(dir / "log.kml", "earlier\r\n", 0666); },
            with("/dev/stdout"), { { "log.kml", "earlier\r\n" + kShifted } },
            { .standardOutput = "log.kml", .outputFlags = O_WRONLY | O_APPEND } },
        { "-o /proc/self/fd/1 with >>",
            [](const test::TempDir &dir, const User &) { test::WriteFile(dir / "log.kml", "earlier\r\n", 0666); },
            with("/proc/self/fd/1"), { { "log.kml", "earlier\r\n" + kShifted } },
            { .standardOutput = "log.kml", .outputFlags = O_WRONLY | O_APPEND } },
        { "-o /dev/stdout into a pipe", [](const test::TempDir &, const User &) {}, with("/dev/stdout"), {},
            { .outputPipe = true }, kShifted },
        { "the input itself",
            [](const test::TempDir &dir, const User &user) { test::Own(dir / "in.kml", user.uid, user.gid); },
            with("in.kml"), { { "in.kml", kShifted } } },
        { "the input itself, with a second link",
            [](const test::TempDir &dir, const User &user) {
                test::Own(dir / "in.kml", user.uid, user.gid);
                fs::create_hard_link(dir / "in.kml", dir / "second.kml");
            },
            with("in.kml"), { { "in.kml", kShifted }, { "second.kml", kShifted } } },
    };

    for (const Save &s : saves) {
        for (const User &user : { kRoot, kNobodyUser }) {
            SCOPED_TRACE(std::string(s.save) + ", as " + user.name);
            test::TempDir dir;
            chmod(dir.Path().c_str(), 0777); // the unprivileged user works here too
            test::WriteFile(dir / "in.kml", kDocument, 0644);
            s.prepare(dir, user);
            const auto before = test::Snapshot(dir.Path());

            Conditions conditions = s.conditions;
            conditions.unprivileged = user.uid != 0;
            Outcome saved = RunShift(dir.Path(), s.args, conditions);
            EXPECT_EQ(saved.status, 0);
            EXPECT_EQ(saved.err, "");
            EXPECT_EQ(saved.out, s.out);
            const auto after = test::Snapshot(dir.Path());
            EXPECT_EQ(after, test::WithWrittenContent(before, after, s.contentAfter));
        }
    }
}

// A large document, and the same corrected by `north`.
struct LargeCase {
    std::string document = test::LargeDocument(140000); // 4 MB, corrected on both cores
    std::string Shifted(const std::string &north) const
    {
        test::TempDir dir;
        test::WriteBytes(dir / "large.kml", document);
        Outcome saved = RunShift(dir.Path(), { "--line-mode", "--north", north, "-o", "shifted.kml", "large.kml" }, {});
        EXPECT_EQ(saved.status, 0) << saved.err;
        return test::ReadBytes(dir / "shifted.kml");
    }
};

struct OddEnvironment {
    const char *environment;
    Conditions conditions;
};

// Surroundings a run does not expect, none of which is a fault of the files:
// each run writes the whole target and exits 0, leaving nothing else behind.
TEST(FaultMatrix, OddEnvironmentsStillSave)
{
    const OddEnvironment environments[] = {
        // Root is never held to the limit on processes, nobody is. (Too
        // small an address space for a thread's stack is much the same, but
        // leaves so little room besides that the run may fail for memory.)
        { "no worker thread can start: one process allowed", { .unprivileged = true, .processLimit = 1 } },
        { "standard output closed", { .closedOutput = true } },
        { "standard output closed, as nobody", { .unprivileged = true, .closedOutput = true } },
    };
    const LargeCase large;
    const std::string shifted = large.Shifted("10");
    for (const OddEnvironment &e : environments) {
        SCOPED_TRACE(e.environment);
        // LeakSanitizer starts a thread of its own at exit, which one process
        // allowed forbids, so it fails the run whatever the program did.
        if (test::kAddressSanitizer && e.conditions.processLimit != RLIM_INFINITY)
            continue;
        test::TempDir dir;
        chmod(dir.Path().c_str(), 0777);
        test::WriteFile(dir / "large.kml", large.document, 0644);
        const auto before = test::Snapshot(dir.Path());

        Outcome saved
            = RunShift(dir.Path(), { "--line-mode", "--north", "10", "-o", "target.kml", "large.kml" }, e.conditions);
        EXPECT_EQ(saved.status, 0);
        EXPECT_EQ(saved.err, "");
        const auto after = test::Snapshot(dir.Path());
        EXPECT_EQ(after, test::WithWrittenContent(before, after, { { "target.kml", shifted } }));
    }
}

// Two runs saving into one file at the same time: the second waits for the
// first, so the file ends up holding one whole output, never a mixture.
TEST(FaultMatrix, TwoSavesOfOneFileFollowEachOther)
{
    const LargeCase large;
    const std::string north10 = large.Shifted("10");
    const std::string north20 = large.Shifted("20");
    for (bool secondLink : { false, true }) {
        SCOPED_TRACE(secondLink ? "a target with a second link, rewritten in place" : "a target that is replaced");
        for (int round = 0; round < 5; ++round) {
            test::TempDir dir;
            test::WriteFile(dir / "large.kml", large.document, 0644);
            test::WriteFile(dir / "target.kml", "old\r\n", 0644);
            if (secondLink)
                fs::create_hard_link(dir / "target.kml", dir / "link.kml");

            Running first = StartShift(dir.Path(), { "--north", "10", "-o", "target.kml", "large.kml" }, {});
            Running second = StartShift(dir.Path(), { "--north", "20", "-o", "target.kml", "large.kml" }, {});
            Outcome firstDone = FinishShift(first);
            Outcome secondDone = FinishShift(second);
            EXPECT_EQ(firstDone.status, 0) << firstDone.err;
            EXPECT_EQ(secondDone.status, 0) << secondDone.err;
            const std::string saved = test::ReadBytes(dir / "target.kml");
            EXPECT_TRUE(saved == north10 || saved == north20) << "round " << round << ": neither output whole";
            if (secondLink) {
                EXPECT_EQ(test::ReadBytes(dir / "link.kml"), saved);
            }
            EXPECT_EQ(dir.Entries().size(), secondLink ? 3u : 2u) << "nothing left beside the target";
        }
    }
}

// Writes all of `bytes` into the pipe `fd`: false when the reader is gone.
// The write blocks until the reader has taken all but a pipe's capacity.
bool WriteToPipe(int fd, std::string_view bytes)
{
    // A program that ended early closes its end; that must fail the row, not end the test.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    sigaction(SIGPIPE, &previous, nullptr);
    return bytes.empty();
}

// A save of a large file ended by a signal while the new content is written,
// as the core's save is ended at every point of the interruption table
// (tests/core): one row shows that the program's save is that save, and that
// the program answers the signal: nothing is left beside the target.
//
// The moment comes from the save itself, never from a clock. The new content
// is streamed from a pipe the test writes: once the test has written more
// than the pipe holds, the program has read past its first bytes, so it is
// inside the save, and it cannot end it before the rest arrives.
TEST(FaultMatrix, SaveEndedBySignalLeavesTheTargetWhole)
{
    const test::Interruption &interruption = test::InterruptionAt("SIGTERM while the new content is written");
    const std::string large = test::LargeDocument(140000); // 4 MB
    const std::string old = "old\r\n" + large;
    std::string shifted;
    {
        test::TempDir dir;
        test::WriteBytes(dir / "large.kml", large);
        Outcome saved = RunShift(dir.Path(), { "--north", "10", "-o", "shifted.kml", "large.kml" }, {});
        ASSERT_EQ(saved.status, 0) << saved.err;
        shifted = test::ReadBytes(dir / "shifted.kml");
    }
    for (const User &user : { kRoot, kNobodyUser }) {
        SCOPED_TRACE(std::string(interruption.when) + ", as " + user.name);
        test::TempDir dir;
        const bool unnamed = test::PrepareInterruptedSave(dir, interruption, old, user);
        const auto before = test::Snapshot(dir.Path());

        int inputPipe[2] = { -1, -1 };
        ASSERT_EQ(pipe2(inputPipe, O_CLOEXEC), 0);
        Conditions conditions { .unprivileged = user.uid != 0 };
        conditions.beforeStart = [&] {
            // The program keeps a signal ignored that it was started with
            // ignored (nohup); it is started here as from a shell in the
            // foreground, whatever started the test.
            signal(interruption.signal, SIG_DFL);
            return dup2(inputPipe[0], 0) == 0;
        };
        Running running = StartShift(dir.Path(), { "--north", "10", "-o", "target.kml", "-" }, conditions);
        close(inputPipe[0]);
        const std::size_t capacity = static_cast<std::size_t>(fcntl(inputPipe[1], F_GETPIPE_SZ));
        ASSERT_LT(capacity + 4, large.size() / 2);
        EXPECT_TRUE(WriteToPipe(inputPipe[1], std::string_view(large).substr(0, large.size() / 2)))
            << "the program stopped reading";
        EXPECT_TRUE(test::WritesTemporaryFile(running.program->Pid(), dir.Path()))
            << "the save was not writing its new content";
        kill(running.program->Pid(), interruption.signal);
        close(inputPipe[1]);
        Outcome ended = FinishShift(running);
        EXPECT_EQ(ended.status, 128 + interruption.signal) << ended.err;
        EXPECT_EQ(test::InterruptedSaveProblems(
                      before, test::Snapshot(dir.Path()), "target.kml", old, shifted, interruption.signal, unnamed),
            "");
    }
}

// A save that a signal finds at `point`, stopped there until the test has
// sent it: the outcome and the folder afterwards.
struct AimedSave {
    Outcome outcome;
    bool stopped; // the save reached the point
};

const std::string kOldTarget = "old\r\n" + test::LargeDocument(4000);

AimedSave SaveHitBySignal(const test::TempDir &dir, const test::SavePoint &point, int signal)
{
    const std::string target = fs::canonical(dir / "target.kml");
    Running running = StartShift(dir.Path(), { "--north", "10", "-o", "target.kml", "large.kml" },
        { .pauseAt = point.pauseAt, .pauseTarget = target });
    const bool stopped = test::WaitUntilStopped(running.program->Pid());
    if (stopped)
        test::SignalAndContinue(running.program->Pid(), signal);
    return { FinishShift(running), stopped };
}

// A signal once the save has committed, as the core's save meets every
// signal at every point (tests/core): the program runs on to its end and
// exits with status 0 and its report, the target new and nothing beside it.
TEST(FaultMatrix, SignalCancelsASaveBeforeItsCommitPointAndNeverAfter)
{
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "ASan's runtime must come first among the libraries, before any preloaded";
    const test::SavePoint &point = test::SavePointAt("renamed");
    const std::string large = test::LargeDocument(4000);
    std::string shifted;
    {
        test::TempDir dir;
        test::WriteBytes(dir / "large.kml", large);
        ASSERT_EQ(RunShift(dir.Path(), { "--north", "10", "-o", "shifted.kml", "large.kml" }, {}).status, 0);
        shifted = test::ReadBytes(dir / "shifted.kml");
    }
    SCOPED_TRACE(std::string("SIGTERM ") + point.where);
    test::TempDir dir;
    test::WriteFile(dir / "large.kml", large, 0644);
    test::WriteFile(dir / "target.kml", kOldTarget, 0644);
    const auto before = test::Snapshot(dir.Path());

    AimedSave save = SaveHitBySignal(dir, point, SIGTERM);
    EXPECT_TRUE(save.stopped) << "the save never reached the point";
    EXPECT_EQ(save.outcome.status, 0);
    EXPECT_EQ(save.outcome.err, "");
    // A replaced target is a new file with the old one's metadata.
    const auto after = test::Snapshot(dir.Path());
    EXPECT_EQ(after, test::WithWrittenContent(before, after, { { "target.kml", shifted } }));
}

// A signal ends a batch at the save it finds under way: the files saved
// before it stay, that save is put back or, once committed, kept, the files
// after it are never begun, and the program ends as the signal asks.
TEST(FaultMatrix, SignalEndsABatchKeepingTheFilesSavedBeforeIt)
{
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "ASan's runtime must come first among the libraries, before any preloaded";
    const std::string large = test::LargeDocument(4000);
    const int signals[] = { SIGTERM, SIGINT };
    for (int signal : signals) {
        for (const test::SavePoint &point : test::kSavePoints) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " " + point.where);
            test::TempDir dir;
            test::WriteFile(dir / "first.kml", kDocument, 0644);
            test::WriteFile(dir / "large.kml", large, 0644);
            test::WriteFile(dir / "third.kml", kDocument, 0644);
            fs::create_directory(dir / "out");
            test::WriteFile(dir / "out/large.kml", kOldTarget, 0644);
            if (point.inPlace)
                fs::create_hard_link(dir / "out/large.kml", dir / "link.kml");
            ASSERT_EQ(
                RunShift(dir.Path(), { "--north", "10", "--east", "-10", "-o", "shifted.kml", "large.kml" }, {}).status,
                0);

            Running running = StartShift(dir.Path(),
                { "--north", "10", "--east", "-10", "-O", "out", "first.kml", "large.kml", "third.kml" },
                { .threads = "1", .pauseAt = point.pauseAt, .pauseTarget = fs::canonical(dir / "out/large.kml") });
            int status = 0;
            bool stopped
                = waitpid(running.program->Pid(), &status, WUNTRACED) == running.program->Pid() && WIFSTOPPED(status);
            EXPECT_TRUE(stopped) << "the save never reached the point";
            if (stopped) {
                kill(running.program->Pid(), signal);
                kill(running.program->Pid(), SIGCONT);
            }
            Outcome outcome = FinishShift(running);
            EXPECT_EQ(outcome.status, 128 + signal) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            EXPECT_EQ(test::ReadBytes(dir / "out/first.kml"), kShifted);
            std::string shiftedLarge = test::ReadBytes(dir / "shifted.kml");
            EXPECT_TRUE(test::ReadBytes(dir / "out/large.kml") == (point.committed ? shiftedLarge : kOldTarget))
                << (point.committed ? "the new content, whole" : "the old content, whole");
            std::vector<std::string> left;
            for (const auto &entry : fs::directory_iterator(dir / "out"))
                left.push_back(entry.path().filename());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string> { "first.kml", "large.kml" })) << "nothing beside the targets";
        }
    }
}

// SIGPIPE and SIGXFSZ are ignored, so that the write they stand for fails as
// an error: sent from outside, they change nothing, and the save goes through.
TEST(FaultMatrix, IgnoredSignalsLeaveTheRewriteToFinish)
{
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "ASan's runtime must come first among the libraries, before any preloaded";
    for (int signal : { SIGPIPE, SIGXFSZ }) {
        SCOPED_TRACE(signal);
        test::TempDir dir;
        test::WriteFile(dir / "large.kml", test::LargeDocument(4000), 0644);
        test::WriteFile(dir / "target.kml", kOldTarget, 0644);
        fs::create_hard_link(dir / "target.kml", dir / "link.kml");
        AimedSave save = SaveHitBySignal(dir, test::SavePointAt("rewrite"), signal);
        EXPECT_TRUE(save.stopped);
        EXPECT_EQ(save.outcome.status, 0) << save.outcome.err;
        EXPECT_EQ(test::ReadBytes(dir / "target.kml"), test::ReadBytes(dir / "link.kml"));
        EXPECT_NE(test::ReadBytes(dir / "target.kml"), kOldTarget);
        EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "large.kml", "link.kml", "target.kml" }));
    }
}

// SIGKILL halfway through an in-place rewrite leaves the target half new and
// its backup holding the old content. The next save into that target refuses,
// names the backup and says how to restore it, and touches neither file;
// once the user has restored the target and removed the backup, it saves.
TEST(FaultMatrix, BackupOfAKilledSaveStopsTheNextSaveUntilTheUserDecides)
{
    if (test::kAddressSanitizer)
        GTEST_SKIP() << "ASan's runtime must come first among the libraries, before any preloaded";
    test::TempDir dir;
    test::WriteFile(dir / "large.kml", test::LargeDocument(4000), 0644);
    test::WriteFile(dir / "target.kml", kOldTarget, 0644);
    fs::create_hard_link(dir / "target.kml", dir / "link.kml");
    AimedSave killed = SaveHitBySignal(dir, test::SavePointAt("rewrite"), SIGKILL);
    EXPECT_TRUE(killed.stopped);
    EXPECT_EQ(killed.outcome.status, 128 + SIGKILL);
    const std::string backup = fs::canonical(dir.Path()).string() + "/target.kml.orvella-backup";
    EXPECT_EQ(test::ReadBytes(backup), kOldTarget);
    EXPECT_NE(test::ReadBytes(dir / "target.kml"), kOldTarget) << "half new";

    const auto left = test::Snapshot(dir.Path());
    const std::vector<std::string> save { "--north", "10", "-o", "target.kml", "large.kml" };
    Outcome refused = RunShift(dir.Path(), save, {});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
        "orvella-shift: cannot save file \"target.kml\": an interrupted save left its old content in \"" + backup
            + "\"; copy that over the file to restore it, then remove it, or remove it if the file is as it should "
              "be\n");
    EXPECT_EQ(test::Snapshot(dir.Path()), left);

    test::WriteBytes(dir / "target.kml", test::ReadBytes(backup)); // cp, which keeps the second link
    fs::remove(backup);
    Outcome saved = RunShift(dir.Path(), save, {});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "large.kml", "link.kml", "target.kml" }));
}

// Runs that correct a file into itself, started together: each takes the
// file's lock before it reads, so each reads what the one before saved, and
// the file moves five times, under its own name or through a link.
TEST(FaultMatrix, ReadModifyWriteRunsAtOnceKeepEveryCorrection)
{
    const std::string document = test::LargeDocument(20000);
    std::string fiveTimes = document;
    {
        test::TempDir dir;
        for (int run = 0; run < 5; ++run) {
            test::WriteBytes(dir / "t.kml", fiveTimes);
            ASSERT_EQ(RunShift(dir.Path(), { "-q", "--north", "10", "-o", "t.kml", "t.kml" }, {}).status, 0);
            fiveTimes = test::ReadBytes(dir / "t.kml");
        }
    }
    const struct {
        const char *how;
        std::vector<std::string> args;
    } ways[] = {
        { "-o t.kml t.kml", { "-q", "--north", "10", "-o", "t.kml", "t.kml" } },
        { "through a symbolic link", { "-q", "--north", "10", "-o", "t.kml", "symbolic.kml" } },
        { "through a hard link, rewritten in place", { "-q", "--north", "10", "-o", "hard.kml", "t.kml" } },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        test::TempDir dir;
        test::WriteFile(dir / "t.kml", document, 0644);
        fs::create_symlink("t.kml", dir / "symbolic.kml");
        if (way.args[4] == "hard.kml")
            fs::create_hard_link(dir / "t.kml", dir / "hard.kml");
        std::vector<Running> runs;
        for (int run = 0; run < 5; ++run)
            runs.push_back(StartShift(dir.Path(), way.args, {}));
        for (Running &run : runs) {
            Outcome done = FinishShift(run);
            EXPECT_EQ(done.status, 0) << done.err;
        }
        EXPECT_EQ(test::ReadBytes(dir / "t.kml"), fiveTimes);
    }
}

} // namespace
} // namespace orvella
