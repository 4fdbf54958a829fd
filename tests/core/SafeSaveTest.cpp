#include "files/SafeSave.h"
#include "Program.h"
#include "SaveCases.h"
#include "TestFiles.h"
#include "base/CommandError.h"
#include "lines/LineList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orvella {
namespace {

namespace fs = std::filesystem;

// Differs from anything Document() produces, so finding these bytes after a failed save shows that
// the target was not touched.
const std::string kOld = "old content\r\n";

LineList Document(std::size_t lines = 2)
{
    LineList list;
    for (std::size_t i = 0; i < lines; ++i)
        list.Append("<line " + std::to_string(i) + ">");
    return list;
}

// An empty result means the save went through. Only CommandError is turned into text; any other
// exception passes on to the caller.
std::string SaveError(const LineList &list, const std::string &path)
{
    try {
        list.SaveToFile(path);
    } catch (const CommandError &e) {
        return e.what();
    }
    return "";
}

// Follows symbolic links and drops the file type bits, so the result compares directly with an
// octal constant. The path must exist.
mode_t Mode(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The core's save into every target of the table, as each user the row
// names, in a forked copy of this process that can drop to that user.
TEST(SafeSave, KeepsEverythingAboutTheTarget)
{
    const std::string &content = test::kSampleShifted;
    auto save = [&](const test::TempDir &dir, const std::string &target, const test::User &user,
                    const std::vector<gid_t> &groups) {
        return test::InChild([&] {
            if (user.uid != 0 && !test::BecomeNobody(groups))
                return std::string("cannot become nobody\n");
            try {
                SaveFileSafely(dir / target, [&](int fd) { WriteAll(fd, content.data(), content.size()); });
            } catch (const CommandError &e) {
                return std::string(e.what()) + "\n";
            }
            return std::string();
        });
    };
    for (const test::SaveCase &c : test::SaveCases())
        test::CheckSaveCase(c, content, save);
}

// Only a new file that the save flushes once it is complete may be flushed
// while it is written, and only on the thread that saves: a file rewritten
// in place is not the one flushed.
TEST(SafeSave, OnlyTheNewFileItFlushesIsFlushedOnceComplete)
{
    test::TempDir dir;
    test::WriteBytes(dir / "one link.kml", kOld);
    test::WriteBytes(dir / "two links.kml", kOld);
    ASSERT_EQ(link((dir / "two links.kml").c_str(), (dir / "second.kml").c_str()), 0);
    const struct {
        const char *target;
        bool flushed;
    } cases[] = {
        { "new.kml", true },
        { "one link.kml", true },
        { "two links.kml", false },
    };
    for (const auto &c : cases) {
        int written = -1;
        bool flushed = !c.flushed;
        bool elsewhere = true;
        SaveFileSafely(dir / c.target, [&](int fd) {
            written = fd;
            flushed = IsFlushedOnceComplete(fd);
            std::thread([&] { elsewhere = IsFlushedOnceComplete(fd); }).join();
            WriteAll(fd, "new", 3);
        });
        EXPECT_EQ(flushed, c.flushed) << c.target;
        EXPECT_FALSE(elsewhere) << c.target;
        EXPECT_FALSE(IsFlushedOnceComplete(written)) << c.target << ", once saved";
        EXPECT_EQ(test::ReadBytes(dir / c.target), "new") << c.target;
    }
}

TEST(SafeSave, NewFileGetsTheUsualPermissions)
{
    test::TempDir dir;
    // The umask belongs to the whole process: it is fixed here so that 0666 without 022 gives 0644
    // whatever the user has set, and put back before anything is checked.
    mode_t old = umask(022);
    Document().SaveToFile(dir / "new.kml");
    umask(old);
    EXPECT_EQ(Mode(dir / "new.kml"), 0644u);
}

TEST(SafeSave, TargetsThatCannotBeReplacedGiveTheCreateTextAndStayAsTheyWere)
{
    test::TempDir dir;
    test::WriteBytes(dir / "readonly.kml", kOld);
    chmod((dir / "readonly.kml").c_str(), 0444);
    mkdir((dir / "folder.kml").c_str(), 0755);

    // Three different causes: a file without write permission, a folder under the name, and a
    // parent folder that does not exist.
    for (const std::string &target : { dir / "readonly.kml", dir / "folder.kml", dir / "missing/t.kml" }) {
        std::string text = SaveError(Document(), target);
        // rfind with position 0 is a test for a prefix. The system's reason stands between prefix
        // and ending and differs by cause, so it is left uncompared.
        EXPECT_EQ(text.rfind("ファイル \"" + target + "\". ", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" を作成できません")) << text;
    }
    EXPECT_EQ(test::ReadBytes(dir / "readonly.kml"), kOld);
    EXPECT_EQ(Mode(dir / "readonly.kml"), 0444u);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string> { "folder.kml", "readonly.kml" }));
}

