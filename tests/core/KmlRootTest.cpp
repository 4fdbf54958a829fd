// The root element a document starts with, as the XML parser finds it in
// the first bytes, however the document is cut into pieces.
#include "anylayout/KmlRoot.h"
#include "base/CommandError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvella {
namespace {

// One row is a document and the root name expected from it; nullopt means that no root element is
// found.
struct RootCase {
    const char *what;
    // A std::string, not a char pointer, because one document holds a NUL: its explicit length of
    // 28 is 21 bytes of declaration, the NUL and 6 bytes of root element.
    std::string document;
    std::optional<std::string> root;
};

const RootCase kRootCases[] = {
    { "KML with its declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"x\"><Document/></kml>",
        "kml" },
    { "a prefix is kept as written", "<kml:kml xmlns:kml=\"http://www.opengis.net/kml/2.2\"/>", "kml:kml" },
    { "after a byte-order mark, a comment and a doctype",
        "\xEF\xBB\xBF<!-- made by hand -->\r\n<!DOCTYPE html>\r\n<html lang=\"en\">", "html" },
    { "an attribute value that holds '>'", "<html title=\"a > b\">\n<body>", "html" },
    { "a name in UTF-8 bytes", "<地図>\n</地図>", "地図" },
    { "a bare Document", "<Document><Placemark/></Document>", "Document" },
    { "not well-formed after the root's start tag", "<html><head><meta charset=\"utf-8\"></head>", "html" },
    { "no XML at all", "139.7,35.6,0\n139.8,35.7,0\n", std::nullopt },
    { "not well-formed before any element", "<?xml version=\"1.0\"?>\n<!-- unended", std::nullopt },
    { "a NUL byte before the root", std::string("<?xml version=\"1.0\"?>\0<kml/>", 28), std::nullopt },
    { "empty", "", std::nullopt },
    { "the root beyond the bytes looked at", "<!--" + std::string(kRootSearchLimit, '-') + "--><kml/>", std::nullopt },
};

TEST(RootElementFinder, FindsTheRootAsWrittenOrNone)
{
    for (const RootCase &c : kRootCases) {
        // RootElementOf takes the whole document at once; the next test feeds the same rows to a
        // RootElementFinder by hand.
        EXPECT_EQ(RootElementOf(c.document), c.root) << c.what;
    }
}

TEST(RootElementFinder, FindsTheSameWhereverTheDocumentIsCut)
{
    for (const RootCase &c : kRootCases) {
        // Pieces of 1 byte cut the byte-order mark and the three-byte characters of 地図 apart,
        // pieces of 7 cut inside tags, and 4096 gives the short rows whole.
        for (std::size_t piece : { std::size_t { 1 }, std::size_t { 7 }, std::size_t { 4096 } }) {
            RootElementFinder finder;
            // Feeding stops once the finder is done, as the root may be known long before the end;
            // substr shortens the last piece.
            for (std::size_t at = 0; at < c.document.size() && !finder.Done(); at += piece)
                finder.Feed(std::string_view(c.document).substr(at, piece));
            // Finish is called even after an early stop, and for the empty row it is the only call
            // the finder gets before Root.
            finder.Finish();
            EXPECT_EQ(finder.Root(), c.root) << c.what << ", in pieces of " << piece;
        }
    }
}

// Only a document that gave no coordinate is refused for its root, and a KML
// root (with or without a prefix) or an unknown root never.
TEST(RefuseNonKml, RefusesOnlyAnotherRootThatGaveNoCoordinate)
{
    // No field is set, so this stands for a document in which neither moved nor unmoved
    // coordinates were met.
    const ShiftCounts none;
    const ShiftCounts moved { .moved = 1 };
    const ShiftCounts unmoved { .unmoved = 1 };
    EXPECT_NO_THROW(RefuseNonKml("a.kml", "kml", none));
    EXPECT_NO_THROW(RefuseNonKml("a.kml", "kml:kml", none));
    EXPECT_NO_THROW(RefuseNonKml("a.kml", std::nullopt, none));
    EXPECT_NO_THROW(RefuseNonKml("a.kml", "Document", moved));
    EXPECT_NO_THROW(RefuseNonKml("a.kml", "Document", unmoved));
    try {
        RefuseNonKml("page.kml", "html", none);
        ADD_FAILURE() << "an HTML page is refused";
    } catch (const CommandError &e) {
        EXPECT_EQ(e.Kind(), FailureKind::NotKml);
        EXPECT_STREQ(e.what(), "ファイル \"page.kml\" は KML の文書ではありません。ルート要素が <html> です");
    }
}

} // namespace
} // namespace orvella
