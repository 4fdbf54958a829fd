/*
 * Builds ZIP archives in memory, runs KmzArchive::Correct on them with a correction callback, and
 * compares what WriteTo puts out with the input, entry by entry and in places record by record.
 * Two kinds of callback are used: WholeEntry wraps a plain string function, which tests the
 * archive handling alone, while ShiftEachEntry moves real coordinates and is held to what
 * CorrectedAsAFile gives for the same document. The callback runs inside Correct, so faults in an
 * entry are thrown and progress is reported there; WriteTo comes afterwards and takes an open
 * descriptor.
 */
#include "kmz/KmzArchive.h"

#include "Correction.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "kmz/ParallelDeflate.h"
#include "stream/ShiftStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <random>
#include <unistd.h>

namespace orvella {
namespace {

using test::ArchiveEntry;
using test::BuildArchive;
using test::UnpackArchive;

// The archive as KmzArchive writes it, through a file.
std::string Written(const KmzArchive &archive, const test::TempDir &dir)
{
    std::string path = dir / "written.kmz";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    archive.WriteTo(fd);
    close(fd);
    return test::ReadBytes(path);
}

std::string RandomBytes(std::size_t size)
{
    // The fixed seed makes each call give the same sequence, so RandomBytes(300) is the start of
    // RandomBytes(500) and a test can build the same content again instead of keeping it.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Everything a reader delivers.
std::string ReadAll(const PieceReader &read)
{
    std::string bytes;
    char piece[4096];
    while (std::size_t n = read(piece, sizeof piece))
        bytes.append(piece, n);
    return bytes;
}

// A correction as a test writes one: the whole entry in, its corrected bytes
// out; the entry counts as moved when its bytes changed.
KmlEntryCorrection WholeEntry(std::function<std::string(std::string_view name, std::string bytes)> correct)
{
    // The function is captured by copy, because the parameter is gone once WholeEntry returns
    // while the correction is called later, from within KmzArchive::Correct.
    return [correct](const KmlEntry &entry, const StreamSink &out) {
        std::string bytes = ReadAll(entry.Open());
        std::string corrected = correct(entry.Name(), bytes);
        out.write(corrected);
        // A moved count of 0 tells the archive that the entry may stay as it was, although its
        // bytes were also written to the sink. A function that returns its input unchanged thus
        // leads to an untouched archive.
        return ShiftCounts { .moved = corrected == bytes ? 0u : 1u };
    };
}

// A marker the test correction puts in front of each document.
std::string Corrected(std::string_view name, std::string_view bytes)
{
    // The line in front makes the result differ from any input, so the entry counts as moved. It
    // holds the name, so that a document put under another entry's name would be noticed.
    return "corrected " + std::string(name) + "\n" + std::string(bytes);
}

// Entries before the first KML entry stand where they stood in the rebuilt
// archive; libzip keeps that start of the archive as it is.
const std::vector<ArchiveEntry> kKmz = {
    { .name = "images/", .attributes = 040755u << 16 },
    { .name = "images/photo.jpg", .bytes = RandomBytes(5000), .method = ZIP_CM_STORE },
    { .name = "doc.kml", .bytes = test::kSampleDocument },
    { .name = "files/other.KML",
        .bytes = "<coordinates>\n10,50,0\n</coordinates>\n",
        .method = ZIP_CM_STORE,
        .mtime = test::kEntryTime + 86400,
        .attributes = 0100600u << 16 },
    { .name = "models/house.dae", .bytes = std::string(3000, 'x'), .mtime = test::kEntryTime - 3600 * 24 * 365 },
    { .name = "files/notes.kml.txt", .bytes = "not a KML entry" },
};

TEST(KmzArchive, RecognisesArchivesAndKmlEntriesByTheirBytes)
{
    EXPECT_TRUE(IsZipArchive(BuildArchive(kKmz)));
    // Four bytes of signature are enough here; whether a readable archive follows is found out
    // only by Correct, as the row "only a signature" among the fault cases shows. A byte-order
    // mark in front is not skipped.
    EXPECT_TRUE(IsZipArchive(std::string("PK\3\4", 4)));
    for (std::string_view notZip : { "", "PK", "PK\5\6", "<kml>", "\xEF\xBB\xBFPK\3\4" })
        EXPECT_FALSE(IsZipArchive(notZip)) << notZip;

    // The extension is compared without regard to case and may be the whole name, but it needs its
    // dot and must end the name: "files.kml/" fails by its slash, "doc.kml.txt" by what follows,
    // "wpml" by the missing dot.
    for (std::string_view kml :
        { "doc.kml", "files/other.KML", "a/b/Doc.Kml", ".kml", "wpmz/waylines.wpml", "WPMZ/WAYLINES.WPML", ".wpml" })
        EXPECT_TRUE(IsDocumentEntryName(kml)) << kml;
    for (std::string_view other :
        { "doc.kmz", "kml", "files.kml/", "doc.kml.txt", "doc_kml", "wpml", "waylines.wpmz", "res/wpml" })
        EXPECT_FALSE(IsDocumentEntryName(other)) << other;

    // Either sign is enough: the top folder __MACOSX/, whatever the file in it is called, or a
    // last path component that begins with "._". In the list after this one neither holds, as
    // ._files is a folder and __MACOSX is not at the top.
    for (std::string_view appleDouble :
        { "__MACOSX/._doc.kml", "__MACOSX/files/._other.kml", "__MACOSX/doc.kml", "._doc.kml", "files/._Doc.KML" })
        EXPECT_TRUE(IsAppleDoubleEntryName(appleDouble)) << appleDouble;
    for (std::string_view document : { "doc.kml", "files/doc._kml", "._files/doc.kml", "files/__MACOSX/doc.kml" })
        EXPECT_FALSE(IsAppleDoubleEntryName(document)) << document;
}

// What the Finder's "Compress" puts beside each file: a resource fork, binary
// with NUL bytes, under a name that ends in ".kml".
TEST(KmzArchive, AppleDoubleEntriesAreCopiedAsTheyAreAndTheDocumentsCorrected)
{
    test::TempDir dir;
    const std::string resourceFork = std::string("\0\5\26\7\0\2\0\0Mac OS X        ", 24) + RandomBytes(500);
    const std::string input = BuildArchive({
        { .name = "doc.kml", .bytes = test::kSampleDocument },
        { .name = "__MACOSX/" },
        { .name = "__MACOSX/._doc.kml", .bytes = resourceFork },
        { .name = "files/._other.kml", .bytes = resourceFork, .method = ZIP_CM_STORE },
    });
    std::vector<std::string> seen;
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, WholeEntry([&](std::string_view name, std::string bytes) {
        seen.emplace_back(name);
        return Corrected(name, bytes);
    }));
    EXPECT_EQ(seen, std::vector<std::string> { "doc.kml" });
    const auto before = UnpackArchive(input);
    const auto after = UnpackArchive(Written(archive, dir));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].bytes, Corrected("doc.kml", test::kSampleDocument));
    // Starts at 1, since entry 0 is the document that was corrected. Comparing stored, the bytes
    // as they lie in the archive, shows that the others were not even compressed again.
    for (std::size_t i = 1; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].name);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].stored, before[i].stored);
        EXPECT_EQ(after[i].bytes, before[i].bytes);
    }
}

