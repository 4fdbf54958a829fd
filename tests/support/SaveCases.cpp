/*
 * Builds the folders that saves are tried on and compares each folder before and after.
 * CheckSaveCase takes a row through one fresh folder per user: prepare, snapshot, save, snapshot,
 * compare. For a save cut short, PrepareInterruptedSave comes first, the caller then takes its
 * snapshot and starts the saving child, and EndHalfwaySave waits for that child to stop, signals
 * it and judges what is left. The lookups by name throw when no row matches, so a misspelt name
 * fails the test that uses it.
 */
#include "SaveCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella::test {
namespace {

namespace fs = std::filesystem;

// "old" and a line break in `name`, owned by `user` with the permission bits `mode`.
void OwnFile(const TempDir &dir, const std::string &name, const User &user, mode_t mode)
{
    WriteFile(dir / name, "old\r\n", mode);
    Own(dir / name, user.uid, user.gid);
}

} // namespace

const std::vector<SaveCase> &SaveCases()
{
    // These are static so that they live as long as the table, and so that the lambdas below can
    // use `longestName` without capturing it.
    static const std::vector<User> both { kRoot, kNobodyUser };
    static const std::string longestName = std::string(251, 'n') + ".kml"; // 255 bytes, the limit of a name
    static const std::vector<SaveCase> cases = {
        { "a file with permission bits of its own", both,
            [](const TempDir &dir, const User &user) { OwnFile(dir, "t.kml", user, 0640); }, "t.kml", { "t.kml" } },
        { "a symbolic link to a file", both,
            [](const TempDir &dir, const User &user) {
                OwnFile(dir, "real.kml", user, 0644);
                fs::create_symlink("real.kml", dir / "link.kml");
            },
            "link.kml", { "real.kml" } },
        { "a symbolic link to a file not yet there", both,
            [](const TempDir &dir, const User &) {
                // The umask may take bits from a new folder, so chmod sets them outright: the
                // unprivileged user must be able to create real.kml in here.
                fs::create_directory(dir / "sub");
                chmod((dir / "sub").c_str(), 0777);
                fs::create_symlink("sub/real.kml", dir / "link.kml");
            },
            "link.kml", { "sub/real.kml" } },
        { "a named pipe", both,
            [](const TempDir &dir, const User &) {
                // mkfifo's mode is cut by the umask as well, hence the chmod after it.
                mkfifo((dir / "pipe.kml").c_str(), 0666);
                chmod((dir / "pipe.kml").c_str(), 0666);
            },
            "pipe.kml", {}, {}, "pipe.kml" },
        { "an ACL and a user attribute", both,
            [](const TempDir &dir, const User &user) {
                // With an ACL, the group bits of the mode show the mask: setfacl turns 0640 into
                // 0660 although the owning group may still only read. Copying the mode alone would
                // therefore lose the difference.
                OwnFile(dir, "acl.kml", user, 0640);
                // group::r-- with mask::rw-: a plain rename would give the group write access.
                Prepare("setfacl -m u:daemon:rw-,g::r-- " + dir / "acl.kml");
                Prepare("setfattr -n user.origin -v survey-2024 " + dir / "acl.kml");
            },
            "acl.kml", { "acl.kml" } },
        { "a second hard link", both,
            [](const TempDir &dir, const User &user) {
                // A rename over first.kml would leave second.kml with the old content. Both names
                // are listed as written, so the row passes only if the shared file itself is
                // rewritten.
                OwnFile(dir, "first.kml", user, 0644);
                fs::create_hard_link(dir / "first.kml", dir / "second.kml");
            },
            "first.kml", { "first.kml", "second.kml" } },
        { "a group file saved by a member who does not own it", { kRoot },
            [](const TempDir &dir, const User &) {
                // Here root saves a file that belongs to someone else; a new file put in its place
                // would be root's own unless its owner and group were set.
                WriteFile(dir / "group.kml", "old\r\n", 0660);
                Own(dir / "group.kml", kOtherUser, kSharedGroup);
            },
            "group.kml", { "group.kml" } },
        { "a group file saved by a member who does not own it", { kNobodyUser },
            [](const TempDir &dir, const User &) {
                // The user may write this file only through kSharedGroup, which the row hands to
                // the save as a supplementary group. An unprivileged process cannot give a file to
                // user 0, so a replacement could not keep the owner.
                WriteFile(dir / "group.kml", "old\r\n", 0660);
                Own(dir / "group.kml", 0, kSharedGroup);
            },
            "group.kml", { "group.kml" }, { kSharedGroup } },
        { "setuid and setgid bits", { kRoot },
            [](const TempDir &dir, const User &) {
                WriteFile(dir / "bits.kml", "old\r\n", 06775);
                Own(dir / "bits.kml", kOtherUser, kSharedGroup);
                chmod((dir / "bits.kml").c_str(), 06775); // a change of owner clears them
            },
            "bits.kml", { "bits.kml" } },
        { "setuid and setgid bits", { kNobodyUser },
            [](const TempDir &dir, const User &user) {
                OwnFile(dir, "bits.kml", user, 06775);
                chmod((dir / "bits.kml").c_str(), 06775);
            },
            "bits.kml", { "bits.kml" } },
        { "setuid and setgid bits on a file with a second link", both,
            [](const TempDir &dir, const User &user) {
                // On Linux a write by an unprivileged process clears these bits, so a save that
                // keeps the second link by writing in place has to set them again afterwards.
                OwnFile(dir, "bits.kml", user, 06775);
                chmod((dir / "bits.kml").c_str(), 06775);
                fs::create_hard_link(dir / "bits.kml", dir / "other.kml");
            },
            "bits.kml", { "bits.kml", "other.kml" } },
        { "a name of 255 bytes", both,
            [](const TempDir &dir, const User &user) { OwnFile(dir, longestName, user, 0644); }, longestName,
            { longestName } },
        { "a new file of a name of 255 bytes", both, [](const TempDir &, const User &) {}, longestName,
            { longestName } },
        { "a writable file in a folder that is not", { kNobodyUser },
            [](const TempDir &dir, const User &) {
                // "closed" already exists, made by CheckSaveCase, and is shut only after the file
                // is in it. With 0555 no temporary file or backup can be created beside out.kml,
                // which itself can still be written. Root is left out because permission bits do
                // not hold it back.
                WriteFile(dir / "closed/out.kml", "old\r\n", 0666);
                chmod((dir / "closed").c_str(), 0555);
            },
            "closed/out.kml", { "closed/out.kml" } },
    };
    return cases;
}

