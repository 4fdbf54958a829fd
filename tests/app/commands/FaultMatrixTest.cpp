// The window's commands under the faults a file or the machine can throw at
// them that the other window tests do not reach: an input that may not be
// read or that vanishes after the existence test, a target the user may not
// replace or whose folder is missing or closed, a full disk, an exhausted
// address space. For each one the error box must show the one right text,
// every file in the folder must be as it was (no temporary file either), and
// the same window must then open and save a document normally.
//
// Then the window's save, which is the core's: standard output behind a
// link must get the new document, and a row of each of the core's tables of
// what a save must survive (tests/support/SaveCases.h), a target a careless
// save would damage and a signal halfway or once the save has committed,
// shows that the window saves through it.
//
// Each row runs in a forked copy of this process, so that it can drop to the
// user "nobody" (the super-user reads and writes everything, and CI runs as
// root) or lower a resource limit without touching the other tests. The copy
// only runs the window's commands against the fake window, which paints
// nothing, and reports what it saw through a pipe.
#include "FakeView.h"
#include "FileCallHooks.h"
#include "Program.h"
#include "SaveCases.h"
#include "TestFiles.h"
#include "base/CommandError.h"
#include "files/SafeSave.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;

const std::string &kDocument = test::kSampleDocument;
const std::string &kShifted = test::kSampleShifted;

enum class Command { OpenDocument, SaveDocument, OpenSettings, SaveSettings };
enum class Text { Open, Create, Write, OutOfMemory, InterruptedSave };

struct Conditions {
    bool unprivileged = false;
    std::vector<gid_t> groups = {}; // the unprivileged user's supplementary groups
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceHeadroom = 0; // bytes the address space may grow by; 0 for no limit
};

struct Fault {
    const char *fault;
    std::function<void(const test::TempDir &)> prepare;
    const char *document; // loaded before the fault
    Command command;
    const char *name; // chosen in the command's dialog; the extension the command forces is already there
    Text text;
    int error; // the system's reason in an open or create text
    Conditions conditions = {};
    bool vanishes = false; // the chosen file vanishes when it is opened
};

std::string ExpectedText(const Fault &f, const std::string &path)
{
    switch (f.text) {
    case Text::Open:
        return WithFullStop(OpenErrorText(path, f.error));
    case Text::Create:
        return WithFullStop(CreateErrorText(path, f.error));
    case Text::Write:
        return WithFullStop(kWriteErrorText);
    case Text::OutOfMemory:
        return WithFullStop(kOutOfMemoryText);
    case Text::InterruptedSave:
        // The save names the backup by the folder it found with every link resolved.
        return WithFullStop(FailureText(Failure { .kind = FailureKind::InterruptedSave,
            .path = path,
            .backup = fs::canonical(path).string() + ".orvella-backup" }));
    }
    return {};
}

