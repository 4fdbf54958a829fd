// The window's commands under the faults a file or the machine can throw at
// them that the other window tests do not reach: an input that may not be
// read or that vanishes after the existence test, a target the user may not
// replace or whose folder is missing or closed, a full disk, an exhausted
// address space. For each one the error box must show the one right text,
// every file in the folder must be as it was (no temporary file either), and
// the same window must then open and save a document normally.
//
// Each row runs in a forked copy of this process, so that it can drop to the
// user "nobody" (the super-user reads and writes everything, and CI runs as
// root) or lower a resource limit without touching the other tests. The copy
// only runs the window's commands against the fake services, which paint
// nothing, and reports what it saw through a pipe.
#include "CommandError.h"
#include "FakeFormServices.h"
#include "TestFiles.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <cstdarg>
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The file that vanishes the moment anything opens it, as if another program
// removed it between the window's existence test and its read; null while no
// row asks for that. Only a forked row sets it.
const char *vanishingFile = nullptr;

} // namespace

// Every open() of the core in this test program passes through here, so that
// a row can take a file away at exactly the moment the window opens it.
extern "C" int open(const char *path, int flags, ...)
{
    int mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    if (vanishingFile && std::strcmp(path, vanishingFile) == 0)
        unlink(path);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace orvella {
namespace {

namespace fs = std::filesystem;

const std::string &kDocument = test::kSampleDocument;
const std::string &kShifted = test::kSampleShifted;

enum class Command { OpenDocument, SaveDocument, OpenSettings, SaveSettings };
enum class Text { Open, Create, Write, OutOfMemory };

struct Conditions {
    bool unprivileged = false;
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
    }
    return {};
}

// Every entry under `root` with its kind, permission bits and content.
std::map<std::string, std::string> Snapshot(const std::string &root)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISDIR(st.st_mode))
            state += "folder";
        else if (access(entry.path().c_str(), R_OK) == 0)
            state += test::ReadBytes(entry.path().string());
        else
            state += "unreadable, " + std::to_string(st.st_size) + " bytes";
        entries[fs::relative(entry.path(), root).string()] = state;
    }
    return entries;
}

void WriteFile(const std::string &path, const std::string &bytes, mode_t mode)
{
    test::WriteBytes(path, bytes);
    chmod(path.c_str(), mode);
}

