// The KMZ rebuild on arbitrary bytes: it either stops with a CommandError or
// gives an archive that opens again, whose KML entries hold exactly what the
// correction made of the input's, in the same order, and which comes back
// byte for byte when a second run changes nothing in it.
#include "FuzzCheck.h"
#include "base/CommandError.h"
#include "base/WorkerPool.h"
#include "kmz/KmzArchive.h"
#include "lines/LineList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using orvella::KmzArchive;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Everything a reader delivers.
std::string ReadAll(const orvella::PieceReader &read)
{
    std::string bytes;
    char piece[4096];
    while (std::size_t n = read(piece, sizeof piece))
        bytes.append(piece, n);
    return bytes;
}

// Records every KML entry it meets in `entries` and changes every other one
// (counted as moved), so that replaced and kept KML entries meet.
orvella::KmlEntryCorrection Recording(Entries &entries, bool change)
{
    return [&entries, change](const orvella::KmlEntry &entry, const orvella::StreamSink &out) {
        std::string bytes = ReadAll(entry.Open());
        bool moved = change && entries.size() % 2 == 0;
        if (moved)
            bytes += "<!-- moved -->";
        entries.emplace_back(entry.Name(), bytes);
        out.write(bytes);
        return orvella::ShiftCounts { .moved = moved ? 1u : 0u };
    };
}

// Read back as it is: an archive holds NUL bytes, where the document reader stops.
std::string Written(const KmzArchive &archive)
{
    return orvella::fuzz::WrittenBytes([&](int fd) { archive.WriteTo(fd); });
}

} // namespace

// Two workers, kept for the whole run: blocks still go to other threads and
// come back in order, but no entry starts a thread. Starting one for every
// entry past a block (one per processor, eight here) cost more under the
// sanitizers than the rebuild itself, and on the one core a run is given the
// other six would only wait their turn.
// libzip turns each entry's DOS date into a time_t with mktime, which with
// TZ unset reads the zone's file again at every call, a tenth of a run's
// time: TZ names that same file (unless the user set TZ), so the times
// stay those of the machine's zone and the file is read once.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", ":/etc/localtime", 0);
    setenv("ORVELLA_THREADS", "2", 1);
    static const std::shared_ptr<orvella::WorkerPool> pool = orvella::WorkerPool::Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    Entries made;
    std::optional<KmzArchive> corrected;
    try {
        corrected.emplace(KmzArchive::Correct("in.kmz", input, Recording(made, true)));
    } catch (const orvella::CommandError &) {
        return 0;
    }
    const std::string output = Written(*corrected);

    Entries seen;
    std::optional<KmzArchive> again;
    try {
        again.emplace(KmzArchive::Correct("out.kmz", output, Recording(seen, false)));
    } catch (const orvella::CommandError &e) {
        ORVELLA_FUZZ_CHECK(false, e.what());
    }
    ORVELLA_FUZZ_CHECK(seen == made, "KML entries of the rebuilt archive");
    ORVELLA_FUZZ_CHECK(Written(*again) == output, "unchanged archive");
    return 0;
}