rlim_t AddressSpaceInUse()
{
    unsigned long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Lowers the soft limit only, so that LiftLimits can raise it again.
bool SetSoftLimit(int resource, rlim_t value)
{
    rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_cur = value;
    return setrlimit(resource, &limit) == 0;
}

bool ApplyLimits(const Conditions &conditions)
{
    if (conditions.addressSpaceHeadroom != 0
        && !SetSoftLimit(RLIMIT_AS, AddressSpaceInUse() + conditions.addressSpaceHeadroom))
        return false;
    return SetSoftLimit(RLIMIT_FSIZE, conditions.fileSizeLimit);
}

void LiftLimits()
{
    for (int resource : { RLIMIT_AS, RLIMIT_FSIZE }) {
        rlimit limit;
        getrlimit(resource, &limit);
        SetSoftLimit(resource, limit.rlim_max);
    }
}

// Starts `act` in a forked copy of this process as the user of `conditions`;
// what it returns is its report.
test::Child StartChild(const Conditions &conditions, const std::function<std::string()> &act)
{
    return test::StartChild([&] {
        // A write past the file-size limit must fail with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        return (!conditions.unprivileged || test::BecomeNobody(conditions.groups)) ? act() : "cannot become nobody\n";
    });
}

std::string InChild(const Conditions &conditions, const std::function<std::string()> &act)
{
    return test::FinishChild(StartChild(conditions, act));
}

class FaultMatrix : public testing::Test {
protected:
    void Run(Command command, const std::string &name)
    {
        services.answers = { name };
        switch (command) {
        case Command::OpenDocument:
            window.ButtonLoadClick();
            break;
        case Command::SaveDocument:
            window.ButtonSaveClick();
            break;
        case Command::OpenSettings:
            window.N2Click();
            break;
        case Command::SaveSettings:
            window.N3Click();
            break;
        }
        services.answers.clear();
    }

    // Opens `document` in the window, moves it 1 m north and saves it
    // elsewhere: what a save of the document the window then holds writes.
    std::string OpenAndSave(const std::string &document)
    {
        test::TempDir source;
        test::WriteFile(source / "document.kml", document, 0644);
        services.errors.clear();
        Run(Command::OpenDocument, source / "document.kml");
        view.north.Set(10);
        view.east.Set(0);
        Run(Command::SaveDocument, source / "saved.kml");
        return test::ReadBytes(source / "saved.kml");
    }

    // What the window showed and holds, as the child reports it.
    std::string State()
    {
        std::string state;
        for (const FakeDialogs::Box &error : services.errors)
            state += "error: " + error.text + (error.busy ? " (busy cursor)" : "") + "\n";
        state += "document lines: " + std::to_string(window.SrcLines->Count()) + "\n";
        state += "shifts: " + std::to_string(view.north.Position()) + " " + std::to_string(view.east.Position()) + "\n";
        return state;
    }

    FakeWindow fake;
    FakeView &view = fake.view;
    FakeDialogs &services = fake.dialogs;
    WindowCommands &window = fake.commands;
};

TEST_F(FaultMatrix, EveryFaultShowsOneErrorAndLosesNothing)
{
    const auto nothing = [](const test::TempDir &) {};
    const auto loop = test::MakeLinkLoop;
    const auto chain = test::MakeLinkChain;
    const Conditions asNobody { .unprivileged = true };
    const Fault faults[] = {
        { "document unreadable", [](const test::TempDir &dir) { test::WriteFile(dir / "secret.kml", kDocument, 0); },
            "in.kml", Command::OpenDocument, "secret.kml", Text::Open, EACCES, asNobody },
        { "document vanished after the existence test",
            [](const test::TempDir &dir) { test::WriteFile(dir / "gone.kml", kDocument, 0644); }, "in.kml",
            Command::OpenDocument, "gone.kml", Text::Open, ENOENT, {}, true },
        { "settings file unreadable",
            [](const test::TempDir &dir) { test::WriteFile(dir / "secret.ini", "1\r\n2\r\n", 0); }, "in.kml",
            Command::OpenSettings, "secret.ini", Text::Open, EACCES, asNobody },
        { "settings file vanished after the existence test",
            [](const test::TempDir &dir) { test::WriteFile(dir / "gone.ini", "1\r\n2\r\n", 0644); }, "in.kml",
            Command::OpenSettings, "gone.ini", Text::Open, ENOENT, {}, true },
        { "document target read-only",
            [](const test::TempDir &dir) { test::WriteFile(dir / "ro.kml", "old\r\n", 0444); }, "in.kml",
            Command::SaveDocument, "ro.kml", Text::Create, EACCES, asNobody },
        { "settings target is a folder", [](const test::TempDir &dir) { fs::create_directory(dir / "folder.ini"); },
            "in.kml", Command::SaveSettings, "folder.ini", Text::Create, EISDIR },
        { "document target's folder missing", nothing, "in.kml", Command::SaveDocument, "nowhere/out.kml", Text::Create,
            ENOENT },
        { "settings target's folder missing", nothing, "in.kml", Command::SaveSettings, "nowhere/shift.ini",
            Text::Create, ENOENT },
        { "document target's folder not writable", nothing, "in.kml", Command::SaveDocument, "closed/new.kml",
            Text::Create, EACCES, asNobody },
        { "document target is a loop of links", loop, "in.kml", Command::SaveDocument, "loop.kml", Text::Create,
            ELOOP },
        { "document target is a loop of links", loop, "in.kml", Command::SaveDocument, "loop.kml", Text::Create, ELOOP,
            asNobody },
        { "document target behind more links than the system follows", chain, "in.kml", Command::SaveDocument,
            "chain1.kml", Text::Create, ELOOP },
        { "document target behind more links than the system follows", chain, "in.kml", Command::SaveDocument,
            "chain1.kml", Text::Create, ELOOP, asNobody },
        { "settings target's folder not writable", nothing, "in.kml", Command::SaveSettings, "closed/shift.ini",
            Text::Create, EACCES, asNobody },
        // What SIGKILL or a power cut during an in-place rewrite leaves.
        { "document target beside the backup an interrupted save left",
            [](const test::TempDir &dir) { test::WriteFile(dir / "out.kml.orvella-backup", "older\r\n", 0600); },
            "in.kml", Command::SaveDocument, "out.kml", Text::InterruptedSave, 0 },
        { "disk full part-way through a document",
            [](const test::TempDir &dir) { test::WriteFile(dir / "large.kml", test::LargeDocument(20000), 0644); },
            "large.kml", Command::SaveDocument, "out.kml", Text::Write, 0, { .fileSizeLimit = 64 * 1024 } },
        { "disk full part-way through a settings file", nothing, "in.kml", Command::SaveSettings, "shift.ini",
            Text::Write, 0, { .fileSizeLimit = 4 } },
        // 48 million empty lines and their index need more than the limit leaves.
        { "memory exhausted while a document is read",
            [](const test::TempDir &dir) {
                test::WriteFile(dir / "many-lines.kml", std::string(48 << 20, '\n'), 0644);
            },
            "in.kml", Command::OpenDocument, "many-lines.kml", Text::OutOfMemory, 0,
            { .addressSpaceHeadroom = 64 << 20 } },
    };

    int rows = 0;
    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string(f.fault) + (f.conditions.unprivileged ? ", as nobody" : ", as root"));
        // ASan keeps its shadow memory in the address space and reports an
        // exhausted allocator itself instead of throwing std::bad_alloc.
        if (test::kAddressSanitizer && f.conditions.addressSpaceHeadroom != 0)
            continue;
        test::TempDir dir;
        test::TempDir elsewhere; // where the window saves once the fault is over
        for (const test::TempDir *folder : { &dir, &elsewhere })
            chmod(folder->Path().c_str(), 0777); // the unprivileged user works here too
        test::WriteFile(dir / "in.kml", kDocument, 0644);
        test::WriteFile(dir / "out.kml", "old\r\n", 0666);
        test::WriteFile(dir / "shift.ini", "7\r\n8\r\n", 0666);
        fs::create_directory(dir / "closed");
        f.prepare(dir);
        chmod((dir / "closed").c_str(), 0555);
        auto before = test::Snapshot(dir.Path());
        if (f.vanishes)
            before.erase(f.name);

        services.errors.clear();
        services.answers = { dir / f.document };
        window.ButtonLoadClick();
        view.north.Set(1234);
        view.east.Set(-567);
        ASSERT_EQ(services.errors.size(), 0u);
        const std::string path = dir / f.name;
        const bool opens = f.command == Command::OpenDocument;
        const std::string expected = "error: " + ExpectedText(f, path) + "\n"
            + "document lines: " + std::to_string(opens ? 0 : window.SrcLines->Count()) + "\n" + "shifts: 1234 -567\n"
            + "recovery errors: 0\n";

        std::string report = InChild(f.conditions, [&] {
            test::vanishingFile = f.vanishes ? path.c_str() : nullptr;
            if (!ApplyLimits(f.conditions))
                return std::string("limits not set\n");
            Run(f.command, path);
            LiftLimits();
            test::vanishingFile = nullptr;
            std::string state = State();

            const std::size_t errors = services.errors.size();
            view.north.Set(10);
            view.east.Set(-10);
            Run(Command::OpenDocument, dir / "in.kml");
            Run(Command::SaveDocument, elsewhere / "after.kml");
            return state + "recovery errors: " + std::to_string(services.errors.size() - errors) + "\n";
        });

        EXPECT_EQ(report, expected);
        EXPECT_EQ(test::Snapshot(dir.Path()), before);
        EXPECT_EQ(test::ReadBytes(elsewhere / "after.kml"), kShifted);
        ++rows;
    }
    RecordProperty("rows", rows);
}

