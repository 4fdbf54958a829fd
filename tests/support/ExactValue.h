// A long double as a failing check shows it: exactly, in hexadecimal (%La),
// with its decimal approximation beside it, since a default stream rounds it
// to six digits and two different extended values then print alike.
#pragma once

#include <ostream>
#include <string>

namespace orvella::test {

/// Compares by value and sign, so that -0 and +0 differ; prints exactly.
struct Exact {
    explicit Exact(long double value)
        : value(value)
    {
    }
    long double value;
    friend bool operator==(Exact a, Exact b);
};

/// "0x8.ccccccccccccccdp-4 (0.55000000000000000001)": every bit, then a reading aid.
std::string ExactText(long double value);
std::ostream &operator<<(std::ostream &out, Exact exact);
void PrintTo(Exact exact, std::ostream *out);

} // namespace orvella::test
