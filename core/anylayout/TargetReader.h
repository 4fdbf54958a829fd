// Finding targets: which elements hold coordinates, and which of them may be
// read. Targets are the elements coordinates, longitude, latitude, north,
// south, east and west in a KML namespace or in none, coord in Google's
// extension namespace, and DJI's mission elements takeOffRefPoint and
// waypointPoiPoint in a namespace of DJI's mission language (any revision).
// A target holding a child element, a CDATA section or a reference, or
// (other than coordinates) a comment, is left whole. The reader follows the
// parser's events and hands each target that may be read, once its end tag
// has shown it, to whoever reads its text (TextReader tells what it means).
#pragma once

#include "anylayout/ByteSplicer.h"
#include "anylayout/TextReader.h"
#include "files/HeldBytes.h"
#include "rules/KmlTargets.h"
#include "rules/ShiftCoordinates.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvella {

/// Where the targets a TargetReader finds go, in document order.
class FoundTargets {
public:
    /// A target of kind `target` that may be read, its content from
    /// `content.start` to `content.end`, which the reader's bytes still hold;
    /// in coordinates, the comments and processing instructions inside it
    /// wait in `islands`, in order.
    virtual void Found(KmlTarget target, TextSpan content, HeldQueue<TextSpan> &islands) = 0;

protected:
    ~FoundTargets() = default;
};

class TargetReader {
public:
    /// Finds the targets in the parser's events; `bytes` must keep the text
    /// from the start of an open target's content on.
    TargetReader(UnwrittenBytes &bytes, FoundTargets &found);

    void StartElement(std::string_view name, std::uint64_t end);
    void EndElement(std::uint64_t start, std::uint64_t end);
    /// A comment or processing instruction.
    void Markup(std::uint64_t start, std::uint64_t end);
    void StartCdata();

    /// The targets left whole (as unmoved coordinates).
    ShiftCounts Counts() const { return counts_; }
    /// The start of the content of the target still open, if one is: no
    /// coordinate lies before it that has not been handed on.
    std::optional<std::uint64_t> OpenTarget() const;

private:
    void TakeText(std::uint64_t end);
    void EndTarget(std::uint64_t contentEnd);

    UnwrittenBytes &bytes_;
    FoundTargets &found_;
    ShiftCounts counts_;

    bool inTarget_ = false;
    KmlTarget target_ = KmlTarget::None;
    std::uint64_t contentStart_ = 0;
    unsigned childDepth_ = 0;
    bool tainted_ = false;
    bool reference_ = false; // a reference in the target's text so far
    std::uint64_t textFrom_ = 0; // where the text after the last comment starts
    // The comments and processing instructions in a coordinates target, which
    // may hold millions of them.
    HeldQueue<TextSpan> islands_;
};

} // namespace orvella
