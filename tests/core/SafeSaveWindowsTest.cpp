// The save and the file services on Windows, through the W functions
// themselves: what a replace keeps, what is refused, what is rewritten in
// place, and names longer than MAX_PATH. Run under wine here; a case that
// depends on something wine does not model says so and is skipped there.
#include "base/CommandError.h"
#include "files/FileReading.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "platform/Files.h"
#include "platform/WindowsNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <windows.h>

namespace orvella {
namespace {

const std::string kOld = "old content\r\n";
// Longer than kOld, 38 bytes against 13, so a rewrite in place has to grow the file.
const std::string kNew = "new content, longer than the old one\r\n";

// A private folder in the user's temporary folder, removed with what it holds.
class Folder {
public:
    // The path is kept in UTF-8 and goes through SystemName at each system call. GetTempPathW ends
    // its result with a backslash, so the new name can follow directly. EXPECT is used because
    // ASSERT returns from the function, which a constructor does not allow.
    Folder()
    {
        wchar_t temporary[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temporary);
        path_ = Utf8(UnusedName(temporary, L"orvella-test-"));
        EXPECT_TRUE(CreateDirectoryW(SystemName(path_).c_str(), nullptr));
    }
    ~Folder() { Remove(path_); }
    // A copy would remove the folder a second time, and while the original still uses it.
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    const std::string &Path() const { return path_; }
    // Joins by text alone, so a name such as "t.kml:note" also reaches a stream of a file.
    std::string operator/(const std::string &name) const { return path_ + "\\" + name; }
    // Names come in the order the file system delivers them, and the tests compare whole lists in
    // that order. A folder that cannot be searched gives an empty list.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(SystemName(path_ + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do {
            std::string name = Utf8(found.cFileName);
            if (name != "." && name != "..")
                names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

private:
    // Works depth first, because RemoveDirectoryW takes only an empty folder.
    static void Remove(const std::string &path)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(SystemName(path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = Utf8(found.cFileName);
                // Without this the recursion would enter the same folder again through "." and
                // climb out of it through "..".
                if (name == "." || name == "..")
                    continue;
                std::wstring entry = SystemName(path + "\\" + name);
                // DeleteFileW refuses a file with the read-only attribute, and the test of a
                // read-only target leaves one behind.
                SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(path + "\\" + name);
                else
                    DeleteFileW(entry.c_str());
            } while (FindNextFileW(search, &found));
            // The search handle keeps the folder open, so it is closed before the folder is
            // removed.
            FindClose(search);
        }
        RemoveDirectoryW(SystemName(path).c_str());
    }

