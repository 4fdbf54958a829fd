// The line list's load on arbitrary bytes: no line holds CR, LF or NUL; the
// saved bytes are the input cut at its first NUL with every break made CR LF
// and a final break added; loading the saved bytes gives the same lines; and
// a list built by copying and sharing those lines saves the same bytes.
#include "FuzzCheck.h"
#include "LineList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using orvella::LineList;

namespace {

// The break rules spelled out byte by byte, independently of the list's own walk.
std::string Normalised(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string out;
    bool lineOpen = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            lineOpen = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += c;
            lineOpen = true;
        }
    }
    if (lineOpen)
        out += "\r\n";
    return out;
}

std::string Saved(const LineList &list)
{
    return orvella::fuzz::WrittenBytes([&](int fd) { list.WriteTo(fd); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    LineList list;
    list.LoadFromBytes(input);
    for (std::size_t i = 0; i < list.Count(); ++i)
        ORVELLA_FUZZ_CHECK(list.Line(i).find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
            "line " + std::to_string(i));

    std::string saved = Saved(list);
    ORVELLA_FUZZ_CHECK(saved == Normalised(input), "saved bytes");

    LineList reloaded;
    reloaded.LoadFromBytes(saved);
    ORVELLA_FUZZ_CHECK(reloaded.Count() == list.Count(), "count after reload");
    for (std::size_t i = 0; i < list.Count(); ++i)
        ORVELLA_FUZZ_CHECK(reloaded.Line(i) == list.Line(i), "line " + std::to_string(i));

    // Alternate owned copies with shared lines, as the corrected document does.
    LineList mixed;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (i % 2)
            mixed.Append(list.Line(i));
        else
            mixed.AppendFrom(list, i);
    }
    list.Clear(); // the shared bytes must outlive the list they came from
    ORVELLA_FUZZ_CHECK(Saved(mixed) == saved, "mixed list");
    return 0;
}
