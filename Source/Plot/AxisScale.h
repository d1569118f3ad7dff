#pragma once

#include <cmath>

namespace cmp
{
enum class Scaling
{
    linear = 0,
    logarithmic = 1
};

struct Lim
{
    float min = 0.0f;
    float max = 1.0f;

    bool operator== (const Lim& o) const { return min == o.min && max == o.max; }
    bool operator!= (const Lim& o) const { return ! operator== (o); }
};

/** The range an axis shows until one is set: 0..1 on a linear axis, 1..10 on a logarithmic one. */
[[nodiscard]] Lim defaultLimits (Scaling scaling);

/** A finite range with min below max, and above 0 on a logarithmic axis. */
[[nodiscard]] bool isValidRange (Lim lim, Scaling scaling);

/** Where value lies on an axis that puts lim.min at origin and lim.max at origin + length. */
[[nodiscard]] inline float mapToAxis (float value, Lim lim, Scaling scaling, float origin, float length)
{
    if (scaling == Scaling::logarithmic)
        return origin
               + length
                     * (float) ((std::log ((double) value) - std::log ((double) lim.min))
                                / (std::log ((double) lim.max) - std::log ((double) lim.min)));
    return origin + length * (value - lim.min) / (lim.max - lim.min);
}

/** The value at fraction of the way from lim.min (0) to lim.max (1). */
[[nodiscard]] float valueAtFraction (float fraction, Lim lim, Scaling scaling);

/** mapToAxis with the logarithms of the limits taken once: the same value for every input. */
class AxisMapper
{
public:
    AxisMapper (Lim lim, Scaling scaling, float originToUse, float lengthToUse)
        : logarithmic (scaling == Scaling::logarithmic)
        , limits (lim)
        , origin (originToUse)
        , length (lengthToUse)
    {
        if (logarithmic)
        {
            logMin = std::log ((double) lim.min);
            logSpan = std::log ((double) lim.max) - logMin;
        }
    }

    [[nodiscard]] float operator() (float value) const
    {
        if (logarithmic)
            return origin + length * (float) ((std::log ((double) value) - logMin) / logSpan);
        return origin + length * (value - limits.min) / (limits.max - limits.min);
    }

private:
    bool logarithmic;
    Lim limits;
    float origin, length;
    double logMin = 0.0, logSpan = 1.0;
};
} // namespace cmp