using test::kNobodyUser;
using test::kRoot;
using test::User;

// What the forked copy's standard output is while it saves.
enum class Output { AppendToLog, Pipe };

// A save into the window's own standard output, which only a program has.
struct StandardOutputSave {
    const char *save;
    std::function<void(const test::TempDir &)> prepare;
    std::string name; // chosen in the save dialog
    std::map<std::string, std::string> contentAfter; // entries whose bytes change, and to what
    Output output;
};

// The window's save is the core's, which keeps everything about every target
// of the save table (tests/core); one row of it shows that the window saves
// through it. Standard output is the window's own: it must get the document
// whichever way it is reached, and keep what it held.
TEST_F(FaultMatrix, SavingKeepsEverythingAboutTheTarget)
{
    const StandardOutputSave saves[] = {
        { "a link to standard output, which appends (>>)",
            [](const test::TempDir &dir) {
                fs::create_symlink("/dev/stdout", dir / "stdout.kml");
                test::WriteFile(dir / "log.txt", "earlier\r\n", 0666);
            },
            "stdout.kml", { { "log.txt", "earlier\r\n" + kShifted } }, Output::AppendToLog },
        { "a link to standard output, a pipe",
            [](const test::TempDir &dir) { fs::create_symlink("/proc/self/fd/1", dir / "stdout.kml"); }, "stdout.kml",
            {}, Output::Pipe },
    };
    // Saves the document of the window's folder into `name` in a forked copy as `user`: what the copy reports.
    auto saveInChild = [&](const test::TempDir &dir, const std::string &name, const User &user,
                           const std::vector<gid_t> &groups, const std::function<bool()> &before) {
        services.errors.clear();
        Run(Command::OpenDocument, dir / "in.kml");
        view.north.Set(10);
        view.east.Set(-10);
        return InChild({ .unprivileged = user.uid != 0, .groups = groups }, [&] {
            if (!before())
                return std::string("no standard output\n");
            Run(Command::SaveDocument, dir / name);
            return State();
        });
    };
    const std::string saved = "document lines: 6\nshifts: 10 -10\n";

    test::CheckSaveCase(test::SaveCaseNamed("setuid and setgid bits on a file with a second link"), kShifted,
        [&](const test::TempDir &dir, const std::string &name, const User &user, const std::vector<gid_t> &groups) {
            const std::string report = saveInChild(dir, name, user, groups, [] { return true; });
            return report == saved ? "" : report;
        });

    for (const StandardOutputSave &s : saves) {
        for (const User &user : { kRoot, kNobodyUser }) {
            SCOPED_TRACE(std::string(s.save) + ", as " + user.name);
            test::TempDir dir;
            chmod(dir.Path().c_str(), 0777); // the unprivileged user works here too
            test::WriteFile(dir / "in.kml", kDocument, 0644);
            s.prepare(dir);
            const auto before = test::Snapshot(dir.Path());

            int outputFds[2] = { -1, -1 };
            if (s.output == Output::Pipe) {
                ASSERT_EQ(pipe2(outputFds, O_NONBLOCK | O_CLOEXEC), 0);
            }
            std::string report = saveInChild(dir, s.name, user, {}, [&] {
                int out = s.output == Output::Pipe ? outputFds[1]
                                                   : open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                return out >= 0 && dup2(out, STDOUT_FILENO) >= 0;
            });
            EXPECT_EQ(report, saved);
            if (s.output == Output::Pipe) {
                close(outputFds[1]);
                EXPECT_EQ(test::ReadAll(outputFds[0]), kShifted);
                close(outputFds[0]);
            }
            const auto after = test::Snapshot(dir.Path());
            EXPECT_EQ(after, test::WithWrittenContent(before, after, s.contentAfter));
        }
    }
}