TEST(KmzArchive, CorrectsEveryKmlEntryAndCopiesEveryOtherEntryAsItIs)
{
    test::TempDir dir;
    const std::string input = BuildArchive(kKmz);
    std::vector<std::string> seen;
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, WholeEntry([&](std::string_view name, std::string bytes) {
        seen.emplace_back(name);
        return Corrected(name, bytes);
    }));
    EXPECT_EQ(seen, (std::vector<std::string> { "doc.kml", "files/other.KML" }));

    const std::string output = Written(archive, dir);
    test::WriteBytes(dir / "out.kmz", output);
    EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");

    const auto before = UnpackArchive(input);
    const auto after = UnpackArchive(output);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(before[i].name);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].method, before[i].method);
        EXPECT_EQ(after[i].mtime, before[i].mtime);
        EXPECT_EQ(after[i].system, before[i].system);
        EXPECT_EQ(after[i].attributes, before[i].attributes);
        if (IsDocumentEntryName(before[i].name)) {
            EXPECT_EQ(after[i].bytes, Corrected(before[i].name, before[i].bytes));
        } else {
            EXPECT_EQ(after[i].bytes, before[i].bytes);
            EXPECT_EQ(after[i].stored, before[i].stored) << "copied without being compressed again";
        }
    }
}

TEST(KmzArchive, AnArchiveTheCorrectionLeavesAsItIsIsWrittenByteForByte)
{
    test::TempDir dir;
    const std::string input = BuildArchive(kKmz);
    KmzArchive archive
        = KmzArchive::Correct("in.kmz", input, WholeEntry([](std::string_view, std::string bytes) { return bytes; }));
    EXPECT_EQ(Written(archive, dir), input);
}

TEST(KmzArchive, AnEncryptedEntryThatIsNoKmlIsCopiedAsItIs)
{
    // The second argument asks libzip about encrypting rather than decrypting, which BuildArchive
    // needs for the entry with a password; a libzip built without that method skips the test
    // instead of failing it.
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip cannot encrypt";
    test::TempDir dir;
    const std::string input = BuildArchive({
        { .name = "doc.kml", .bytes = test::kSampleDocument },
        { .name = "secret.png", .bytes = RandomBytes(2000), .password = "pass" },
    });
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, WholeEntry(Corrected));
    const auto before = UnpackArchive(input, "pass");
    const auto after = UnpackArchive(Written(archive, dir), "pass");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].bytes, Corrected("doc.kml", test::kSampleDocument));
    EXPECT_EQ(after[1].encryption, ZIP_EM_AES_256);
    // AES entries of a ZIP archive begin with a random salt, so encrypting the same bytes again
    // would give other stored bytes.
    EXPECT_EQ(after[1].stored, before[1].stored);
    EXPECT_EQ(after[1].bytes, before[1].bytes);
}

// `archive` with the first byte of `part` (which occurs once in it) changed.
std::string WithByteChanged(std::string archive, const std::string &part)
{
    std::size_t at = archive.find(part);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(archive.find(part, at + 1), std::string::npos);
    // Flipping one bit keeps the length and with it every offset in the archive: '<' (0x3C)
    // becomes 0x1C, and in a stored entry the CRC is what gives the change away.
    archive[at] = static_cast<char>(archive[at] ^ 0x20);
    return archive;
}

// `archive` with the name length in its first local header set to `length`,
// which moves where that entry's data starts.
std::string WithNameLengthOfFirstEntry(std::string archive, std::uint16_t length)
{
    // Bytes 26 and 27 of a local header are the name length, low byte first. The data starts at 30
    // plus the name length plus the extra length, so 0xFFFF puts it at byte 65565 or later, while
    // the central directory still gives the true length.
    archive[26] = static_cast<char>(length & 0xFF);
    archive[27] = static_cast<char>(length >> 8);
    return archive;
}

