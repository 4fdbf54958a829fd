// The text of a longitude or latitude too long to be held (a tuple without
// end in a coordinates element, a long line of a block), shortened so that
// the number reader takes it exactly as it would take the whole. A number's
// text is short but for its zeros: zeros before the first other digit of a
// run change nothing, or (after the point) only push the scale below the
// point where any value is zero, which 16384 of them already do; and 16385
// digits from the first other digit on make a mantissa or exponent that is
// no number. A number also holds at most six runs of digits or of other
// bytes, and no run of more than four other bytes. So zeros past 16384 are
// dropped, and at the first byte past any other of these bounds the text
// kept is already no number, whatever follows: the rest is not looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvella {

class FieldDigest {
public:
    /// Takes the next byte of the text (whitespace around it excluded).
    void Take(char c)
    {
        if (done_)
            return;
        bool digit = c >= '0' && c <= '9';
        if (runs_ == 0 || digit != inDigits_) {
            if (++runs_ > kRuns) {
                done_ = true;
                return;
            }
            inDigits_ = digit;
            length_ = 0;
            zeros_ = 0;
        }
        if (!digit) {
            done_ = ++length_ > kOthers;
        } else if (length_ == 0 && c == '0') {
            if (++zeros_ > kZeros)
                return;
        } else {
            done_ = ++length_ > kDigits;
        }
        if (!done_)
            text_ += c;
    }
    /// Takes the next bytes of the text.
    void Take(std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size() && !done_; ++i)
            Take(bytes[i]);
    }
    /// A text that the number reader reads as it reads the whole.
    std::string_view Text() const { return text_; }

private:
    static constexpr std::size_t kZeros = 16384;
    static constexpr std::size_t kDigits = kZeros + 1;
    static constexpr std::size_t kOthers = 9;
    static constexpr int kRuns = 8;

    std::string text_;
    bool done_ = false;
    int runs_ = 0;
    bool inDigits_ = false;
    std::size_t length_ = 0; // the run's bytes, for digits from its first other than zero on
    std::size_t zeros_ = 0; // the zeros that start a run of digits
};

} // namespace orvella