// A save of a large document ended by a signal in its middle, as the core's
// save is ended at every point of the interruption table (tests/core): one
// row shows that the window's save is that save, and that the window answers
// the signal as the program does (Orvella.cpp).
TEST_F(FaultMatrix, SaveEndedBySignalLeavesTheTargetWhole)
{
    const test::Interruption &interruption = test::InterruptionAt("SIGTERM while the target is rewritten in place");
    const std::string large = test::LargeDocument(140000); // 4 MB
    const std::string old = "old\r\n" + large;
    const std::string saved = OpenAndSave(large);
    ASSERT_EQ(services.errors.size(), 0u);

    for (const User &user : { kRoot, kNobodyUser }) {
        SCOPED_TRACE(std::string(interruption.when) + ", as " + user.name);
        test::TempDir dir;
        const bool unnamed = test::PrepareInterruptedSave(dir, interruption, old, user);
        const auto before = test::Snapshot(dir.Path());

        test::Child child = StartChild({ .unprivileged = user.uid != 0 }, [&] {
            // The window keeps a signal ignored that it was started with
            // ignored (a background job of a script ignores SIGINT); it is
            // started here as from a desktop.
            signal(interruption.signal, SIG_DFL);
            InstallSaveSignalHandlers();
            test::stopAtRewrite = true;
            Run(Command::SaveDocument, dir / "target.kml");
            return std::string("the save ended before the signal\n");
        });
        test::EndHalfwaySave(child, dir, interruption, before, old, saved, unnamed);
    }
}

