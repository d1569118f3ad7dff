#pragma once

#include "AxisScale.h"
#include "LineData.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace cmp
{
/** How the points of a line are reduced to what a pixel column can show. */
enum class DownsamplingType
{
    none = 0,
    xDownsampling = 1, // the first point of each pixel column
    xyDownsampling = 2 // each pixel column's lowest and highest point, so peaks survive
};

/** One pixel column holding so many points of a line that the line fills it from top to
    bottom (pixel y, top <= bottom), including the halves of the segments that join it to
    the neighbouring dense columns.
*/
struct ColumnSpan
{
    int column = 0; // the column's left edge, in plot pixels
    float top = 0.0f, bottom = 0.0f;
};

/** The view a line is reduced for: the graph area in plot pixels and the axes over it. */
struct DecimationView
{
    juce::Rectangle<int> graphBounds;
    Lim xLimits, yLimits;
    Scaling xScaling = Scaling::linear, yScaling = Scaling::linear;
    DownsamplingType downsamplingType = DownsamplingType::none;
    /** Columns holding at least this many points become spans (with xyDownsampling only). */
    size_t denseColumnPoints = std::numeric_limits<size_t>::max();
};

/** A line as drawn in one view. */
struct DecimatedLine
{
    std::vector<juce::Point<float>> pixels; // plot coordinates
    std::vector<size_t> sources; // the line's index of each pixel
    std::vector<uint8_t> covered; // per segment of pixels: non-zero where the spans draw it
    std::vector<ColumnSpan> spans;
    // Storage of decimateLine's own.
    std::vector<size_t> columnEnds;
    std::vector<float> sourceValues;
};

/** Reduces a line (null draws nothing) to the points view shows, in plot pixels, into line
    (whose storage is reused). An ascending line is cut to its visible x range plus one point on
    each side; when it has more of those points than the graph has pixel columns and is
    downsampled, each column's end is found by a galloping search from where the spacing of the
    points before it puts it (columnEdges holds the x where each column begins), so a column
    costs a few reads of x next to each other, and with xyDownsampling its lowest and highest
    point come from the line's summary, fetched a few columns ahead.
    An unordered line is read point by point, a column being a run of points in one pixel
    column. Points that map to no finite pixel are dropped.
*/
void decimateLine (const LineData* data, const DecimationView& view, const std::vector<float>& columnEdges,
                   DecimatedLine& line);

/** The polyline through points without the segments that covered marks, for stroking. */
[[nodiscard]] juce::Path uncoveredPath (const std::vector<juce::Point<float>>& points,
                                        const std::vector<uint8_t>& covered);

/** The outline of spans stroked lineWidth wide: each column covers its pixel (or lineWidth,
    centred on it, when wider) from top − lineWidth / 2 to bottom + lineWidth / 2; overlapping
    columns join into one outline, so a translucent colour is laid once. Fill it with non-zero
    winding. Dashed lines get the same solid spans: a dashed zigzag through a dense column
    covers it almost wholly, and stripes of whole columns would look like a different style.
*/
[[nodiscard]] juce::Path spanOutline (const std::vector<ColumnSpan>& spans, float lineWidth);
} // namespace cmp
