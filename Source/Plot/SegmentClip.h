#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

namespace cmp
{
/** Liang–Barsky: the parameters t0 < t1 of the part of a → b inside [x0, x1] × [y0, y1], or
    false when no part is inside.
*/
inline bool clipToBox (juce::Point<float> a, juce::Point<float> b, float x0, float y0, float x1, float y1, double& t0,
                       double& t1)
{
    t0 = 0.0;
    t1 = 1.0;
    const double dx = (double) b.x - a.x, dy = (double) b.y - a.y;
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { (double) a.x - x0, (double) x1 - a.x, (double) a.y - y0, (double) y1 - a.y };
    for (int e = 0; e < 4; ++e)
    {
        if (p[e] == 0.0)
        {
            // Parallel to this edge: only its own side of the range matters.
            if (q[e] < 0.0)
                return false;
            continue;
        }
        const auto t = q[e] / p[e];
        if (p[e] < 0.0)
            t0 = std::max (t0, t);
        else
            t1 = std::min (t1, t);
    }
    return t0 < t1;
}
} // namespace cmp
