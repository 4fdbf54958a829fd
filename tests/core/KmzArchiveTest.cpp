#include "KmzArchive.h"

#include "CommandError.h"
#include "TestArchives.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// A marker the test correction puts in front of each document.
std::string Corrected(std::string_view name, std::string_view bytes)
{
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
    EXPECT_TRUE(IsZipArchive(std::string("PK\3\4", 4)));
    for (std::string_view notZip : { "", "PK", "PK\5\6", "<kml>", "\xEF\xBB\xBFPK\3\4" })
        EXPECT_FALSE(IsZipArchive(notZip)) << notZip;

    for (std::string_view kml : { "doc.kml", "files/other.KML", "a/b/Doc.Kml", ".kml" })
        EXPECT_TRUE(IsKmlEntryName(kml)) << kml;
    for (std::string_view other : { "doc.kmz", "kml", "files.kml/", "doc.kml.txt", "doc_kml" })
        EXPECT_FALSE(IsKmlEntryName(other)) << other;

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
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, [&](std::string_view name, std::string bytes) {
        seen.emplace_back(name);
        return Corrected(name, bytes);
    });
    EXPECT_EQ(seen, std::vector<std::string> { "doc.kml" });
    const auto before = UnpackArchive(input);
    const auto after = UnpackArchive(Written(archive, dir));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].bytes, Corrected("doc.kml", test::kSampleDocument));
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
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, [&](std::string_view name, std::string bytes) {
        seen.emplace_back(name);
        return Corrected(name, bytes);
    });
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
        if (IsKmlEntryName(before[i].name)) {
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
        = KmzArchive::Correct("in.kmz", input, [](std::string_view, std::string bytes) { return bytes; });
    EXPECT_EQ(Written(archive, dir), input);
}

TEST(KmzArchive, AnEncryptedEntryThatIsNoKmlIsCopiedAsItIs)
{
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip cannot encrypt";
    test::TempDir dir;
    const std::string input = BuildArchive({
        { .name = "doc.kml", .bytes = test::kSampleDocument },
        { .name = "secret.png", .bytes = RandomBytes(2000), .password = "pass" },
    });
    KmzArchive archive = KmzArchive::Correct("in.kmz", input, Corrected);
    const auto before = UnpackArchive(input, "pass");
    const auto after = UnpackArchive(Written(archive, dir), "pass");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].bytes, Corrected("doc.kml", test::kSampleDocument));
    EXPECT_EQ(after[1].encryption, ZIP_EM_AES_256);
    EXPECT_EQ(after[1].stored, before[1].stored);
    EXPECT_EQ(after[1].bytes, before[1].bytes);
}

// `archive` with the first byte of `part` (which occurs once in it) changed.
std::string WithByteChanged(std::string archive, const std::string &part)
{
    std::size_t at = archive.find(part);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(archive.find(part, at + 1), std::string::npos);
    archive[at] = static_cast<char>(archive[at] ^ 0x20);
    return archive;
}

// `archive`, holding one entry, with its compression method set to `method`
// in both its headers.
std::string WithMethod(std::string archive, std::uint16_t method)
{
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
    EXPECT_EQ(std::system(("cd '" + dir.Path() + "' && zip -q -fz doc.kmz doc.kml").c_str()), 0);
    std::string archive = test::ReadBytes(dir / "doc.kmz");
    // The central directory's ZIP64 field: tag 1, 8 bytes, the unpacked size.
    std::string field("\1\0\10\0", 4);
    for (int i = 0; i < 8; ++i)
        field += static_cast<char>(test::kSampleDocument.size() >> (8 * i));
    std::size_t at = archive.find(field);
    EXPECT_NE(at, std::string::npos);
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

    const KmlEntryCorrection pass = [](std::string_view, std::string bytes) { return bytes + "\r\n"; };
    const KmlEntryCorrection failing
        = [](std::string_view, std::string) -> std::string { throw CommandError(FailureKind::DivideByZero); };
    const KmlEntryCorrection exhausting = [](std::string_view, std::string) -> std::string { throw std::bad_alloc(); };
    const std::string damagedArchive = "ファイル \"in.kmz\" は壊れているため ZIP アーカイブとして読めません";
    const std::string noKml = "ファイル \"in.kmz\" は ZIP アーカイブですが、KML のエントリ (.kml) がありません";
    const std::string damagedEntry = "ファイル \"in.kmz\" の \"doc.kml\" は壊れているため読めません";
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
        { "deflated KML changed", WithByteChanged(deflated, deflatedData), pass, damagedEntry },
        { "unknown compression method", WithMethod(textOnly, 14), pass,
            "ファイル \"in.kmz\" の \"doc.kml\" は対応していない方式で圧縮されているため読めません" },
        { "no KML entry", BuildArchive({ { .name = "doc.kmz", .bytes = "x" }, { .name = "files/" } }), pass, noKml },
        { "only an AppleDouble KML entry",
            BuildArchive({ { .name = "__MACOSX/._doc.kml", .bytes = std::string(1, '\0') } }), pass, noKml },
        { "correction fails", stored, failing, std::string(kDivideByZeroText) },
        { "correction runs out of memory", stored, exhausting,
            "ファイル \"in.kmz\" の \"doc.kml\" は大きすぎてメモリに読み込めません" },
        { "a petabyte claimed", ClaimingSize(std::uint64_t { 1 } << 50), pass,
            "ファイル \"in.kmz\" の \"doc.kml\" は大きすぎてメモリに読み込めません" },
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

TEST(KmzArchive, AnEncryptedKmlEntryIsRefused)
{
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip cannot encrypt";
    const std::string input = BuildArchive({
        { .name = "photo.jpg", .bytes = RandomBytes(100) },
        { .name = "files/Doc.KML", .bytes = test::kSampleDocument, .password = "pass" },
    });
    try {
        KmzArchive::Correct("in.kmz", input, Corrected);
        ADD_FAILURE() << "no error";
    } catch (const CommandError &e) {
        EXPECT_STREQ(e.what(), "ファイル \"in.kmz\" の \"files/Doc.KML\" は暗号化されているため補正できません");
    }
}

} // namespace
} // namespace orvella
