#pragma once

#include <cstddef>
#include <vector>

/** Dash lengths in pixels, dash first, then gap, repeating. Library curves are told apart
    from each other by these, on both plots and in the library tree, chosen by the curve's
    style index modulo 6.
*/
inline const std::vector<std::vector<float>> curveDashPatterns {
    { 8.0f, 4.0f }, { 2.0f, 3.0f },  { 12.0f, 4.0f, 2.0f, 4.0f },
    { 4.0f, 4.0f }, { 16.0f, 6.0f }, { 2.0f, 2.0f, 8.0f, 2.0f },
};

/** Carried by the lines of the current measurement; the graph-line drawing treats any
    two-length list whose dash is at least 1000000 and whose gap is at most 0 as solid.
*/
inline const std::vector<float> solidDashPattern { 1000000.0f, 0.0f };

/** The curveDashPatterns entry of a style index; negative indices wrap. */
[[nodiscard]] inline const std::vector<float>& dashPatternForStyle (int styleIndex)
{
    const auto n = (int) curveDashPatterns.size();
    return curveDashPatterns[(size_t) (((styleIndex % n) + n) % n)];
}