// `archive`, holding one entry, with its compression method set to `method`
// in both its headers.
std::string WithMethod(std::string archive, std::uint16_t method)
{
    // The method stands at byte 8 of the local header, which begins the archive, and at byte 10 of
    // the central record. Both are set so that the headers agree; method 14 becomes the bytes 14
    // and 0. The search takes the first central signature, so the entry's data must not contain
    // it.
    const std::size_t central = archive.find("PK\1\2");
    for (std::size_t at : { std::size_t { 8 }, central + 10 }) {
        archive[at] = static_cast<char>(method & 0xFF);
        archive[at + 1] = static_cast<char>(method >> 8);
    }
    return archive;
}

// doc.kml as zip writes it in the ZIP64 form, claiming `size` bytes unpacked.
std::string ClaimingSize(std::uint64_t size)
{
    test::TempDir dir;
    test::WriteBytes(dir / "doc.kml", test::kSampleDocument);
    // Needs the zip command: -fz forces the ZIP64 form even for a small file. A run that fails
    // gives a status other than 0 and is reported here.
    EXPECT_EQ(std::system(("cd '" + dir.Path() + "' && zip -q -fz doc.kmz doc.kml").c_str()), 0);
    std::string archive = test::ReadBytes(dir / "doc.kmz");
    // The central directory's ZIP64 field: tag 1, 8 bytes, the unpacked size.
    std::string field("\1\0\10\0", 4);
    for (int i = 0; i < 8; ++i)
        field += static_cast<char>(test::kSampleDocument.size() >> (8 * i));
    std::size_t at = archive.find(field);
    EXPECT_NE(at, std::string::npos);
    // The new size goes behind the field's tag and length, 4 bytes in, lowest byte first. For 1 <<
    // 50 the byte at i = 6 becomes 4 (2^50 = 4 * 2^48) and the other seven become 0.
    for (int i = 0; i < 8; ++i)
        archive[at + 4 + i] = static_cast<char>(size >> (8 * i));
    return archive;
}

