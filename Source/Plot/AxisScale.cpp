/*
 * Helpers for an axis range: the range shown before any is set, whether a range can be drawn, and
 * the value at a fraction along it.
 */
#include "AxisScale.h"

namespace cmp
{
Lim defaultLimits (Scaling scaling)
{
    const Lim linear { 0.0f, 1.0f }, logarithmic { 1.0f, 10.0f };
    return scaling == Scaling::logarithmic ? logarithmic : linear;
}

bool isValidRange (Lim lim, Scaling scaling)
{
    if (! std::isfinite (lim.min) || ! std::isfinite (lim.max) || ! (lim.min < lim.max))
        return false;
    return scaling != Scaling::logarithmic || lim.min > 0.0f;
}

float valueAtFraction (float fraction, Lim lim, Scaling scaling)
{
    // On a logarithmic axis the fraction interpolates the logarithms, so fraction 0.5 of 1..100
    // gives 10, not 50.5.
    if (scaling == Scaling::logarithmic)
        return (float) std::exp (std::log ((double) lim.min)
                                 + fraction * (std::log ((double) lim.max) - std::log ((double) lim.min)));
    return lim.min + fraction * (lim.max - lim.min);
}
} // namespace cmp
