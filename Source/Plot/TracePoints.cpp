/*
 * Helpers for a plot's trace point: a nearest-point search over one line's drawn pixels that
 * callers chain across lines through a shared best distance, the two-line label text, and a label
 * box kept inside the graph.
 */
#include "TracePoints.h"

#include "Ticks.h"

#include <algorithm>
#include <cmath>

namespace cmp
{
std::optional<TracePoint> findNearerTracePoint (size_t lineIndex, const DecimatedLine& drawn, const LineData& data,
                                                juce::Point<float> position, float& best)
{
    std::optional<TracePoint> found;
    for (size_t k = 0; k < drawn.pixels.size(); ++k)
    {
        const auto d = drawn.pixels[k].getDistanceSquaredFrom (position);
        // Strict less-than keeps the earlier point on a tie, so a later line only wins when it is
        // strictly nearer.
        if (d < best)
        {
            best = d;
            const auto i = drawn.sources[k];
            // The pixel maps back through sources to its sample, so the value reported is the
            // data's, not the decimated pixel's.
            found = TracePoint { lineIndex, i, { data.xAt (i), data.yAt (i) } };
        }
    }
    return found;
}

TraceLabel traceLabelFor (const TracePoint& point, Scaling xScaling)
{
    return { "X: " + tickLabelText (point.value.x, 0.0f, xScaling),
             "Y: " + juce::String (point.value.y, std::abs (point.value.y) >= 100.0f ? 1 : 3) };
}

juce::Rectangle<int> placeTraceLabel (juce::Point<float> p, int w, int h, juce::Rectangle<int> graphBounds)
{
    auto box = juce::Rectangle<int> ((int) p.x + 8, (int) p.y - h - 8, w, h);
    // The max keeps the upper limit from dropping below the left edge when the box is wider than
    // the graph; the box then sits at that edge.
    box.setX (juce::jlimit (graphBounds.getX(), std::max (graphBounds.getX(), graphBounds.getRight() - w), box.getX()));
    box.setY (
        juce::jlimit (graphBounds.getY(), std::max (graphBounds.getY(), graphBounds.getBottom() - h), box.getY()));
    return box;
}
} // namespace cmp
