#pragma once

#include "AxisScale.h"
#include "ColumnDecimation.h"
#include "LineData.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <optional>

namespace cmp
{
/** A marked point of a graph line: the line, the point's index in it and its value. */
struct TracePoint
{
    size_t line = 0;
    size_t index = 0;
    juce::Point<float> value;
};

/** The drawn point of one line (number lineIndex, drawn as drawn from data) nearest to
    position when it is nearer than best, a squared distance in pixels that it then lowers;
    nothing when no drawn point is nearer.
*/
[[nodiscard]] std::optional<TracePoint> findNearerTracePoint (size_t lineIndex, const DecimatedLine& drawn,
                                                              const LineData& data, juce::Point<float> position,
                                                              float& best);

/** The two lines of a trace point's label: x as the tick labels print it, y with 1 decimal
    from 100 up and 3 below.
*/
struct TraceLabel
{
    juce::String x, y;
};

[[nodiscard]] TraceLabel traceLabelFor (const TracePoint& point, Scaling xScaling);

/** Where a label box of size w × h goes for a trace point drawn at p: above and to the right
    of it, moved inside graphBounds as far as it fits.
*/
[[nodiscard]] juce::Rectangle<int> placeTraceLabel (juce::Point<float> p, int w, int h,
                                                    juce::Rectangle<int> graphBounds);
} // namespace cmp
