#include "anylayout/TargetReader.h"

#include "anylayout/ExpatFeeder.h"

#include <algorithm>
#include <cstring>

namespace orvella {

namespace {

constexpr std::string_view kGxNamespace = "http://www.google.com/kml/ext/2.2";
// DJI numbers each revision of its mission language in the namespace
// (".../wpmz/1.0.2", ".../wpmz/1.0.6"), with the same point elements in all.
constexpr std::string_view kWpmlNamespacePrefix = "http://www.dji.com/wpmz/";

// A target's text is read in pieces of this size.
constexpr std::size_t kTargetPiece = std::size_t { 1 } << 20;

// `name` as expat gives it: "namespace local" or, in no namespace, "local".
KmlTarget TargetOf(std::string_view name)
{
    std::size_t separator = name.rfind(kNamespaceSeparator);
    std::string_view local = separator == name.npos ? name : name.substr(separator + 1);
    KmlTarget target = KmlTargetOfLocalName(local);
    if (target == KmlTarget::None)
        return target;
    if (target == KmlTarget::Coord)
        return separator != name.npos && name.substr(0, separator) == kGxNamespace ? target : KmlTarget::None;
    if (target == KmlTarget::LatitudeFirst)
        return separator != name.npos && name.substr(0, separator).starts_with(kWpmlNamespacePrefix) ? target
                                                                                                     : KmlTarget::None;
    if (separator == name.npos)
        return target;
    return IsKmlNamespace(name.substr(0, separator)) ? target : KmlTarget::None;
}

} // namespace

TargetReader::TargetReader(UnwrittenBytes &bytes, FoundTargets &found)
    : bytes_(bytes)
    , found_(found)
{
}

std::optional<std::uint64_t> TargetReader::OpenTarget() const
{
    if (!inTarget_)
        return std::nullopt;
    return contentStart_;
}

void TargetReader::StartElement(std::string_view name, std::uint64_t end)
{
    if (inTarget_) {
        tainted_ = true;
        ++childDepth_;
        return;
    }
    KmlTarget target = TargetOf(name);
    if (target == KmlTarget::None)
        return;
    inTarget_ = true;
    target_ = target;
    contentStart_ = end;
    tainted_ = false;
    reference_ = false;
    textFrom_ = end;
    childDepth_ = 0;
    islands_.clear();
}

void TargetReader::EndElement(std::uint64_t start, std::uint64_t)
{
    if (!inTarget_)
        return;
    if (childDepth_ > 0) {
        --childDepth_;
        return;
    }
    inTarget_ = false;
    // An empty-element tag ends where it starts: its end event has no bytes.
    EndTarget(std::max(start, contentStart_));
}

// A comment or processing instruction inside a target: coordinates keep it as
// it is and read around it; any other target is left whole.
void TargetReader::Markup(std::uint64_t start, std::uint64_t end)
{
    if (!inTarget_ || childDepth_ > 0 || tainted_)
        return; // a target already left whole needs no more of its comments
    if (target_ != KmlTarget::Coordinates) {
        tainted_ = true;
        return;
    }
    TakeText(start);
    islands_.push_back({ start, end });
    textFrom_ = end;
}

void TargetReader::StartCdata()
{
    if (inTarget_)
        tainted_ = true;
}

// The text from the last comment to `end`, looked through for a reference
// (which the parser's text would replace, so that the target is left whole)
// while it is still at hand: just parsed, it is mostly in the piece being read.
void TargetReader::TakeText(std::uint64_t end)
{
    if (reference_)
        return;
    bytes_.Read(textFrom_, end, kTargetPiece,
        [&](std::string_view piece) { reference_ = reference_ || std::memchr(piece.data(), '&', piece.size()); });
}

void TargetReader::EndTarget(std::uint64_t contentEnd)
{
    TakeText(contentEnd);
    if (tainted_ || reference_) {
        ++counts_.unmoved;
        return;
    }
    found_.Found(target_, { contentStart_, contentEnd }, islands_);
}

} // namespace orvella