TEST(SafeSave, FailureWhileWritingLeavesTheTargetAndNoTemporaryFile)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    // The writer fails after 7 bytes have already gone out; those bytes must not show up in the
    // target.
    EXPECT_THROW(SaveFileSafely(dir / "t.kml",
                     [](int fd) {
                         WriteAll(fd, "partial", 7);
                         RaiseWriteError();
                     }),
        CommandError);
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" });
}

// Other code aborts a save by throwing its own exception from the writer; it
// must come out unchanged and find every file as it was, whichever way the
// save would have gone.
TEST(SafeSave, ExceptionFromTheWriterLeavesEverythingAndComesOutUnchanged)
{
    // Derived from nothing, so no handler for CommandError or std::exception can catch it on its
    // way out of the save.
    struct Abort {
        int code;
    };
    struct {
        const char *target;
        const char *how;
    } cases[] = {
        { "new.kml", "a new file" },
        { "t.kml", "a replaced file" },
        { "linked.kml", "a file with a second link, rewritten in place" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        test::TempDir dir;
        test::WriteBytes(dir / "t.kml", kOld);
        test::WriteBytes(dir / "linked.kml", kOld);
        // Gives linked.kml a link count of 2, which is what sends this case down the in-place
        // path.
        link((dir / "linked.kml").c_str(), (dir / "other.kml").c_str());
        // Taken after the setup and before the save, so the comparison also shows a new.kml that
        // should not have stayed.
        const auto before = test::Snapshot(dir.Path());
        try {
            SaveFileSafely(dir / c.target, [](int fd) {
                WriteAll(fd, "partial", 7);
                throw Abort { 42 };
            });
            ADD_FAILURE() << "no exception";
        } catch (const Abort &abort) {
            EXPECT_EQ(abort.code, 42);
        }
        EXPECT_EQ(test::Snapshot(dir.Path()), before);
    }
}

TEST(SafeSave, SocketTargetIsWrittenThrough)
{
    test::TempDir dir;
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = dir / "socket.kml";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The short document fits in the socket's buffer, so the save ends before anyone reads.
    Document().SaveToFile(path);
    int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    const std::string received = test::ReadAll(connection);
    close(connection);
    close(listener);
    EXPECT_EQ(received, "<line 0>\r\n<line 1>\r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "socket.kml" });
}

// A file-size limit makes the disk "full" part-way through the write; the
// save runs in a child so that the limit does not reach the test itself.
TEST(SafeSave, FullDiskGivesTheWriteTextAndLosesNothing)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    std::string text = test::InChild([&] {
        // The default action of SIGXFSZ would kill the child; with the signal ignored, the write
        // past the limit fails with an error the save can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 65536 bytes, while 100000 lines come to 1388890 (9 bytes a line plus the
        // digits of its number), so the write is cut off well before the end.
        rlimit limit { 64 * 1024, 64 * 1024 };
        setrlimit(RLIMIT_FSIZE, &limit);
        return SaveError(Document(100000), dir / "t.kml");
    });
    EXPECT_EQ(text, kWriteErrorText);
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), kOld);
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" });
}

// Another save of the file, as the test plays it: an exclusive lock on the
// target from an open file of its own, as a save in another program takes it.
class HeldLock {
public:
    explicit HeldLock(const std::string &path)
        : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC))
    {
        // Zeroed because an open file description lock requires l_pid to be 0; l_start and l_len
        // of 0 make the lock cover the whole file.
        struct flock lock { };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_OFD_SETLK ties the lock to this open file, so it also blocks a save in the same
        // process; a classic F_SETLK lock belongs to the process and would not. It fails at once
        // instead of waiting.
        EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0) << path;
    }
    ~HeldLock() { Release(); }
    // Closing the descriptor drops the lock. Setting fd_ to -1 keeps the destructor from closing
    // the same number a second time.
    void Release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Starts a save of the two-line document into `path` on a thread of its own,