// The window under a signal once its save has committed, as the core's save
// is under every signal at every point (tests/core): a save that succeeded,
// and the window ending with status 0 at once, for it has nothing left to do.
TEST_F(FaultMatrix, SignalCancelsASaveBeforeItsCommitPointAndNeverAfter)
{
    const test::SavePoint &point = test::SavePointAt("rewritten");
    const std::string large = test::LargeDocument(4000);
    const std::string old = "old\r\n" + large;
    const std::string saved = OpenAndSave(large);
    ASSERT_EQ(services.errors.size(), 0u);

    SCOPED_TRACE(std::string("SIGTERM ") + point.where);
    test::TempDir dir;
    test::WriteFile(dir / "target.kml", old, 0644);
    fs::create_hard_link(dir / "target.kml", dir / "link.kml");
    const std::string target = fs::canonical(dir / "target.kml");
    const auto before = test::Snapshot(dir.Path());

    test::Child child = StartChild({}, [&] {
        InstallSaveSignalHandlers();
        setenv("ORVELLA_PAUSE_AT", point.pauseAt, 1);
        setenv("ORVELLA_PAUSE_TARGET", target.c_str(), 1);
        Run(Command::SaveDocument, dir / "target.kml");
        return std::string("the save ended by itself\n");
    });
    EXPECT_TRUE(test::WaitUntilStopped(child.pid)) << "the save never reached the point";
    test::SignalAndContinue(child.pid, SIGTERM);
    EXPECT_EQ(test::FinishChild(child), "");
    const auto after = test::Snapshot(dir.Path());
    EXPECT_EQ(after, test::WithWrittenContent(before, after, { { "target.kml", saved }, { "link.kml", saved } }));
}

} // namespace
} // namespace orvella
