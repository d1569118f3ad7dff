#include "Decibels.h"

#include "HarmonicCurves.h"
#include "WideVectors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** 10 log10 (v) for v > 0 within 1e-15 of its value (relative), from the exponent and a
    series for the mantissa; written for a loop that the compiler turns into vector code.
*/
ORV_INLINE_LOOP double tenLog10Approximately (double v)
{
    constexpr int64_t rootHalfBits = 0x3fe6a09e667f3bcdLL; // sqrt (1/2)
    constexpr int64_t exponentBias = 1024LL << 52;
    int64_t bits = 0;
    std::memcpy (&bits, &v, sizeof (bits));
    // v = 2^e m with m in [sqrt (1/2), sqrt 2), e held with a bias so that it shifts unsigned.
    const auto biased = (uint64_t) (bits - rootHalfBits + exponentBias) >> 52;
    const auto mantissaBits = bits - (int64_t) ((biased - 1024) << 52);
    double m = 0.0;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    // e as a double without a 64-bit conversion, which the vector units lack.
    const auto exponentBits = (int64_t) (0x4330000000000000ULL | biased);
    double shifted = 0.0;
    std::memcpy (&shifted, &exponentBits, sizeof (shifted));
    const auto e = shifted - (4503599627370496.0 + 1024.0);
    // ln m = 2 atanh s with |s| < 0.172: the series to s^19 is exact to 1e-17.
    const auto s = (m - 1.0) / (m + 1.0), s2 = s * s;
    auto series = 1.0 / 19.0; // Horner, from the highest power down
    series = 1.0 / 17.0 + s2 * series;
    series = 1.0 / 15.0 + s2 * series;
    series = 1.0 / 13.0 + s2 * series;
    series = 1.0 / 11.0 + s2 * series;
    series = 1.0 / 9.0 + s2 * series;
    series = 1.0 / 7.0 + s2 * series;
    series = 1.0 / 5.0 + s2 * series;
    series = 1.0 / 3.0 + s2 * series;
    series = 1.0 + s2 * series;
    constexpr double ln2 = 0.69314718055994530942, tenOverLn10 = 4.3429448190325182765;
    return (e * ln2 + 2.0 * s * series) * tenOverLn10;
}

ORV_INLINE_LOOP void tenLog10ApproximatelyLoop (const double* v, size_t count, double* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = tenLog10Approximately (v[i]);
}

ORV_WIDE_VECTORS void tenLog10ApproximatelyWide (const double* v, size_t count, double* out)
{
    tenLog10ApproximatelyLoop (v, count, out);
}
void tenLog10ApproximatelyPlain (const double* v, size_t count, double* out)
{
    tenLog10ApproximatelyLoop (v, count, out);
}
} // namespace

void decibelsOfPowers (const double* powers, size_t count, double* scratch, float* levels)
{
    if (wideVectorsAvailable())
        tenLog10ApproximatelyWide (powers, count, scratch);
    else
        tenLog10ApproximatelyPlain (powers, count, scratch);
    constexpr int64_t belowFloat = ((int64_t) 1 << 29) - 1, halfway = (int64_t) 1 << 28, margin = (int64_t) 1 << 13;
    for (size_t i = 0; i < count; ++i)
    {
        if (! (powers[i] > 1e-30))
        {
            levels[i] = noLevelDb;
            continue;
        }
        int64_t bits = 0;
        std::memcpy (&bits, &scratch[i], sizeof (bits));
        // The bits a float drops: halfway between two floats is where rounding changes.
        const auto fromHalfway = (bits & belowFloat) - halfway;
        levels[i] = fromHalfway > margin || fromHalfway < -margin ? (float) scratch[i]
                                                                  : (float) (10.0 * std::log10 (powers[i]));
    }
}