    std::string path_;
};

// CREATE_ALWAYS empties a file that exists, and empty bytes just create the file, which is how the
// child cases make their signs. A failed ASSERT leaves only this function, not the test that
// called it.
void WriteBytes(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileW(SystemName(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    CloseHandle(file);
}

// A file that cannot be opened yields a text with the system's reason in place of its bytes, so
// the failed comparison in the test prints why.
std::string ReadBytes(const std::string &path)
{
    HANDLE file = CreateFileW(
        SystemName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(cannot be opened: " + SystemErrorText(static_cast<int>(GetLastError())) + ")";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile still succeeds but reports 0 bytes, hence both conditions.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void Save(const std::string &path, const std::string &bytes)
{
    SaveFileSafely(path, [&](int fd) { WriteAll(fd, bytes.data(), bytes.size()); });
}

// An empty result means the save succeeded; exceptions other than CommandError are not caught.
std::string SaveError(const std::string &path, const std::string &bytes)
{
    try {
        Save(path, bytes);
    } catch (const CommandError &error) {
        return error.what();
    }
    return "";
}

// Access 0 is enough to query metadata and, with everything shared, does not get in the way of
// other handles. The two halves of the file index identify the file on its volume: equal before
// and after means rewritten in place, different means replaced. The link count comes from here
// too.
BY_HANDLE_FILE_INFORMATION Information(const std::string &path)
{
    BY_HANDLE_FILE_INFORMATION info {};
    HANDLE file = CreateFileW(SystemName(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return info;
}

TEST(SafeSaveWindows, CreatesANewFileWholeAndLeavesNothingElse)
{
    Folder folder;
    Save(folder / "new.kml", kNew);
    EXPECT_EQ(ReadBytes(folder / "new.kml"), kNew);
    EXPECT_EQ(folder.Entries(), std::vector<std::string> { "new.kml" });
}

// The new file, which the save flushes once it is complete, whether it
// creates or replaces the target, and nothing else may be flushed while it
// is written.
TEST(SafeSaveWindows, OnlyTheNewFileItFlushesIsFlushedOnceComplete)
{
    Folder folder;
    for (const char *what : { "created", "replaced" }) {
        int written = -1;
        bool flushed = false;
        SaveFileSafely(folder / "t.kml", [&](int fd) {
            written = fd;
            flushed = IsFlushedOnceComplete(fd);
            WriteAll(fd, kNew.data(), kNew.size());
        });
        EXPECT_TRUE(flushed) << what;
        EXPECT_FALSE(IsFlushedOnceComplete(written)) << what << ", once saved";
        EXPECT_EQ(ReadBytes(folder / "t.kml"), kNew) << what;
    }
}

TEST(SafeSaveWindows, ReplaceKeepsTheHiddenAttribute)
{
    Folder folder;
    WriteBytes(folder / "t.kml", kOld);
    ASSERT_TRUE(SetFileAttributesW(SystemName(folder / "t.kml").c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Read before the save, since afterwards the name may lead to another file.
    BY_HANDLE_FILE_INFORMATION before = Information(folder / "t.kml");
    Save(folder / "t.kml", kNew);
    BY_HANDLE_FILE_INFORMATION after = Information(folder / "t.kml");
    EXPECT_EQ(ReadBytes(folder / "t.kml"), kNew);
    // Replaced, not rewritten in place: the name now leads to the new file.
    EXPECT_NE(after.nFileIndexLow, before.nFileIndexLow);
    EXPECT_TRUE(GetFileAttributesW(SystemName(folder / "t.kml").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(folder.Entries(), std::vector<std::string> { "t.kml" });
}

TEST(SafeSaveWindows, ReplaceKeepsAnAlternateDataStream)
{
    Folder folder;
    WriteBytes(folder / "t.kml", kOld);
    // A name followed by a colon addresses an alternate data stream of t.kml. A stream is no entry
    // of the folder, so a second entry in the next check means that streams are not supported.
    WriteBytes(folder / "t.kml:note", "kept");
    if (folder.Entries().size() > 1)
        GTEST_SKIP() << "this file system has no alternate data streams (wine makes \"t.kml:note\" a file of its own)";
    Save(folder / "t.kml", kNew);
    EXPECT_EQ(ReadBytes(folder / "t.kml"), kNew);
    EXPECT_EQ(ReadBytes(folder / "t.kml:note"), "kept");
}

TEST(SafeSaveWindows, ReadOnlyFileIsRefusedAndKept)
{
    Folder folder;
    WriteBytes(folder / "t.kml", kOld);
    ASSERT_TRUE(SetFileAttributesW(SystemName(folder / "t.kml").c_str(), FILE_ATTRIBUTE_READONLY));
    // The expected text is built with the same system error code instead of being written out,
    // which keeps the test independent of the language of Windows.
    EXPECT_EQ(SaveError(folder / "t.kml", kNew), CreateErrorText(folder / "t.kml", ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadBytes(folder / "t.kml"), kOld);
    EXPECT_EQ(folder.Entries(), std::vector<std::string> { "t.kml" });
}

TEST(SafeSaveWindows, FileWithASecondHardLinkIsRewrittenInPlace)
{
    Folder folder;
    WriteBytes(folder / "t.kml", kOld);
    // Two names now lead to one file; replacing t.kml would leave link.kml with the old content.
    ASSERT_TRUE(
        CreateHardLinkW(SystemName(folder / "link.kml").c_str(), SystemName(folder / "t.kml").c_str(), nullptr));
    BY_HANDLE_FILE_INFORMATION before = Information(folder / "t.kml");
    Save(folder / "t.kml", kNew);
    BY_HANDLE_FILE_INFORMATION after = Information(folder / "t.kml");
    EXPECT_EQ(ReadBytes(folder / "t.kml"), kNew);
    EXPECT_EQ(ReadBytes(folder / "link.kml"), kNew);
    EXPECT_EQ(after.nNumberOfLinks, 2u);
    // Both halves of the index are needed to say that it is the same file.
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
    EXPECT_EQ(after.nFileIndexHigh, before.nFileIndexHigh);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string> { "link.kml", "t.kml" }));
}

TEST(SafeSaveWindows, NamesLongerThanMaxPathAreCreatedAndReplaced)
{
    Folder folder;
    std::string path = folder.Path();
    const std::string part(60, 'd');
    // Each round adds 61 characters, until the folder path reaches at least 280 against a MAX_PATH
    // of 260. Folders are made one at a time because CreateDirectoryW creates only the last level,
    // and each part of 60 stays below the limit for a single name.
    while (path.size() < MAX_PATH + 20) {
        path += "\\" + part;
        ASSERT_TRUE(CreateDirectoryW(SystemName(path).c_str(), nullptr)) << path;
    }
    const std::string target = path + "\\" + "長い名前.kml";
    ASSERT_GT(target.size(), std::size_t { MAX_PATH });
    // The first save takes the path for a new file, the second the path for an existing one; each
    // has to cope with the long name by itself.
    Save(target, kOld);
    EXPECT_EQ(ReadBytes(target), kOld);
    Save(target, kNew);
    EXPECT_EQ(ReadBytes(target), kNew);
    // Reads through the program's own reader as well, so long names are covered in both
    // directions.
    FileBytes read = ReadFileContents(target, FileKinds::RegularOnly);
    EXPECT_EQ(std::string_view(read), kNew);
}

// This test program, started again to run the child case `filter` with
// the environment variable `variable` set to `value`; it says it is ready
// by creating the file `ready`, which is waited for (20 seconds at most).
PROCESS_INFORMATION StartChild(
    const wchar_t *filter, const wchar_t *variable, const std::string &value, DWORD flags, const std::string &ready)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // Quoted because the path of the program may contain blanks.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --gtest_filter=" + filter;
    // The child inherits this process's environment, as no block of its own is passed. The
    // variable is removed right after the start so that a child case run later in this process
    // skips itself.
    SetEnvironmentVariableW(variable, Utf16(value).c_str());
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    BOOL started = CreateProcessW(
        program, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(variable, nullptr);
    EXPECT_TRUE(started);
    // 200 rounds of 100 ms. When the time runs out the child is returned all the same; the caller
    // then has to end it.
    for (int wait = 0;
         started && wait < 200 && GetFileAttributesW(SystemName(ready).c_str()) == INVALID_FILE_ATTRIBUTES; ++wait)
        Sleep(100);
    return child;
}

// TerminateProcess returns before the process is gone; the wait makes sure its open files are
// released before the test looks at them. Both handles belong to the caller of StartChild and are
// closed here.
void EndChild(PROCESS_INFORMATION &child)
{
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

// Holds the file named in ORVELLA_HELD_FILE open, as another program may,
// until it is ended: without sharing it, or sharing reading and writing
// but not deletion when ORVELLA_HELD_SHARING is "read-write".
TEST(SafeSaveWindowsChild, HoldsAFileOpen)
{
    const char *held = std::getenv("ORVELLA_HELD_FILE");
    if (!held)
        GTEST_SKIP() << "run by FileAnotherProgramHoldsOpenFailsWithTheSystemsReason";
    const char *sharing = std::getenv("ORVELLA_HELD_SHARING");
    DWORD share = sharing && std::string(sharing) == "read-write" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    HANDLE file = CreateFileW(SystemName(held).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WriteBytes(std::string(held) + ".held", "");
    Sleep(INFINITE);
}

TEST(SafeSaveWindows, FileAnotherProgramHoldsOpenFailsWithTheSystemsReason)
{
    Folder folder;
    const std::string target = folder / "t.kml";
    WriteBytes(target, kOld);
    PROCESS_INFORMATION child
        = StartChild(L"SafeSaveWindowsChild.HoldsAFileOpen", L"ORVELLA_HELD_FILE", target, 0, target + ".held");
    std::string error = SaveError(target, kNew);
    // Ended before the checks, because ReadBytes could not open the target while the child holds
    // it.
    EndChild(child);
    EXPECT_EQ(error, CreateErrorText(target, ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadBytes(target), kOld);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string> { "t.kml", "t.kml.held" }));
    Save(target, kNew); // and once it is let go, the save goes through
    EXPECT_EQ(ReadBytes(target), kNew);
}

// An editor that keeps the document open sharing reading and writing, but
// not deletion, stops a replace: the save rewrites the file in place, and
// nothing else stays in the folder (wine's ReplaceFileW leaves an empty
// "rfXXXX.tmp" when it is tried there).
TEST(SafeSaveWindows, FileSharedWithoutDeletionIsRewrittenInPlaceLeavingNothingElse)
{
    Folder folder;
    const std::string target = folder / "t.kml";
    WriteBytes(target, kOld);
    BY_HANDLE_FILE_INFORMATION before = Information(target);
    SetEnvironmentVariableW(L"ORVELLA_HELD_SHARING", L"read-write");
    PROCESS_INFORMATION child
        = StartChild(L"SafeSaveWindowsChild.HoldsAFileOpen", L"ORVELLA_HELD_FILE", target, 0, target + ".held");
    SetEnvironmentVariableW(L"ORVELLA_HELD_SHARING", nullptr);
    std::string error = SaveError(target, kNew);
    std::vector<std::string> entries = folder.Entries();
    EndChild(child);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadBytes(target), kNew);
    BY_HANDLE_FILE_INFORMATION after = Information(target);
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
    EXPECT_EQ(after.nFileIndexHigh, before.nFileIndexHigh);
    EXPECT_EQ(entries, (std::vector<std::string> { "t.kml", "t.kml.held" }));
}

constexpr DWORD kKilledSaveSize = 64 * 64 * 1024;

// Saves the file named in ORVELLA_KILLED_SAVE over and over, a large
// content of one letter after another, until it is ended.
TEST(SafeSaveWindowsChild, SavesUntilKilled)
{
    const char *target = std::getenv("ORVELLA_KILLED_SAVE");
    if (!target)
        GTEST_SKIP() << "run by KilledSaveLeavesTheTargetWholeAndNothingAfterTheNextSave";
    WriteBytes(std::string(target) + ".started", "");
    for (char letter = 'a';; letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
        const std::string piece(64 * 1024, letter);
        SaveFileSafely(target, [&](int fd) {
            for (int i = 0; i < 64; ++i)
                WriteAll(fd, piece.data(), piece.size());
        });
    }
}

TEST(SafeSaveWindows, KilledSaveLeavesTheTargetWholeAndNothingAfterTheNextSave)
{
    std::mt19937 random(std::random_device {}());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Folder folder;
        const std::string target = folder / "t.kml";
        WriteBytes(target, kOld);
        PROCESS_INFORMATION child = StartChild(
            L"SafeSaveWindowsChild.SavesUntilKilled", L"ORVELLA_KILLED_SAVE", target, 0, target + ".started");
        ASSERT_TRUE(DeleteFileW(SystemName(target + ".started").c_str()));
        // The moment: while the n-th save of the child writes its temporary
        // file (it has bytes, not all of them yet), after a few more looks.
        const int saves = std::uniform_int_distribution(1, 4)(random);
        const int looks = std::uniform_int_distribution(0, 3)(random);
        std::vector<std::string> seen;
        for (int look = 0; look < 200000 && static_cast<int>(seen.size()) < saves; ++look) {
            for (const std::string &name : folder.Entries()) {
                // Its size, without opening it: an open would change how the child's save goes.
                WIN32_FILE_ATTRIBUTE_DATA data {};
                if (name.starts_with(".orvella-") && std::find(seen.begin(), seen.end(), name) == seen.end()
                    && GetFileAttributesExW(SystemName(folder / name).c_str(), GetFileExInfoStandard, &data)
                    && data.nFileSizeHigh == 0 && data.nFileSizeLow > 0 && data.nFileSizeLow < kKilledSaveSize)
                    seen.push_back(name);
            }
        }
        for (int look = 0; look < looks; ++look)
            (void)folder.Entries();
        EndChild(child);
        ASSERT_EQ(static_cast<int>(seen.size()), saves) << "the child's saves were never seen";
        const std::string left = ReadBytes(target);
        const bool whole
            = left == kOld || (left.size() == kKilledSaveSize && left.find_first_not_of(left[0]) == std::string::npos);
        EXPECT_TRUE(whole) << left.size() << " bytes of \"" << left.substr(0, 20) << "\"...";
        Save(target, kNew);
        EXPECT_EQ(ReadBytes(target), kNew);
        EXPECT_EQ(folder.Entries(), std::vector<std::string> { "t.kml" });
    }
}

// A backup that an interrupted save left beside the target stops the next
// save, which names it and changes neither file.
TEST(SafeSaveWindows, BackupOfAnInterruptedSaveStopsTheNextSave)
{
    Folder folder;
    const std::string target = folder / "t.kml";
    WriteBytes(target, "half new\r\n");
    WriteBytes(target + ".orvella-backup", kOld);
    EXPECT_EQ(SaveError(target, kNew),
        FailureText(
            Failure { .kind = FailureKind::InterruptedSave, .path = target, .backup = target + ".orvella-backup" }));
    EXPECT_EQ(ReadBytes(target), "half new\r\n");
    EXPECT_EQ(ReadBytes(target + ".orvella-backup"), kOld);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string> { "t.kml", "t.kml.orvella-backup" }));
}

// The save that the next case interrupts, run in a process of its own: it
// writes part of the new content, says so with a file beside the target,
// and waits to be ended.
TEST(SafeSaveWindowsChild, SavesUntilEnded)
{
    const char *target = std::getenv("ORVELLA_INTERRUPTED_SAVE");
    if (!target)
        GTEST_SKIP() << "run by CtrlBreakDuringASaveRemovesTheTemporaryFile";
    // Has to come before the save, so that the break event finds the handlers in place while the
    // temporary file exists.
    InstallSaveSignalHandlers();
    SaveFileSafely(target, [&](int fd) {
        WriteAll(fd, kNew.data(), kNew.size());
        // Given from inside the writer, when the temporary file is sure to exist and the target
        // has not been replaced yet.
        WriteBytes(std::string(target) + ".writing", "");
        // The writer never returns, so the save cannot reach the step that puts the new file under
        // the name.
        Sleep(INFINITE);
    });
}

TEST(SafeSaveWindows, CtrlBreakDuringASaveRemovesTheTemporaryFile)
{
    Folder folder;
    const std::string target = folder / "t.kml";
    WriteBytes(target, kOld);
    // Console events go to the processes of a console: one is made when
    // the tests run without (under ctest), the child shares it.
    if (!GetConsoleCP())
        AllocConsole();
    // A new process group ignores Ctrl+C but still receives Ctrl+Break, which is why that event is
    // used below. It is sent to group 0, meaning all processes that share the console.
    PROCESS_INFORMATION child = StartChild(L"SafeSaveWindowsChild.SavesUntilEnded", L"ORVELLA_INTERRUPTED_SAVE", target,
        CREATE_NEW_PROCESS_GROUP, target + ".writing");
    EXPECT_EQ(folder.Entries().size(), 3u) << "the target, the temporary file and the sign";
    // To every process of the console; this one lets it pass.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        // Saved first, because the calls in EndChild may overwrite the last error.
        DWORD error = GetLastError();
        EndChild(child);
        GTEST_SKIP() << "no console events can be sent here (" << SystemErrorText(static_cast<int>(error))
                     << "): wine 8 delivers no console event to another process, with or without a terminal";
    }
    // The child should end by itself within 20 seconds. If not, it is terminated so that it does
    // not outlive the test, and the handles are closed before ASSERT_TRUE can return.
    bool ended = WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(ended);
    // This is the status Windows' default handling of the event gives, so cleaning up must not
    // swallow the event or exit with another code.
    EXPECT_EQ(status, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(folder.Entries(), (std::vector<std::string> { "t.kml", "t.kml.writing" }));
    EXPECT_EQ(ReadBytes(target), kOld);
}

TEST(WindowsFiles, ReadAtLeavesThePositionWhereItWas)
{
    Descriptor spool(OpenSpoolFile());
    WriteAll(spool.Get(), "abcdef", 6);
    char two[2];
    // Two bytes from offset 1 of "abcdef" are "bc". On Windows a read at an offset moves the
    // position of a synchronous handle, so it takes extra care for the position to be still 6
    // afterwards.
    ASSERT_EQ(ReadAt(spool.Get(), two, 2, 1), 2);
    EXPECT_EQ(std::string(two, 2), "bc");
    EXPECT_EQ(PositionOf(spool.Get()), 6u);
    // Lands at offset 6 and makes the file 7 bytes long; had the position been left at 3, it would
    // overwrite the "d" and the last read would return 6.
    WriteAll(spool.Get(), "g", 1);
    char all[8];
    EXPECT_EQ(ReadAt(spool.Get(), all, sizeof all, 0), 7);
}

TEST(WindowsFiles, SpoolFileGoesAwayWithItsDescriptor)
{
    wchar_t temporary[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    std::string pattern = Utf8(std::wstring(temporary, length)) + "orvella-spool-*";
    auto count = [&] {
        int found = 0;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Utf16(pattern).c_str(), &data);
        if (search != INVALID_HANDLE_VALUE) {
            do
                ++found;
            while (FindNextFileW(search, &data));
            FindClose(search);
        }
        return found;
    };
    // Compared with the count before and not with zero, since other processes may have spool files
    // in the same folder.
    int before = count();
    {
        // The inner scope closes the descriptor before the files are counted again.
        Descriptor spool(OpenSpoolFile());
        WriteAll(spool.Get(), "x", 1);
    }
    EXPECT_EQ(count(), before);
}

TEST(WindowsFiles, SystemTextsAreUtf8WithoutTheFinalFullStop)
{
    std::string text = SystemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
    // Text that is not valid UTF-8 would not survive the way to UTF-16 and back unchanged.
    EXPECT_EQ(Utf8(Utf16(text)), text);
}

} // namespace
} // namespace orvella