TEST(KmzArchive, FaultsNameTheArchiveAndTheEntry)
{
    const std::string stored = BuildArchive({
        { .name = "photo.jpg", .bytes = RandomBytes(100) },
        { .name = "doc.kml", .bytes = test::kSampleDocument, .method = ZIP_CM_STORE },
    });
    const std::string deflated = BuildArchive({ { .name = "doc.kml", .bytes = test::kSampleDocument } });
    const std::string deflatedData = UnpackArchive(deflated)[0].stored;
    const std::string textOnly = BuildArchive({ { .name = "doc.kml", .bytes = "<kml>\r\n</kml>\r\n" } });

    // The added line break makes each document count as moved, so that the archive really has to
    // be put together again. That is what makes copying the first entry necessary in the row with
    // the wrong name length.
    const KmlEntryCorrection pass = WholeEntry([](std::string_view, std::string bytes) { return bytes + "\r\n"; });
    const KmlEntryCorrection failing = WholeEntry(
        [](std::string_view, std::string) -> std::string { throw CommandError(FailureKind::DivideByZero); });
    const KmlEntryCorrection exhausting
        = WholeEntry([](std::string_view, std::string) -> std::string { throw std::bad_alloc(); });
    const std::string damagedArchive = "ファイル \"in.kmz\" は壊れているため ZIP アーカイブとして読めません";
    const std::string noKml = "ファイル \"in.kmz\" は ZIP アーカイブですが、KML の文書 (.kml や .wpml) がありません";
    const std::string damagedEntry = "ファイル \"in.kmz\" の \"doc.kml\" は壊れているため読めません";
    // A fault in the container names only the archive, a fault in a document names the entry too,
    // and a CommandError thrown by the correction keeps its own text. A std::bad_alloc instead
    // becomes a message about the entry's size. The table holds the corrections by reference; they
    // are declared above it and so outlive it.
    struct {
        const char *fault;
        std::string archive;
        const KmlEntryCorrection &correct;
        std::string message;
    } cases[] = {
        { "cut in half", stored.substr(0, stored.size() / 2), pass, damagedArchive },
        { "cut before the end of the central directory", stored.substr(0, stored.size() - 1), pass, damagedArchive },
        { "no bytes, to libzip an archive without entries", "", pass, noKml },
        { "only a signature", std::string("PK\3\4", 4) + std::string(100, 'x'), pass, damagedArchive },
        { "stored KML changed", WithByteChanged(stored, "<coordinates>"), pass, damagedEntry },
        { "the first entry, copied as it is, points beyond the end", WithNameLengthOfFirstEntry(stored, 0xFFFF), pass,
            damagedArchive },
        { "deflated KML changed", WithByteChanged(deflated, deflatedData), pass, damagedEntry },
        { "unknown compression method", WithMethod(textOnly, 14), pass,
            "ファイル \"in.kmz\" の \"doc.kml\" は対応していない方式で圧縮されているため読めません" },
        { "no KML entry", BuildArchive({ { .name = "doc.kmz", .bytes = "x" }, { .name = "files/" } }), pass, noKml },
        { "only an AppleDouble KML entry",
            BuildArchive({ { .name = "__MACOSX/._doc.kml", .bytes = std::string(1, '\0') } }), pass, noKml },
        { "correction fails", stored, failing, std::string(kDivideByZeroText) },
        { "correction runs out of memory", stored, exhausting,
            "ファイル \"in.kmz\" の \"doc.kml\" は大きすぎてメモリに読み込めません" },
        { "a petabyte claimed", ClaimingSize(std::uint64_t { 1 } << 50), pass, damagedEntry },
        { "a few bytes more claimed", ClaimingSize(test::kSampleDocument.size() + 3), pass, damagedEntry },
        { "a few bytes fewer claimed", ClaimingSize(test::kSampleDocument.size() - 3), pass, damagedEntry },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        try {
            KmzArchive::Correct("in.kmz", c.archive, c.correct);
            ADD_FAILURE() << "no error";
        } catch (const CommandError &e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

CorrectionMode ModeOf(bool anyLayout)
{
    return anyLayout ? CorrectionMode::AnyLayout : CorrectionMode::LineRule;
}

// What a KML file's own correction in `mode` writes: the reference each
// corrected entry is held to.
std::string CorrectedAsAFile(const std::string &document, bool anyLayout)
{
    // How far the document has been read; the read function moves it on. Near the end size is cut
    // to what is left and then to 0, which tells the stream that the document is over.
    std::size_t at = 0;
    StreamSource source { .fd = -1,
        .name = "doc.kml",
        .start = {},
        .spool = -1,
        .read = [&](char *buffer, std::size_t size) {
            size = std::min(size, document.size() - at);
            std::memcpy(buffer, document.data() + at, size);
            at += size;
            return size;
        } };
    std::string out;
    StreamSink sink([&](std::string_view bytes) { out += bytes; });
    LineRuleCoverage coverage;
    // The offsets 10 and -10 are fixed here, so a test that compares with this result must give
    // ShiftEachEntry the same two.
    if (anyLayout)
        ShiftAnyLayoutStream(source, 10, -10, sink, false);
    else
        ShiftStream(source, 10, -10, sink, false, coverage);
    return out;
}

// Many deflate blocks and many reading pieces from a few megabytes, in each
// mode and each method: every corrected entry holds what the file's own
// correction writes, every entry in which nothing moved keeps its compressed
// bytes (the line mode would have written its LF breaks as CR LF), and the
// counts are those of the entries together.
TEST(KmzArchive, ShiftsEachEntryInPiecesAndKeepsTheEntriesWhereNothingMoved)
{
    // Limits this small make the large entry cross them many times: each megabyte is 256 deflate
    // blocks of 4096 bytes, and the document is far beyond the 16 KiB of heldInMemory.
    ScopedStreamLimits limits(
        { .longLine = std::size_t { 1 } << 10, .heldInMemory = std::size_t { 16 } << 10, .deflateBlock = 4096 });
    const std::string large = "<kml>\n" + test::LargeDocument(100000) + "</kml>\n";
    const std::string unmoved = "<kml>\n<name>no coordinates</name>\n</kml>\n";
    const std::string earth = "<kml><coordinates>139.7,35.6,0 139.8,35.7,0</coordinates></kml>\n";
    // Expected sums over the three entries. files/earth.kml has two tuples on one line with their
    // tags: the line mode leaves them and counts 2 unmoved, the any-layout mode moves them, giving
    // 100000 + 2 = 100002 and none unmoved.
    struct {
        bool anyLayout;
        std::int32_t method;
        std::size_t moved;
        std::size_t unmoved;
    } cases[] = {
        { false, ZIP_CM_DEFLATE, 100000, 2 },
        { false, ZIP_CM_STORE, 100000, 2 },
        { true, ZIP_CM_DEFLATE, 100002, 0 },
        { true, ZIP_CM_STORE, 100002, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.anyLayout ? "any layout" : "line mode") + ", method " + std::to_string(c.method));
        test::TempDir dir;
        const std::string input = BuildArchive({
            { .name = "doc.kml", .bytes = large, .method = c.method },
            { .name = "files/unmoved.kml", .bytes = unmoved, .method = c.method },
            { .name = "files/earth.kml", .bytes = earth, .method = c.method },
        });
        KmzArchive archive
            = KmzArchive::Correct("in.kmz", input, ShiftEachEntry("in.kmz", 10, -10, ModeOf(c.anyLayout)));
        EXPECT_EQ(archive.Counts().moved, c.moved);
        EXPECT_EQ(archive.Counts().unmoved, c.unmoved);
        test::WriteBytes(dir / "out.kmz", Written(archive, dir));
        EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");
        const auto before = UnpackArchive(input);
        const auto after = UnpackArchive(test::ReadBytes(dir / "out.kmz"));
        ASSERT_EQ(after.size(), 3u);
        EXPECT_EQ(after[0].method, c.method);
        // EXPECT_TRUE on the comparison, since EXPECT_EQ would print megabytes of text on a
        // failure.
        EXPECT_TRUE(after[0].bytes == CorrectedAsAFile(large, c.anyLayout)) << "the large entry";
        EXPECT_EQ(after[1].stored, before[1].stored);
        // In the line mode nothing in this entry moved, so its compressed bytes are kept; in the
        // other mode it is compressed anew, and its contents are what can be compared.
        if (c.anyLayout)
            EXPECT_EQ(after[2].bytes, CorrectedAsAFile(earth, true));
        else
            EXPECT_EQ(after[2].stored, before[2].stored);
    }
}

// The progress of an archive's correction goes by the compressed bytes of its
// KML entries, in both modes: it never goes back, moves within a large entry
// and ends at the total.
TEST(KmzArchive, ReportsTheCompressedBytesOfTheKmlEntriesCorrected)
{
    const std::string large = "<kml>\n" + test::LargeDocument(100000) + "</kml>\n";
    const std::string input = BuildArchive({
        { .name = "doc.kml", .bytes = large },
        { .name = "files/image.png", .bytes = std::string(100000, 'p') },
        { .name = "files/more.kml", .bytes = large, .method = ZIP_CM_STORE },
    });
    std::uint64_t kmlBytes = 0;
    for (const auto &entry : UnpackArchive(input)) {
        if (IsDocumentEntryName(entry.name))
            kmlBytes += entry.stored.size();
    }
    for (bool anyLayout : { false, true }) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        KmzArchive::Correct("in.kmz", input, ShiftEachEntry("in.kmz", 10, -10, ModeOf(anyLayout)),
            [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
        // A start and an end for each of the two documents would make four reports, so more than
        // four means that some come from inside an entry.
        ASSERT_GT(reports.size(), 4u) << "any layout " << anyLayout;
        for (std::size_t i = 1; i < reports.size(); ++i)
            EXPECT_LE(reports[i - 1].first, reports[i].first) << "any layout " << anyLayout << ", report " << i;
        EXPECT_EQ(reports.back(), std::make_pair(kmlBytes, kmlBytes)) << "any layout " << anyLayout;
        EXPECT_LT(reports[1].first, kmlBytes / 2) << "any layout " << anyLayout;
    }
}

// A DJI waypoint mission as DJI's own tools lay it out: the template, which
// the planner edits, and the route the drone flies, beside their resources.
// Written here from the element names of DJI's public reference; the route
// declares a later revision of the namespace than the template.
const std::string kTemplate
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:wpml=\"http://www.dji.com/wpmz/1.0.2\">\n"
      "<Document>\n"
      "<wpml:author>orvella</wpml:author>\n"
      "<wpml:missionConfig>\n"
      "<wpml:flyToWaylineMode>safely</wpml:flyToWaylineMode>\n"
      "<wpml:takeOffSecurityHeight>20</wpml:takeOffSecurityHeight>\n"
      "<wpml:takeOffRefPoint>35.6,139.7,432.986418</wpml:takeOffRefPoint>\n"
      "<wpml:takeOffRefPointAGLHeight>35</wpml:takeOffRefPointAGLHeight>\n"
      "<wpml:globalTransitionalSpeed>8</wpml:globalTransitionalSpeed>\n"
      "</wpml:missionConfig>\n"
      "<Folder>\n"
      "<wpml:templateType>waypoint</wpml:templateType>\n"
      "<wpml:globalWaypointHeadingParam>\n"
      "<wpml:waypointHeadingMode>followWayline</wpml:waypointHeadingMode>\n"
      "<wpml:waypointPoiPoint>0.000000,0.000000,0.000000</wpml:waypointPoiPoint>\n"
      "</wpml:globalWaypointHeadingParam>\n"
      "<Placemark>\n"
      "<Point>\n"
      "<coordinates>\n"
      "139.75,36.1,60\n"
      "</coordinates>\n"
      "</Point>\n"
      "<wpml:index>0</wpml:index>\n"
      "<wpml:height>60</wpml:height>\n"
      "</Placemark>\n"
      "</Folder>\n"
      "</Document>\n"
      "</kml>\n";
// Unlike the template, this route has CR LF line breaks and each coordinates element on one line
// with its tags, which the line mode cannot move. It has three positions: two placemarks,
// longitude first, and a point of interest, latitude first and with blanks around its second
// number. It has no take-off point, so offsets taken from there have to come from the template.
const std::string kWaylines
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:wpml=\"http://www.dji.com/wpmz/1.0.6\">\r\n"
      "<Document>\r\n"
      "<Folder>\r\n"
      "<wpml:executeHeightMode>WGS84</wpml:executeHeightMode>\r\n"
      "<Placemark>\r\n"
      "<Point><coordinates>139.75,36.1</coordinates></Point>\r\n"
      "<wpml:index>0</wpml:index>\r\n"
      "<wpml:executeHeight>60</wpml:executeHeight>\r\n"
      "<wpml:waypointSpeed>8</wpml:waypointSpeed>\r\n"
      "<wpml:waypointHeadingParam>\r\n"
      "<wpml:waypointHeadingMode>towardPOI</wpml:waypointHeadingMode>\r\n"
      "<wpml:waypointHeadingAngle>45</wpml:waypointHeadingAngle>\r\n"
      "<wpml:waypointPoiPoint>35.65, 139.72 ,12.000000</wpml:waypointPoiPoint>\r\n"
      "</wpml:waypointHeadingParam>\r\n"
      "</Placemark>\r\n"
      "<Placemark>\r\n"
      "<Point><coordinates>139.76,36.12</coordinates></Point>\r\n"
      "<wpml:index>1</wpml:index>\r\n"
      "</Placemark>\r\n"
      "</Folder>\r\n"
      "</Document>\r\n"
      "</kml>\r\n";

// `text` with each of `replacements` made once, in order.
std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>> &replacements)
{
    // Each search starts from the beginning of the text as changed so far and replaces the first
    // match, so a later pair must not match what an earlier one put in. A pair that is not found
    // fails the test but leaves the text as it is, so that the comparison after it still runs.
    for (const auto &[from, to] : replacements) {
        std::size_t at = text.find(from);
        EXPECT_NE(at, text.npos) << from;
        if (at != text.npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// Nearly 1 km north and 1 km west, so that offsets taken at another latitude
// would show in the seventh decimal: at the take-off point's 35.6 they are
// +0.0089973 and -0.0110655 degrees; at the route's own first latitude, 36.1,
// the longitude offset would be -0.0111355.
TEST(KmzArchive, AMissionsTemplateAndRouteMoveByTheOffsetsOfTheTakeOffPoint)
{
    test::TempDir dir;
    const std::string png = "\x89PNG\r\n\x1a\n" + RandomBytes(300);
    const std::string input = BuildArchive({
        { .name = "wpmz/", .attributes = 040755u << 16 },
        { .name = "wpmz/template.kml", .bytes = kTemplate },
        { .name = "wpmz/waylines.wpml", .bytes = kWaylines },
        { .name = "wpmz/res/", .attributes = 040755u << 16 },
        { .name = "wpmz/res/ref.png", .bytes = png, .method = ZIP_CM_STORE },
        { .name = "__MACOSX/wpmz/._waylines.wpml", .bytes = std::string("\0\5\26\7", 4) + RandomBytes(80) },
        { .name = "__MACOSX/wpmz/waylines.wpml", .bytes = kWaylines },
    });
    // One correction serves all the entries, and the template stands before the route. As 9999 is
    // nearly 1 km, the offsets are counted in tenths of a metre; the first is to the north, the
    // second to the east, here negative.
    KmzArchive archive = KmzArchive::Correct(
        "mission.kmz", input, ShiftEachEntry("mission.kmz", 9999, -9999, CorrectionMode::AnyLayout));
    // Two come from the template and three from the route. The copy of the route under __MACOSX/
    // would add three more if it were taken for a document.
    EXPECT_EQ(archive.Counts().moved, 5u) << "the take-off point, two points, a point of interest, a waypoint";
    EXPECT_EQ(archive.Counts().unmoved, 0u) << "the all-zero point is none";
    const std::string output = Written(archive, dir);
    test::WriteBytes(dir / "out.kmz", output);
    EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");

    const auto before = UnpackArchive(input);
    const auto after = UnpackArchive(output);
    ASSERT_EQ(after.size(), before.size());
    // The take-off point is written latitude first and the coordinates longitude first: 35.6 +
    // 0.0089973 = 35.6089973 and 139.7 - 0.0110655 = 139.6889345, with the height left as it is.
    EXPECT_EQ(after[1].bytes,
        Replaced(kTemplate,
            { { "35.6,139.7,432.986418", "35.6089973,139.6889345,432.986418" },
                { "139.75,36.1", "139.7389345,36.1089973" } }));
    // The same two offsets apply although the route's latitudes differ: 36.12 + 0.0089973 =
    // 36.1289973. The blanks around 139.72 stay where they were.
    EXPECT_EQ(after[2].bytes,
        Replaced(kWaylines,
            { { "139.75,36.1", "139.7389345,36.1089973" }, { "35.65, 139.72 ,", "35.6589973, 139.7089345 ," },
                { "139.76,36.12", "139.7489345,36.1289973" } }));
    for (std::size_t i : { 0, 3, 4, 5, 6 }) {
        SCOPED_TRACE(before[i].name);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].stored, before[i].stored);
    }
}

// The line mode moves a mission's tuple lines and counts what only the
// any-layout rules would move: the take-off point, and a route whose points
// stand on their tags' lines, which the line mode cannot move at all.
TEST(KmzArchive, TheLineModeCountsTheMissionPointsItLeaves)
{
    // In the first row the one tuple that moves is 139.75,36.1,60, alone on its line in the
    // template; the 4 left are the take-off point and the three positions of the route. The route
    // alone leaves those 3.
    struct {
        const char *name;
        std::vector<ArchiveEntry> entries;
        std::size_t moved;
        std::size_t unmoved;
    } cases[] = {
        { "template and route",
            { { .name = "wpmz/template.kml", .bytes = kTemplate },
                { .name = "wpmz/waylines.wpml", .bytes = kWaylines } },
            1, 4 },
        { "the route alone", { { .name = "wpmz/waylines.wpml", .bytes = kWaylines } }, 0, 3 },
    };
    for (const auto &c : cases) {
        KmzArchive archive = KmzArchive::Correct(
            "mission.kmz", BuildArchive(c.entries), ShiftEachEntry("mission.kmz", 10, -10, CorrectionMode::LineRule));
        EXPECT_EQ(archive.Counts().moved, c.moved) << c.name;
        EXPECT_EQ(archive.Counts().unmoved, c.unmoved) << c.name;
    }
}

// Entries whose names do not say so are documents when their bytes are KML:
// XML whose root is kml in a KML namespace.
TEST(KmzArchive, AnEntryWhoseBytesAreAKmlDocumentIsCorrectedWhateverItsName)
{
    const std::string kml = "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n<coordinates>\n139.7,35.6,0\n"
                            "</coordinates>\n</kml>\n";
    // The long comment and the 300 blanks put the root well behind the first bytes, so a look at a
    // short fixed start would miss it. A name under __MACOSX/ rules an entry out whatever its
    // bytes are.
    struct {
        const char *name;
        std::string bytes;
        bool document;
    } cases[] = {
        { "route.xml", kml, true },
        { "files/doc", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- " + std::string(1000, 'c') + " -->\n" + kml, true },
        { "prefixed.txt", "<k:kml xmlns:k=\"http://www.opengis.net/kml/2.2\"/>", true },
        { "blanks-first.xml", std::string(300, ' ') + "\r\n" + kml, true },
        { "plain.xml", "<kml>\n<coordinates>\n139.7,35.6,0\n</coordinates>\n</kml>\n", false },
        { "other.xml", "<kml xmlns=\"urn:other\"><coordinates>139.7,35.6</coordinates></kml>", false },
        { "page.html", "<html><body>139.7,35.6</body></html>", false },
        { "image.png", "\x89PNG\r\n\x1a\n" + RandomBytes(200), false },
        { "empty.txt", "", false },
        { "__MACOSX/route.xml", kml, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // doc.kml is there in each row so that the archive has a document; without one the rows
        // expected to be copied would end in the error for an archive without KML.
        const std::string input = BuildArchive(
            { { .name = "doc.kml", .bytes = test::kSampleDocument }, { .name = c.name, .bytes = c.bytes } });
        std::vector<std::string> seen;
        KmzArchive::Correct("in.kmz", input, WholeEntry([&](std::string_view name, std::string bytes) {
            seen.emplace_back(name);
            return Corrected(name, bytes);
        }));
        EXPECT_EQ(seen.size() == 2 && seen[1] == c.name, c.document);
    }
}

// Every header of an archive as its producer wrote it survives the
// correction: an untouched entry keeps its records byte for byte (only its
// offset in the central directory follows what moved before it), a corrected
// one keeps all but its CRC, sizes and offset, and the archive its comment.
// The producers' own quirks are the rows: DOS dates that are no dates, the
// UTF-8 flag on ASCII names, data descriptors with and without their
// signature, extra fields that differ between the two headers.
TEST(KmzArchive, KeepsEveryHeaderOfTheEntriesAndTheArchive)
{
    const std::string kml = "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n</kml>\r\n";
    const std::string png = "\x89PNG\r\n\x1a\n" + RandomBytes(700);
    // The length is given because the field contains a NUL. One row puts this field in the local
    // header and a shorter one in the central record, so taking either for both would show.
    const std::string timestamp("UT\5\0\1\x80\x2d\x5e\x5e", 9);
    struct {
        const char *producer;
        std::vector<test::RawEntry> entries;
        std::string comment;
    } cases[] = {
        { "Google Earth: 1980-00-00 00:00 on every entry",
            { { .name = "doc.kml", .bytes = kml, .madeBy = 0x0014 },
                { .name = "files/photo.png", .bytes = png, .method = ZIP_CM_STORE, .madeBy = 0x0014 } },
            "" },
        { "ArcGIS: 1980-01-00, a time, extra fields",
            { { .name = "files/photo.png",
                  .bytes = png,
                  .dosDate = 0x0020,
                  .dosTime = 0x6b4d,
                  .localExtra = timestamp,
                  .centralExtra = timestamp.substr(0, 9) },
                { .name = "doc.kml",
                    .bytes = kml,
                    .dosDate = 0x0020,
                    .dosTime = 0x6b4d,
                    .localExtra = timestamp,
                    .centralExtra = std::string("UT\1\0\1", 5) } },
            "" },
        { "UTF-8 flag on ASCII names, data descriptors with their signature",
            { { .name = "doc.kml", .bytes = kml, .flags = 0x0808, .dosDate = 0x5a21, .dosTime = 0x8000 },
                { .name = "images/icon.png", .bytes = png, .flags = 0x0808, .dosDate = 0x5a21, .dosTime = 0x8000 } },
            "" },
        { "data descriptors without a signature, a stored document",
            { { .name = "files/", .dosDate = 0x4c45 },
                { .name = "files/doc.kml",
                    .bytes = kml,
                    .method = ZIP_CM_STORE,
                    .flags = 0x0008,
                    .descriptorSignature = false },
                { .name = "files/model.dae",
                    .bytes = std::string(3000, 'x'),
                    .flags = 0x0008,
                    .descriptorSignature = false } },
            "" },
        { "comments on the entries and the archive, a document where nothing moves",
            { { .name = "doc.kml", .bytes = kml, .flags = 0x0006, .comment = "the map" },
                { .name = "legend.kml", .bytes = "<kml></kml>\r\n", .comment = "nothing to move" },
                { .name = "photo.png", .bytes = png, .comment = "\xE5\x86\x99\xE7\x9C\x9F" } },
            "made for the test" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.producer);
        test::TempDir dir;
        // The rows' header values go into the archive as they are, even those that no calendar
        // has: the date 0x0020 is 1 in the month bits and 0 in the day bits, hence 1980-01-00.
        const std::string input = test::BuildRawArchive(c.entries, c.comment);
        KmzArchive archive
            = KmzArchive::Correct("in.kmz", input, ShiftEachEntry("in.kmz", 10, -10, CorrectionMode::AnyLayout));
        const std::string output = Written(archive, dir);
        test::WriteBytes(dir / "out.kmz", output);
        EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");

        const test::ArchiveRecords before = test::ReadRecords(input);
        const test::ArchiveRecords after = test::ReadRecords(output);
        EXPECT_EQ(after.comment, before.comment);
        ASSERT_EQ(after.entries.size(), before.entries.size());
        const auto unpacked = UnpackArchive(output, nullptr, false);
        std::int64_t moved = 0; // what the records before an entry grew
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            const test::RawEntry &entry = c.entries[i];
            const test::EntryRecords &was = before.entries[i];
            const test::EntryRecords &is = after.entries[i];
            SCOPED_TRACE(entry.name);
            // The records before this entry decide where it starts: if a document ahead of it grew
            // by 3 bytes, an entry at 200 must now be at 203. The entry's own growth is added only
            // further down, after this check.
            EXPECT_EQ(is.localOffset, was.localOffset + moved);
            // The central record but for its offset, and for a corrected
            // entry its CRC and sizes, which its local header also holds
            // unless a data descriptor holds them.
            const bool corrected = unpacked[i].bytes != entry.bytes;
            // Copies in which the fields allowed to differ are put back to their old values; what
            // then still differs from the old record is a header that was not kept.
            std::string central = is.central;
            std::string local = is.local;
            std::string descriptor = is.descriptor;
            // Bytes 42 to 45 of a central record are the offset of the local header, which was
            // checked above.
            central.replace(42, 4, was.central.substr(42, 4));
            if (corrected) {
                EXPECT_EQ(unpacked[i].bytes, CorrectedAsAFile(entry.bytes, true));
                // Three fields of 4 bytes each, the CRC, the compressed and the unpacked size, lie
                // together from byte 16 in the central record and from byte 14 in the local
                // header.
                central.replace(16, 12, was.central.substr(16, 12));
                local.replace(14, 12, was.local.substr(14, 12));
                // A data descriptor is 16 bytes with its signature and 12 without; counting 12
                // from its end finds the CRC and sizes in both. An entry without a descriptor must
                // have them right in the local header, so there the two headers have to agree.
                if (!descriptor.empty())
                    descriptor.replace(descriptor.size() - 12, 12, was.descriptor.substr(was.descriptor.size() - 12));
                else
                    EXPECT_EQ(is.local.substr(14, 12), is.central.substr(16, 12));
                moved += static_cast<std::int64_t>(is.data.size()) - static_cast<std::int64_t>(was.data.size());
            } else {
                EXPECT_EQ(is.data, was.data);
            }
            EXPECT_EQ(central, was.central) << "the central record";
            EXPECT_EQ(local, was.local) << "the local header";
            EXPECT_EQ(descriptor, was.descriptor) << "the data descriptor";
        }
        // Nothing but the corrected data may change the length: a header, extra field or comment
        // added or lost would show here.
        EXPECT_EQ(output.size(), input.size() + moved);
    }
}

// An archive in the ZIP64 form, or a document compressed by a method other
// than deflate, is rebuilt by libzip: corrected all the same, the other
// entries' data copied as it is.
TEST(KmzArchive, AnArchiveThatIsNotCopiedRecordByRecordIsRebuilt)
{
    test::TempDir dir;
    test::WriteBytes(dir / "doc.kml", test::kSampleDocument);
    test::WriteBytes(dir / "photo.png", RandomBytes(500));
    ASSERT_EQ(std::system(("cd '" + dir.Path() + "' && zip -q -fz zip64.kmz doc.kml photo.png").c_str()), 0);
    struct {
        const char *form;
        std::string archive;
    } cases[] = {
        { "ZIP64", test::ReadBytes(dir / "zip64.kmz") },
        { "bzip2",
            BuildArchive({ { .name = "doc.kml", .bytes = test::kSampleDocument, .method = ZIP_CM_BZIP2 },
                { .name = "photo.png", .bytes = RandomBytes(500) } }) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        // Passes over this row alone, where GTEST_SKIP would end the whole test.
        if (std::string_view(c.form) == "bzip2" && !zip_compression_method_supported(ZIP_CM_BZIP2, 1))
            continue;
        KmzArchive archive
            = KmzArchive::Correct("in.kmz", c.archive, ShiftEachEntry("in.kmz", 10, -10, CorrectionMode::LineRule));
        test::WriteBytes(dir / "out.kmz", Written(archive, dir));
        EXPECT_EQ(test::UnzipTestFailure(dir / "out.kmz"), "");
        const auto before = UnpackArchive(c.archive, nullptr, false);
        const auto after = UnpackArchive(test::ReadBytes(dir / "out.kmz"));
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].bytes, test::kSampleShifted);
        EXPECT_EQ(after[0].method, before[0].method);
        EXPECT_EQ(after[1].stored, before[1].stored);
    }
}

// `archive`, holding one entry, claiming `size` bytes unpacked in both its headers.
std::string WithClaimedSize(std::string archive, std::uint32_t size)
{
    // The unpacked size stands at byte 22 of the local header and byte 24 of the central record, 4
    // bytes with the lowest first: 10 becomes 10, 0, 0, 0. The compressed size stays true, so the
    // data can still be found.
    const std::size_t central = archive.find("PK\1\2");
    for (std::size_t at : { std::size_t { 22 }, central + 24 })
        for (int i = 0; i < 4; ++i)
            archive[at + i] = static_cast<char>(size >> (8 * i));
    return archive;
}

// An entry that unpacks to far more than its headers state is refused as
// soon as it goes beyond them: the correction never sees more.
TEST(KmzArchive, AnEntryIsNeverUnpackedBeyondItsStatedSize)
{
    const std::string bomb
        = WithClaimedSize(BuildArchive({ { .name = "doc.kml", .bytes = std::string(8 << 20, ' ') } }), 10);
    std::size_t seen = 0;
    // Counts each piece as it arrives instead of using WholeEntry, which would keep its bytes to
    // itself if the reader threw. The counter lies outside the callback and so survives the
    // exception.
    const KmlEntryCorrection counting = [&](const KmlEntry &entry, const StreamSink &) {
        PieceReader read = entry.Open();
        // Far larger than the stated 10 bytes, so the bound has to come from the reader and not
        // from the size asked for.
        char piece[65536];
        while (std::size_t n = read(piece, sizeof piece))
            seen += n;
        return ShiftCounts {};
    };
    try {
        KmzArchive::Correct("in.kmz", bomb, counting);
        ADD_FAILURE() << "no error";
    } catch (const CommandError &e) {
        EXPECT_STREQ(e.what(), "ファイル \"in.kmz\" の \"doc.kml\" は壊れているため読めません");
    }
    EXPECT_LE(seen, 10u);
}

// An encrypted entry is copied when it is no document, but a document that cannot be read cannot
// be corrected, so the whole archive is refused. The message names encryption rather than damage,
// and the entry by its path as written.
TEST(KmzArchive, AnEncryptedKmlEntryIsRefused)
{
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip cannot encrypt";
    const std::string input = BuildArchive({
        { .name = "photo.jpg", .bytes = RandomBytes(100) },
        { .name = "files/Doc.KML", .bytes = test::kSampleDocument, .password = "pass" },
    });
    try {
        KmzArchive::Correct("in.kmz", input, WholeEntry(Corrected));
        ADD_FAILURE() << "no error";
    } catch (const CommandError &e) {
        EXPECT_STREQ(e.what(), "ファイル \"in.kmz\" の \"files/Doc.KML\" は暗号化されているため補正できません");
    }
}

} // namespace
} // namespace orvella
