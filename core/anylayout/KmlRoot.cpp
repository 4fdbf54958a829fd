#include "anylayout/KmlRoot.h"

#include "base/CommandError.h"
#include "rules/KmlTargets.h"

#include <algorithm>

namespace orvella {

namespace {

// Ends the parse at the root's start tag: nothing after it is needed.
struct RootFound { };

} // namespace

RootElementFinder::RootElementFinder()
    : feeder_({}, *this)
{
}

RootElementFinder::~RootElementFinder() = default;

void RootElementFinder::Arrived(std::string_view)
{
}

void RootElementFinder::StartElement(std::string_view qualifiedName, std::uint64_t end)
{
    qualifiedRoot_ = std::string(qualifiedName);
    // The parser reports names in its own encoding of the bytes, so the name
    // is taken from the document: a start tag runs from the last '<' before
    // its end (no attribute value may hold one) to the first blank, '/' or '>'.
    std::string_view tag = std::string_view(seen_).substr(0, std::min<std::uint64_t>(end, seen_.size()));
    std::size_t open = tag.rfind('<');
    if (open != tag.npos) {
        std::string_view name = tag.substr(open + 1);
        std::size_t stop = 0;
        while (stop < name.size() && !IsXmlSpace(name[stop]) && name[stop] != '/' && name[stop] != '>')
            ++stop;
        root_ = std::string(name.substr(0, stop));
    }
    throw RootFound();
}

void RootElementFinder::Parse(bool final, std::string_view bytes)
{
    try {
        if (final)
            feeder_.Finish();
        else
            feeder_.Feed(bytes);
    } catch (const RootFound &) {
        done_ = true;
    } catch (const CommandError &) {
        // Not well-formed (or a NUL byte) before any start tag: no root to tell.
        done_ = true;
    }
}

bool RootElementFinder::Feed(std::string_view bytes)
{
    if (done_)
        return true;
    bytes = bytes.substr(0, kRootSearchLimit - std::min(kRootSearchLimit, seen_.size()));
    seen_ += bytes;
    Parse(false, bytes);
    // The parser takes its input in blocks: what is left of the limit is
    // parsed as if the document ended there.
    if (!done_ && seen_.size() >= kRootSearchLimit)
        Finish();
    return done_;
}

void RootElementFinder::Finish()
{
    if (!done_)
        Parse(true, {});
    done_ = true;
}

std::optional<std::string> RootElementOf(std::string_view start)
{
    RootElementFinder finder;
    finder.Feed(start);
    finder.Finish();
    return finder.Root();
}

bool IsKmlRoot(std::string_view root)
{
    std::size_t colon = root.rfind(':');
    return (colon == root.npos ? root : root.substr(colon + 1)) == "kml";
}

bool IsKmlRootInKmlNamespace(std::string_view qualifiedRoot)
{
    std::size_t separator = qualifiedRoot.rfind(kNamespaceSeparator);
    return separator != qualifiedRoot.npos && qualifiedRoot.substr(separator + 1) == "kml"
        && IsKmlNamespace(qualifiedRoot.substr(0, separator));
}

void RefuseNonKml(std::string_view path, const std::optional<std::string> &root)
{
    if (root && !IsKmlRoot(*root))
        throw CommandError(Failure { .kind = FailureKind::NotKml, .path = std::string(path), .element = *root });
}

void RefuseNonKml(std::string_view path, const std::optional<std::string> &root, const ShiftCounts &counts)
{
    if (counts.moved == 0 && counts.unmoved == 0)
        RefuseNonKml(path, root);
}

} // namespace orvella
