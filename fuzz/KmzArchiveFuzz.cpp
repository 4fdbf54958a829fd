// The KMZ rebuild on arbitrary bytes: it either stops with a CommandError or
// gives an archive that opens again, whose KML entries hold exactly what the
// correction made of the input's, in the same order, and which comes back
// byte for byte when a second run changes nothing in it.
#include "CommandError.h"
#include "FuzzCheck.h"
#include "KmzArchive.h"
#include "LineList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using orvella::KmzArchive;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Read back as it is: an archive holds NUL bytes, where the document reader stops.
std::string Written(const KmzArchive &archive)
{
    return orvella::fuzz::WrittenBytes([&](int fd) { archive.WriteTo(fd); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Entries made;
    std::optional<KmzArchive> corrected;
    try {
        corrected.emplace(KmzArchive::Correct("in.kmz", input, [&](std::string_view name, std::string bytes) {
            // Every other entry changes, so that replaced and copied KML entries meet.
            if (made.size() % 2 == 0)
                bytes += "<!-- moved -->";
            made.emplace_back(name, bytes);
            return bytes;
        }));
    } catch (const orvella::CommandError &) {
        return 0;
    }
    const std::string output = Written(*corrected);

    Entries seen;
    std::optional<KmzArchive> again;
    try {
        again.emplace(KmzArchive::Correct("out.kmz", output, [&](std::string_view name, std::string bytes) {
            seen.emplace_back(name, bytes);
            return bytes;
        }));
    } catch (const orvella::CommandError &e) {
        ORVELLA_FUZZ_CHECK(false, e.what());
    }
    ORVELLA_FUZZ_CHECK(seen == made, "KML entries of the rebuilt archive");
    ORVELLA_FUZZ_CHECK(Written(*again) == output, "unchanged archive");
    return 0;
}
