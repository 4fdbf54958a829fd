/*
 * Stream output and PrintTo both take their text from ExactText, so the two agree.
 */
#include "ExactValue.h"

#include <cmath>
#include <cstdio>

namespace orvella::test {

bool operator==(Exact a, Exact b)
{
    // A NaN equals nothing here, itself included.
    return a.value == b.value && std::signbit(a.value) == std::signbit(b.value);
}

std::string ExactText(long double value)
{
    char text[96];
    std::snprintf(text, sizeof text, "%La (%.21Lg)", value, value);
    return text;
}

std::ostream &operator<<(std::ostream &out, Exact exact)
{
    return out << ExactText(exact.value);
}

void PrintTo(Exact exact, std::ostream *out)
{
    *out << exact;
}

} // namespace orvella::test
