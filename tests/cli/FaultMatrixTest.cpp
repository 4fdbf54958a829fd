// orvella-shift under every fault a file or the machine can throw at it: a
// missing, unreadable or vanished input, a target it may not replace, a full
// disk, an exhausted address space. For each one the program must print the
// one right message, exit 1, leave every file in its folder as it was (no
// temporary file either) and work normally on the next run.
//
// The permission rows run as the user "nobody": the super-user reads and
// writes everything, and CI runs as root.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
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

struct Conditions {
    bool unprivileged = false;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    std::string standardOutput = {}; // a file to write standard output to instead of capturing it
};

struct Outcome {
    int status;
    std::string out, err;
};

std::string ReadAndClose(FILE *file)
{
    std::string bytes;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// Runs orvella-shift in `dir` with the C locale, so that every message, the
// system's reason in it too, is in English.
Outcome RunShift(const std::string &dir, const std::vector<std::string> &args, const Conditions &conditions)
{
    std::vector<std::string> argStrings { ORVELLA_SHIFT };
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    char locale[] = "LC_ALL=C";
    char *envp[] = { locale, nullptr };

    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        int outFd = conditions.standardOutput.empty() ? fileno(out) : open(conditions.standardOutput.c_str(), O_WRONLY);
        int inFd = open("/dev/null", O_RDONLY);
        if (outFd < 0 || inFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(fileno(err), 2) < 0
            || chdir(dir.c_str()) != 0)
            _exit(125);
        if (conditions.unprivileged && geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setgid(test::kNobody) != 0 || setuid(test::kNobody) != 0))
            _exit(125);
        rlimit fileSize { conditions.fileSizeLimit, conditions.fileSizeLimit };
        rlimit addressSpace { conditions.addressSpaceLimit, conditions.addressSpaceLimit };
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || setrlimit(RLIMIT_AS, &addressSpace) != 0)
            _exit(125);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return { status, ReadAndClose(out), ReadAndClose(err) };
}

// Every entry under `root` with its kind, permission bits and content, so that
// any file created, removed, changed or re-moded shows as a difference.
std::map<std::string, std::string> Snapshot(const std::string &root)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        struct stat st;
        lstat(entry.path().c_str(), &st);
        std::string state = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode))
            state += "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(st.st_mode))
            state += "folder";
        else if (access(entry.path().c_str(), R_OK) == 0)
            state += test::ReadBytes(entry.path().string());
        else
            state += "unreadable, " + std::to_string(st.st_size) + " bytes";
        entries[name] = state;
    }
    return entries;
}

void WriteFile(const test::TempDir &dir, const std::string &name, const std::string &bytes, mode_t mode)
{
    test::WriteBytes(dir / name, bytes);
    chmod((dir / name).c_str(), mode);
}

