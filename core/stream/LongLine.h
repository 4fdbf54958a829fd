// A line inside a block too long to be held in memory (a track written on one
// line, blanks without a break): the line mode still has to know whether it
// is a tuple line, which only its end can tell. Its bytes go, as they are
// read, to HeldBytes (memory, then an unnamed temporary file), and what the
// line rule looks at is kept on the way: the commas, and the longitude and
// latitude texts without the blanks around them, shortened by FieldDigest
// when they are long. From those a short stand-in
// line is made that TupleShifter takes exactly as it would take the whole
// line, so the rules stay in one place.
#pragma once

#include "files/HeldBytes.h"
#include "numbers/FieldDigest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvella {

class LongLine {
public:
    /// A line whose bytes are kept for writing when `keepBytes`, or only looked at.
    explicit LongLine(bool keepBytes)
        : keepBytes_(keepBytes)
    {
    }

    /// Takes the next part of the line (without its break).
    void Take(std::string_view part);

    /// A short line that the line rule treats as it treats the whole line:
    /// the same fate and count, and for a tuple line the same longitude and
    /// latitude, with an empty altitude (the altitude text stays in Bytes()).
    std::string_view StandIn();
    /// For a tuple line: where its first comma stands, and where the altitude
    /// text begins (just past the second comma).
    std::uint64_t FirstComma() const { return commaAt_[0]; }
    std::uint64_t AltitudeStart() const { return commaAt_[1] + 1; }
    /// False once the line holds three commas: it is no tuple line, whatever follows.
    bool MayBeTuple() const { return commas_ <= 2; }
    std::uint64_t Size() const { return size_; }
    /// The line's bytes, from 0 to Size(), when they are kept.
    HeldBytes &Bytes() { return bytes_; }

private:
    // A longitude or latitude text as the number reader reads it: blanks
    // before and after are skipped, a blank inside, or any byte that no
    // number holds, makes it no number. Only the text between the blanks is
    // kept, as FieldDigest keeps it, and only while it may be a number.
    struct Field {
        FieldDigest text;
        bool started = false;
        bool blanksAfter = false;
        bool broken = false;
        void Take(std::string_view part);
    };

    bool keepBytes_;
    HeldBytes bytes_;
    std::uint64_t size_ = 0;
    int commas_ = 0; // counted up to three
    std::uint64_t commaAt_[2] = { 0, 0 };
    bool blank_ = true; // blanks and tabs only, so far
    Field fields_[2];
    std::string standIn_;
};

} // namespace orvella