// and tells whether it is still running a moment later (waiting for a lock).
struct SaveOnAThread {
    explicit SaveOnAThread(const std::string &path)
        : thread([this, path] {
            error = SaveError(Document(), path);
            done = true;
        })
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Tells only that the save had not finished after 300 ms; the tests take that as waiting
        // because an unblocked save of two lines ends far sooner.
        waited = !done;
    }
    // Destroying a std::thread that is still joinable ends the program, so a test that has not
    // joined is covered here.
    ~SaveOnAThread()
    {
        if (thread.joinable())
            thread.join();
    }
    // Atomic because the constructor reads it while the thread may be running; error is plain and
    // may be read only after the join.
    std::atomic<bool> done { false };
    std::string error;
    bool waited = false;
    // Must stay the last member: members are initialised in this order, and the thread uses done
    // and error as soon as it starts.
    std::thread thread;
};

TEST(SafeSave, WaitsWhileAnotherSaveHoldsTheTarget)
{
    for (bool secondLink : { false, true }) {
        SCOPED_TRACE(secondLink ? "rewritten in place" : "replaced");
        test::TempDir dir;
        test::WriteBytes(dir / "t.kml", kOld);
        if (secondLink)
            fs::create_hard_link(dir / "t.kml", dir / "link.kml");
        HeldLock other(dir / "t.kml");
        SaveOnAThread save(dir / "t.kml");
        EXPECT_TRUE(save.waited);
        EXPECT_EQ(test::ReadBytes(dir / "t.kml"), kOld);
        // The lock has to go before the join, or the join would wait for a save that is itself
        // waiting for the lock.
        other.Release();
        save.thread.join();
        EXPECT_EQ(save.error, "");
        EXPECT_EQ(test::ReadBytes(dir / "t.kml"), "<line 0>\r\n<line 1>\r\n");
        if (secondLink) {
            EXPECT_EQ(test::ReadBytes(dir / "link.kml"), "<line 0>\r\n<line 1>\r\n");
        }
    }
}

// The save waited for has replaced the file: the one that waited saves over
// the file now under the name, not into the old one, which no name leads to.
TEST(SafeSave, SaveThatWaitedGoesOnWithTheFileThatTookTheTargetsPlace)
{
    test::TempDir dir;
    test::WriteBytes(dir / "t.kml", kOld);
    test::WriteBytes(dir / "other.kml", "the other save\r\n");
    // A mode of its own marks this file, so the check at the end can tell whose permissions the
    // save carried over.
    chmod((dir / "other.kml").c_str(), 0600);
    HeldLock other(dir / "t.kml");
    SaveOnAThread save(dir / "t.kml");
    EXPECT_TRUE(save.waited);
    // The lock stays with the old file, which has now lost its name; the waiting save therefore
    // gets a lock on a file that is no longer the target.
    ASSERT_EQ(rename((dir / "other.kml").c_str(), (dir / "t.kml").c_str()), 0);
    other.Release();
    save.thread.join();
    EXPECT_EQ(save.error, "");
    EXPECT_EQ(test::ReadBytes(dir / "t.kml"), "<line 0>\r\n<line 1>\r\n");
    EXPECT_EQ(Mode(dir / "t.kml"), 0600u) << "the metadata of the file now under the name";
    EXPECT_EQ(dir.Entries(), std::vector<std::string> { "t.kml" });
}

TEST(CommandErrorText, FullStopIsAppendedByTheLastCharacter)
{
    // A text that ends in a full stop or a comma is left alone, and so is an empty one; anything
    // else, a multi-byte character or a slash included, gets a full stop.
    struct {
        std::string text, shown;
    } cases[] = {
        { "メモリが足りません", "メモリが足りません." },
        { "done", "done." },
        { "ends in a stop.", "ends in a stop." },
        { "ends in a comma,", "ends in a comma," },
        { "", "" },
        { "slash/", "slash/." },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WithFullStop(c.text), c.shown) << c.text;
}

TEST(CommandErrorText, SystemTextLosesTrailingStopsAndBlanks)
{
    // The wording depends on system and locale, so only its end is checked, and the text itself is
    // reused to build the expected message.
    std::string text = SystemErrorText(ENOENT);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(OpenErrorText("/x/a.kml", ENOENT), "ファイル \"/x/a.kml\". " + text + " は開けません");
}

} // namespace
} // namespace orvella