std::string LargeDocument(std::size_t tuples)
{
    std::string document = "<coordinates>\r\n";
    for (std::size_t i = 0; i < tuples; ++i)
        document += "139.7000000,35.6000000,12.5\r\n";
    return document + "</coordinates>\r\n";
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
    const Conditions asNobody { .unprivileged = true };
    const Fault faults[] = {
        { "input missing", nothing, { "-o", "out.kml", "missing.kml" },
            "orvella-shift: cannot open file \"missing.kml\": No such file or directory\n", {} },
        { "input is a folder", nothing, { "-o", "out.kml", "folder" },
            "orvella-shift: cannot open file \"folder\": Is a directory\n", {} },
        { "input unreadable", [](const test::TempDir &dir) { WriteFile(dir, "secret.kml", kDocument, 0); },
            { "-o", "out.kml", "secret.kml" }, "orvella-shift: cannot open file \"secret.kml\": Permission denied\n",
            asNobody },
        { "input vanished after it was listed",
            [](const test::TempDir &dir) { fs::create_symlink("gone.kml", dir / "link.kml"); },
            { "-o", "out.kml", "link.kml" },
            "orvella-shift: cannot open file \"link.kml\": No such file or directory\n", {} },
        { "input fails while being read", nothing, { "-o", "out.kml", "/proc/self/mem" },
            "orvella-shift: cannot open file \"/proc/self/mem\": Input/output error\n", {} },
        { "settings file unreadable", [](const test::TempDir &dir) { WriteFile(dir, "shift.ini", "1\r\n2\r\n", 0); },
            { "--settings", "shift.ini", "-o", "out.kml", "in.kml" },
            "orvella-shift: cannot open file \"shift.ini\": Permission denied\n", asNobody },
        { "target read-only, even to the super-user",
            [](const test::TempDir &dir) { WriteFile(dir, "ro.kml", "old\r\n", 0444); }, { "-o", "ro.kml", "in.kml" },
            "orvella-shift: cannot create file \"ro.kml\": Permission denied\n", {} },
        { "target read-only", [](const test::TempDir &dir) { WriteFile(dir, "ro.kml", "old\r\n", 0444); },
            { "-o", "ro.kml", "in.kml" }, "orvella-shift: cannot create file \"ro.kml\": Permission denied\n",
            asNobody },
        { "target is a folder", nothing, { "-o", "folder", "in.kml" },
            "orvella-shift: cannot create file \"folder\": Is a directory\n", {} },
        { "target's folder missing", nothing, { "-o", "nowhere/out.kml", "in.kml" },
            "orvella-shift: cannot create file \"nowhere/out.kml\": No such file or directory\n", {} },
        { "target's folder not writable", [](const test::TempDir &dir) { chmod((dir / "folder").c_str(), 0555); },
            { "-o", "folder/new.kml", "in.kml" },
            "orvella-shift: cannot create file \"folder/new.kml\": Permission denied\n", asNobody },
        { "writable target in a folder that is not",
            [](const test::TempDir &dir) {
                WriteFile(dir, "folder/out.kml", "old\r\n", 0666);
                chmod((dir / "folder").c_str(), 0555);
            },
            { "-o", "folder/out.kml", "in.kml" },
            "orvella-shift: cannot create file \"folder/out.kml\": Permission denied\n", asNobody },
        { "disk full part-way through the write",
            [](const test::TempDir &dir) { WriteFile(dir, "large.kml", LargeDocument(20000), 0644); },
            { "-o", "out.kml", "large.kml" }, "orvella-shift: write error\n", { .fileSizeLimit = 64 * 1024 } },
        { "standard output full", nothing, { "in.kml" }, "orvella-shift: write error\n",
            { .standardOutput = "/dev/full" } },
        { "standard output full for the help", nothing, { "--help" }, "orvella-shift: write error\n",
            { .standardOutput = "/dev/full" } },
        { "standard output full for the version", nothing, { "-V" }, "orvella-shift: write error\n",
            { .standardOutput = "/dev/full" } },
        // 16 million empty lines need more index than the limit leaves.
        { "memory exhausted",
            [](const test::TempDir &dir) { WriteFile(dir, "many-lines.kml", std::string(16 << 20, '\n'), 0644); },
            { "-o", "out.kml", "many-lines.kml" }, "orvella-shift: memory exhausted\n",
            { .addressSpaceLimit = 96 << 20 } },
    };

    for (const Fault &f : faults) {
        SCOPED_TRACE(f.fault);
        // ASan keeps its shadow memory in the address space and reports an
        // exhausted allocator itself instead of throwing std::bad_alloc.
        if (test::kAddressSanitizer && f.conditions.addressSpaceLimit != RLIM_INFINITY)
            continue;
        test::TempDir dir;
        chmod(dir.Path().c_str(), 0777); // the unprivileged user works here too
        WriteFile(dir, "in.kml", kDocument, 0644);
        WriteFile(dir, "out.kml", "old\r\n", 0666);
        mkdir((dir / "folder").c_str(), 0755);
        f.prepare(dir);
        const auto before = Snapshot(dir.Path());

        Outcome failed = RunShift(dir.Path(), f.args, f.conditions);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err, f.message);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(Snapshot(dir.Path()), before);

        Conditions normal { .unprivileged = f.conditions.unprivileged };
        Outcome next = RunShift(dir.Path(), { "--north", "10", "--east", "-10", "-o", "after.kml", "in.kml" }, normal);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(test::ReadBytes(dir / "after.kml"), kShifted);
    }
}

} // namespace
} // namespace orvella