std::string LargeDocument(std::size_t tuples)
{
    std::string document = "<coordinates>\r\n";
    for (std::size_t i = 0; i < tuples; ++i)
        document += "139.7000000,35.6000000,12.5\r\n";
    return document + "</coordinates>\r\n";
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

bool DropPrivileges()
{
    if (geteuid() != 0)
        return true; // an ordinary user has no rights to drop
    return setgroups(0, nullptr) == 0 && setresgid(test::kNobody, test::kNobody, test::kNobody) == 0
        && setresuid(test::kNobody, test::kNobody, test::kNobody) == 0;
}

// Runs `act` in a forked copy of this process as the user of `conditions`
// and returns what it reported, or how the copy ended when it did not end normally.
std::string InChild(const Conditions &conditions, const std::function<std::string()> &act)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // A write past the file-size limit must fail with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        std::string report = (!conditions.unprivileged || DropPrivileges()) ? act() : "cannot become nobody\n";
        for (std::size_t done = 0; done < report.size();) {
            ssize_t n = write(pipeFds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "ended with status " + std::to_string(status) + "\n";
    return report;
}

class FaultMatrix : public testing::Test {
protected:
    void Run(Command command, const std::string &name)
    {
        services.answers = { name };
        switch (command) {
        case Command::OpenDocument:
            window.ui.ButtonLoad->click();
            break;
        case Command::SaveDocument:
            window.ui.ButtonSave->click();
            break;
        case Command::OpenSettings:
            window.ui.N2->trigger();
            break;
        case Command::SaveSettings:
            window.ui.N3->trigger();
            break;
        }
        services.answers.clear();
    }

    // What the window showed and holds, as the child reports it.
    std::string State()
    {
        std::string state;
        for (const FakeFormServices::Error &error : services.errors)
            state += "error: " + error.text.toStdString() + (error.busyCursor ? " (busy cursor)" : "") + "\n";
        state += "document lines: " + std::to_string(window.SrcLines->Count()) + "\n";
        state += "shifts: " + std::to_string(window.LatitudeShift()) + " " + std::to_string(window.LongitudeShift())
            + "\n";
        return state;
    }

    FakeFormServices services;
    TFormMain window { services };
};

TEST_F(FaultMatrix, EveryFaultShowsOneErrorAndLosesNothing)
{
    const auto nothing = [](const test::TempDir &) {};
    const Conditions asNobody { .unprivileged = true };
    const Fault faults[] = {
        { "document unreadable", [](const test::TempDir &dir) { WriteFile(dir / "secret.kml", kDocument, 0); },
            "in.kml", Command::OpenDocument, "secret.kml", Text::Open, EACCES, asNobody },
        { "document vanished after the existence test",
            [](const test::TempDir &dir) { WriteFile(dir / "gone.kml", kDocument, 0644); }, "in.kml",
            Command::OpenDocument, "gone.kml", Text::Open, ENOENT, {}, true },
        { "settings file unreadable", [](const test::TempDir &dir) { WriteFile(dir / "secret.ini", "1\r\n2\r\n", 0); },
            "in.kml", Command::OpenSettings, "secret.ini", Text::Open, EACCES, asNobody },
        { "settings file vanished after the existence test",
            [](const test::TempDir &dir) { WriteFile(dir / "gone.ini", "1\r\n2\r\n", 0644); }, "in.kml",
            Command::OpenSettings, "gone.ini", Text::Open, ENOENT, {}, true },
        { "document target read-only", [](const test::TempDir &dir) { WriteFile(dir / "ro.kml", "old\r\n", 0444); },
            "in.kml", Command::SaveDocument, "ro.kml", Text::Create, EACCES, asNobody },
        { "settings target is a folder", [](const test::TempDir &dir) { fs::create_directory(dir / "folder.ini"); },
            "in.kml", Command::SaveSettings, "folder.ini", Text::Create, EISDIR },
        { "document target's folder missing", nothing, "in.kml", Command::SaveDocument, "nowhere/out.kml", Text::Create,
            ENOENT },
        { "settings target's folder missing", nothing, "in.kml", Command::SaveSettings, "nowhere/shift.ini",
            Text::Create, ENOENT },
        { "document target's folder not writable", nothing, "in.kml", Command::SaveDocument, "closed/new.kml",
            Text::Create, EACCES, asNobody },
        { "settings target's folder not writable", nothing, "in.kml", Command::SaveSettings, "closed/shift.ini",
            Text::Create, EACCES, asNobody },
        { "disk full part-way through a document",
            [](const test::TempDir &dir) { WriteFile(dir / "large.kml", LargeDocument(20000), 0644); }, "large.kml",
            Command::SaveDocument, "out.kml", Text::Write, 0, { .fileSizeLimit = 64 * 1024 } },
        { "disk full part-way through a settings file", nothing, "in.kml", Command::SaveSettings, "shift.ini",
            Text::Write, 0, { .fileSizeLimit = 4 } },
        // 16 million empty lines need far more index than the limit leaves.
        { "memory exhausted while a document is read",
            [](const test::TempDir &dir) { WriteFile(dir / "many-lines.kml", std::string(16 << 20, '\n'), 0644); },
            "in.kml", Command::OpenDocument, "many-lines.kml", Text::OutOfMemory, 0,
            { .addressSpaceHeadroom = 64 << 20 } },
    };

    int rows = 0;
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.fault);
        // ASan keeps its shadow memory in the address space and reports an
        // exhausted allocator itself instead of throwing std::bad_alloc.
        if (test::kAddressSanitizer && f.conditions.addressSpaceHeadroom != 0)
            continue;
        test::TempDir dir;
        test::TempDir elsewhere; // where the window saves once the fault is over
        for (const test::TempDir *folder : { &dir, &elsewhere })
            chmod(folder->Path().c_str(), 0777); // the unprivileged user works here too
        WriteFile(dir / "in.kml", kDocument, 0644);
        WriteFile(dir / "out.kml", "old\r\n", 0666);
        WriteFile(dir / "shift.ini", "7\r\n8\r\n", 0666);
        fs::create_directory(dir / "closed");
        f.prepare(dir);
        chmod((dir / "closed").c_str(), 0555);
        auto before = Snapshot(dir.Path());
        if (f.vanishes)
            before.erase(f.name);

        services.errors.clear();
        services.answers = { dir / f.document };
        window.ui.ButtonLoad->click();
        window.SetLatitudeShift(1234);
        window.SetLongitudeShift(-567);
        ASSERT_EQ(services.errors.size(), 0u);
        const std::string path = dir / f.name;
        const bool opens = f.command == Command::OpenDocument;
        const std::string expected = "error: " + ExpectedText(f, path) + "\n"
            + "document lines: " + std::to_string(opens ? 0 : window.SrcLines->Count()) + "\n" + "shifts: 1234 -567\n"
            + "recovery errors: 0\n";

        std::string report = InChild(f.conditions, [&] {
            vanishingFile = f.vanishes ? path.c_str() : nullptr;
            if (!ApplyLimits(f.conditions))
                return std::string("limits not set\n");
            Run(f.command, path);
            LiftLimits();
            vanishingFile = nullptr;
            std::string state = State();

            const std::size_t errors = services.errors.size();
            window.SetLatitudeShift(10);
            window.SetLongitudeShift(-10);
            Run(Command::OpenDocument, dir / "in.kml");
            Run(Command::SaveDocument, elsewhere / "after.kml");
            return state + "recovery errors: " + std::to_string(services.errors.size() - errors) + "\n";
        });

        EXPECT_EQ(report, expected);
        EXPECT_EQ(Snapshot(dir.Path()), before);
        EXPECT_EQ(test::ReadBytes(elsewhere / "after.kml"), kShifted);
        ++rows;
    }
    RecordProperty("rows", rows);
}

} // namespace
} // namespace orvella
