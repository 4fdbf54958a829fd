#include "numbers/ExactScale.h"

#include <vector>

namespace orvella {

namespace {

using Big = std::vector<std::uint32_t>; // little-endian 32-bit words

void Trim(Big &a)
{
    while (!a.empty() && a.back() == 0)
        a.pop_back();
}

void MulSmall(Big &a, std::uint32_t m)
{
    std::uint64_t carry = 0;
    for (auto &w : a) {
        std::uint64_t t = std::uint64_t { w } * m + carry;
        w = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    if (carry)
        a.push_back(static_cast<std::uint32_t>(carry));
}

void MulPow10(Big &a, int n)
{
    for (; n >= 9; n -= 9)
        MulSmall(a, 1000000000u);
    for (; n > 0; --n)
        MulSmall(a, 10u);
}

Big ShiftLeft(const Big &a, int bits)
{
    Big r(static_cast<std::size_t>(bits / 32), 0u);
    int s = bits % 32;
    std::uint32_t carry = 0;
    for (std::uint32_t w : a) {
        r.push_back((w << s) | carry);
        carry = s ? w >> (32 - s) : 0;
    }
    if (carry)
        r.push_back(carry);
    Trim(r);
    return r;
}

// The 64 bits of `a` from bit `from` up (zeros past its end).
std::uint64_t BitsAt(const Big &a, int from)
{
    auto word = [&a](std::size_t i) { return i < a.size() ? a[i] : 0u; };
    std::size_t first = static_cast<std::size_t>(from / 32);
    unsigned __int128 bits = word(first) | (std::uint64_t { word(first + 1) } << 32)
        | (static_cast<unsigned __int128>(word(first + 2)) << 64);
    return static_cast<std::uint64_t>(bits >> (from % 32));
}

// Whether any of the bits of `a` below bit `end` is set.
bool AnyBitBelow(const Big &a, int end)
{
    std::size_t whole = static_cast<std::size_t>(end / 32);
    for (std::size_t i = 0; i < whole && i < a.size(); ++i)
        if (a[i] != 0)
            return true;
    return whole < a.size() && (a[whole] & ((1u << (end % 32)) - 1)) != 0;
}

// a / 2, in place; only zeros are shifted out where it is used.
void HalveInPlace(Big &a)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = (a[i] >> 1) | (i + 1 < a.size() ? a[i + 1] << 31 : 0u);
    Trim(a);
}

int Compare(const Big &a, const Big &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

void Subtract(Big &a, const Big &b) // a >= b
{
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t t = std::int64_t { a[i] } - borrow - (i < b.size() ? std::int64_t { b[i] } : 0);
        borrow = t < 0;
        a[i] = static_cast<std::uint32_t>(t + (borrow << 32));
    }
    Trim(a);
}

} // namespace

// floor(m * 2^e * 10^s) and its rounding, exactly; the quotient is below 2^64.
ScaledValue ScaleExact(BinaryValue b, int s)
{
    Big num { static_cast<std::uint32_t>(b.significand), static_cast<std::uint32_t>(b.significand >> 32) };
    Trim(num);
    Big den { 1u };
    if (s >= 0)
        MulPow10(num, s);
    else
        MulPow10(den, -s);
    if (s >= 0 && b.exponent < 0) {
        // The divisor is a power of two, 2^k: the quotient is the bits of
        // num from bit k up, and the remainder against one half is bit k - 1
        // and whether any bit below it is set.
        int k = -b.exponent;
        std::uint64_t q = BitsAt(num, k);
        bool half = (BitsAt(num, k - 1) & 1) != 0;
        return { q, half && (AnyBitBelow(num, k - 1) || (q & 1)) };
    }
    if (b.exponent >= 0)
        num = ShiftLeft(num, b.exponent);
    else
        den = ShiftLeft(den, -b.exponent);

    // Long division, one quotient bit at a time: den * 2^63 is made once and
    // halved for each next bit, where a new shift per bit cost most of the time.
    std::uint64_t q = 0;
    Big shifted = ShiftLeft(den, 63);
    for (int bit = 63; bit >= 0; --bit) {
        if (Compare(shifted, num) <= 0) {
            Subtract(num, shifted);
            q |= std::uint64_t { 1 } << bit;
        }
        HalveInPlace(shifted);
    }
    int half = Compare(ShiftLeft(num, 1), den); // the remainder against one half
    return { q, half > 0 || (half == 0 && (q & 1)) };
}

} // namespace orvella