const SaveCase &SaveCaseNamed(std::string_view save)
{
    // The first match wins. Two names occur twice, once for root and once for kNobodyUser, and for
    // those this returns root's row.
    for (const SaveCase &c : SaveCases())
        if (c.save == save)
            return c;
    throw std::invalid_argument("no save case " + std::string(save));
}

void CheckSaveCase(const SaveCase &c, const std::string &content, const SaveAs &save)
{
    for (const User &user : c.users) {
        SCOPED_TRACE(std::string(c.save) + ", as " + user.name);
        TempDir dir;
        chmod(dir.Path().c_str(), 0777); // the unprivileged user works here too
        // in.kml and "closed" are made before the first snapshot, so a save that changed either
        // would show up in the comparison.
        WriteFile(dir / "in.kml", kSampleDocument, 0644);
        fs::create_directory(dir / "closed");
        c.prepare(dir, user);
        const auto before = Snapshot(dir.Path());

        // The test holds the pipe open for reading (and writing, so that
        // opening it never blocks), so the save's writer finds a reader;
        // the new content fits in the pipe's buffer.
        int pipeFd = c.pipe ? open((dir / c.pipe).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
        EXPECT_EQ(save(dir, c.target, user, c.groups), "");
        if (c.pipe) {
            // The test's own descriptor is also a writer, so the pipe never reports its end;
            // O_NONBLOCK makes the read fail once the pipe is empty, and that ends ReadAll.
            EXPECT_EQ(ReadAll(pipeFd), content);
            close(pipeFd);
        }
        // For the named pipe this map stays empty: the folder must then look just as it did before
        // the save.
        std::map<std::string, std::string> written;
        for (const std::string &name : c.written)
            written[name] = content;
        const auto after = Snapshot(dir.Path());
        EXPECT_EQ(after, WithWrittenContent(before, after, written));
    }
}

const Interruption &InterruptionAt(std::string_view when)
{
    for (const Interruption &interruption : kInterruptions)
        if (interruption.when == when)
            return interruption;
    throw std::invalid_argument("no interruption " + std::string(when));
}

bool PrepareInterruptedSave(
    const TempDir &dir, const Interruption &interruption, const std::string &old, const User &user)
{
    chmod(dir.Path().c_str(), 0777);
    WriteFile(dir / "target.kml", old, 0644);
    Own(dir / "target.kml", user.uid, user.gid);
    if (interruption.inPlace)
        fs::create_hard_link(dir / "target.kml", dir / "link.kml");
    // A row that asks for a named temporary file gives false on every file system; for the others
    // the answer depends on whether the one under `dir` offers unnamed files.
    return !interruption.namedTemporaryFile && HasUnnamedFiles(dir.Path());
}

void EndHalfwaySave(const Child &child, const TempDir &dir, const Interruption &interruption,
    const std::map<std::string, EntryState> &before, const std::string &old, const std::string &saved, bool unnamed)
{
    // The child must be standing still before the folder is looked at, or the backup or temporary
    // file could be gone again by the time of the check.
    EXPECT_TRUE(WaitUntilStopped(child.pid)) << "the save never came halfway";
    // There are three signs of being halfway: the backup under its fixed name, a folder entry
    // starting with ".orvella-", or, for an unnamed file, which has no entry in the folder, what
    // WritesTemporaryFile finds out from the process.
    if (interruption.inPlace)
        EXPECT_EQ(access((dir / "target.kml.orvella-backup").c_str(), F_OK), 0) << "no backup";
    else
        EXPECT_TRUE(interruption.namedTemporaryFile ? std::ranges::any_of(
                        dir.Entries(), [](const std::string &name) { return name.starts_with(".orvella-"); })
                                                    : WritesTemporaryFile(child.pid, dir.Path()))
            << "the save was not writing its new content";
    SignalAndContinue(child.pid, interruption.signal);
    // The whole text must match, for SIGTERM "ended by signal 15", so a save that ran to its end
    // and returned a report fails here. FinishChild also waits for the end, so the snapshot below
    // sees the final state.
    EXPECT_EQ(FinishChild(child), "ended by signal " + std::to_string(interruption.signal) + "\n");
    EXPECT_EQ(
        InterruptedSaveProblems(before, Snapshot(dir.Path()), "target.kml", old, saved, interruption.signal, unnamed),
        "");
}

const SavePoint &SavePointAt(std::string_view pauseAt)
{
    for (const SavePoint &point : kSavePoints)
        if (point.pauseAt == pauseAt)
            return point;
    throw std::invalid_argument("no save point " + std::string(pauseAt));
}

} // namespace orvella::test
