// What the line mode leaves: the coordinates the any-layout rules would move
// that the line rule did not, counted so that a run can say so. A cheap scan
// proves the count zero for documents laid out as the line rule expects;
// only the others are parsed.
#pragma once

#include "base/ProgressReport.h"
#include "files/FileReading.h"
#include "rules/ShiftCoordinates.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella {

/// The cheap proof that the any-layout rules would find nothing beyond the
/// line rule's blocks, taken line by line: every tag that names a target is a
/// marker line, the markers open and close blocks in turn, and no other
/// markup stands inside a block, so each coordinates element holds exactly
/// the lines of one block. When, in addition, every line of every block was a
/// tuple line or blank, each tuple the any-layout rules could move is one the
/// line rule moved (a tuple that joins two lines has four commas and moves in
/// neither).
class LineRuleCoverage {
public:
    /// A proof over lines that start inside a block or not.
    explicit LineRuleCoverage(bool inBlock = false)
        : inBlock_(inBlock)
    {
    }
    /// Takes the next line of the document, without its break.
    void Take(std::string_view line);
    /// Takes a part of a line too long to be taken whole, in a block or not (see
    /// StreamLimits). A tag in it is taken as one that may name a target: the
    /// proof then fails, and the count is made.
    void TakeLongLinePart(std::string_view part);
    /// True when the proof holds for the lines taken, the last of a document.
    bool Covers() const { return !broken_ && !inBlock_; }
    /// Takes what `next` proved of the lines that follow these, taken from
    /// the block state these end in (which, while the proof holds, is the
    /// line rule's).
    void Join(const LineRuleCoverage &next)
    {
        broken_ = broken_ || next.broken_;
        inBlock_ = next.inBlock_;
    }

private:
    bool inBlock_ = false;
    bool broken_ = false;
};

/// The proof of LineRuleCoverage for the whole text of a document, by one scan.
bool LineRuleCovers(std::string_view text);

/// How many coordinates of the document `text` the any-layout rules would
/// move that the line rule leaves where they were. 0 for a document that is
/// not well-formed XML, which the any-layout mode would not rewrite at all.
/// Reports the bytes of `text` gone through.
std::size_t CountLeftByLineRule(std::string_view text, const Progress &progress = {});

/// The same count for the document read from `fd` to its end, in pieces, with
/// memory that does not grow with the document (apart from an open target),
/// for a document that is not held whole.
/// `progress`, when set, is told how many of `size` bytes are read (0 when
/// the size is not known).
std::size_t CountLeftByLineRule(int fd, std::string_view name, const Progress &progress = {}, std::uint64_t size = 0);
/// The same count for a document that `read` delivers in pieces.
std::size_t CountLeftByLineRule(const PieceReader &read, std::string_view name);

} // namespace orvella
