// The core's save ended by a signal, in a program of its own: it replaces
// open() and fallocate() (FileCallHooks.cpp), and with PauseSave the calls
// that can stop a save at an exact point, which no other test may run under.
// Each save runs in a forked copy of this process with the save's signal
// handlers installed, as a program installs them at its start; the test
// finds it stopped at its point, never at a time, sends the signal there and
// lets it go on.
#include "FileCallHooks.h"
#include "Program.h"
#include "SaveCases.h"
#include "TestFiles.h"
#include "base/CommandError.h"
#include "files/SafeSave.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;

// A signal sent to the save is the save's own to answer, whatever the test's
// process had ignored or blocked when it was started (a background job of a
// script ignores SIGINT; nohup, SIGHUP); and SIGQUIT or SIGXCPU must not
// leave a core file anywhere.
bool AnswerEverySignal()
{
    for (int signal = 1; signal < NSIG; ++signal)
        std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    rlimit noCore { 0, 0 };
    return sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && setrlimit(RLIMIT_CORE, &noCore) == 0;
}

// Saves `content` into `target` in a forked copy, as `user`, under the save's
// signal handlers; `before` runs in the copy just before the save.
test::Child StartSave(const std::string &target, const std::string &content, const test::User &user,
    SignalsOnceSaved onceSaved, const std::function<void()> &before)
{
    return test::StartChild([&] {
        if (user.uid != 0 && !test::BecomeNobody())
            return std::string("cannot become nobody\n");
        if (!AnswerEverySignal())
            return std::string("signals not set\n");
        InstallSaveSignalHandlers(onceSaved);
        before();
        try {
            SaveFileSafely(target, [&](int fd) { WriteAll(fd, content.data(), content.size()); });
        } catch (const CommandError &e) {
            return std::string(e.what()) + "\n";
        }
        return std::string("the save ended by itself\n");
    });
}

// A save of a large file ended by a signal in its middle. A signal the
// program answers leaves nothing beside the target, not even a named
// temporary file; SIGKILL leaves the target whole (or, in place, a backup
// beside it that holds the old content whole).
TEST(SaveInterruption, SaveEndedBySignalLeavesTheTargetWhole)
{
    const std::string large = test::LargeDocument(140000); // 4 MB
    const std::string old = "old\r\n" + large;
    const std::string saved = "new\r\n" + large;
    for (const test::Interruption &interruption : test::kInterruptions) {
        for (const test::User &user : { test::kRoot, test::kNobodyUser }) {
            SCOPED_TRACE(std::string(interruption.when) + ", as " + user.name);
            test::TempDir dir;
            const bool unnamed = test::PrepareInterruptedSave(dir, interruption, old, user);
            const auto before = test::Snapshot(dir.Path());

            test::Child child = StartSave(dir / "target.kml", saved, user, SignalsOnceSaved::EndTheProgram, [&] {
                // At the lowest priority the save cannot crowd out the test
                // that looks at it halfway on a busy machine.
                errno = 0;
                if (nice(19) == -1 && errno != 0)
                    _exit(3);
                test::noUnnamedFiles = interruption.namedTemporaryFile;
                test::stopAtNewFile = !interruption.inPlace;
                test::stopAtRewrite = interruption.inPlace;
            });
            test::EndHalfwaySave(child, dir, interruption, before, old, saved, unnamed);
        }
    }
}

// Each signal a program may catch, aimed at each point of a save: before
// the commit point it cancels the save, which puts the old content back and
// ends the program as the signal asks; after it the save has succeeded, and
// the program either ends at once with status 0 (the window) or runs on to
// its end (the command line). Either way nothing is left beside the target.
TEST(SaveInterruption, SignalCancelsASaveBeforeItsCommitPointAndNeverAfter)
{
    const std::string large = test::LargeDocument(4000);
    const std::string old = "old\r\n" + large;
    const std::string saved = "new\r\n" + large;
    const struct {
        const char *program;
        SignalsOnceSaved onceSaved;
        const char *committedReport; // what the copy reports when the signal came after the commit point
    } programs[] = {
        { "a program that ends once saved", SignalsOnceSaved::EndTheProgram, "" },
        { "a program that runs to its end", SignalsOnceSaved::WaitForTheRunsEnd, "the save ended by itself\n" },
    };
    for (const auto &program : programs) {
        for (const test::NamedSignal &s : test::kCatchableSignals) {
            for (const test::SavePoint &point : test::kSavePoints) {
                SCOPED_TRACE(std::string(program.program) + ", " + s.name + " " + point.where);
                test::TempDir dir;
                test::WriteFile(dir / "target.kml", old, 0644);
                if (point.inPlace)
                    fs::create_hard_link(dir / "target.kml", dir / "link.kml");
                const std::string target = fs::canonical(dir / "target.kml");
                const auto before = test::Snapshot(dir.Path());

                test::Child child = StartSave(target, saved, test::kRoot, program.onceSaved, [&] {
                    setenv("ORVELLA_PAUSE_AT", point.pauseAt, 1);
                    setenv("ORVELLA_PAUSE_TARGET", target.c_str(), 1);
                });
                EXPECT_TRUE(test::WaitUntilStopped(child.pid)) << "the save never reached the point";
                test::SignalAndContinue(child.pid, s.signal);
                EXPECT_EQ(test::FinishChild(child),
                    point.committed ? program.committedReport : "ended by signal " + std::to_string(s.signal) + "\n");
                const auto after = test::Snapshot(dir.Path());
                if (point.committed) {
                    std::map<std::string, std::string> written { { "target.kml", saved } };
                    if (point.inPlace)
                        written["link.kml"] = saved;
                    // A replaced target is a new file with the old one's metadata.
                    EXPECT_EQ(after, test::WithWrittenContent(before, after, written));
                } else {
                    EXPECT_EQ(after, before);
                }
            }
        }
    }
}

} // namespace
} // namespace orvella
