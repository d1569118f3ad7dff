#include "ColumnDecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cmp
{
namespace
{
/** How many columns ahead what a column reads is fetched: enough for a few fetches to
    overlap, not so many that they leave the cache before they are read.
*/
constexpr size_t fetchAhead = 4;
} // namespace

void decimateLine (const LineData* data, const DecimationView& view, const std::vector<float>& columnEdges,
                   DecimatedLine& line)
{
    const auto& graphBounds = view.graphBounds;
    const auto downsamplingType = view.downsamplingType;
    const auto xToPixel = [&view] (float x)
    {
        return mapToAxis (x, view.xLimits, view.xScaling, (float) view.graphBounds.getX(),
                          (float) view.graphBounds.getWidth());
    };

    line.pixels.clear();
    line.sources.clear();
    line.covered.clear();
    line.spans.clear();
    if (data == nullptr || data->size() == 0 || graphBounds.isEmpty())
        return;

    const auto& d = *data;
    const auto n = d.size();
    auto& out = line.sources;
    // The y of each index of out where the summary gave it with the index, else empty.
    auto& outY = line.sourceValues;
    outY.clear();
    const auto columns = (size_t) graphBounds.getWidth();
    // The pixel column of each point of out that lies in a dense column, else -1.
    std::vector<int> denseColumn;

    if (! d.isAscending())
    {
        // Unordered x: one pass, a new column whenever the pixel column changes.
        long lastColumn = std::numeric_limits<long>::min();
        size_t lo = 0, hi = 0;
        bool open = false;
        const auto flush = [&]
        {
            if (! open)
                return;
            out.push_back (std::min (lo, hi));
            if (lo != hi)
                out.push_back (std::max (lo, hi));
        };
        for (size_t i = 0; i < n; ++i)
        {
            if (downsamplingType == DownsamplingType::none)
            {
                out.push_back (i);
                continue;
            }
            const auto px = xToPixel (d.xAt (i));
            const auto column = std::isfinite (px) ? (long) std::floor (px) : lastColumn;
            if (column != lastColumn || ! open)
            {
                if (downsamplingType == DownsamplingType::xyDownsampling)
                    flush();
                else if (column != lastColumn)
                    out.push_back (i);
                lastColumn = column;
                lo = hi = i;
                open = true;
                continue;
            }
            lo = d.yAt (i) < d.yAt (lo) ? i : lo;
            hi = d.yAt (i) > d.yAt (hi) ? i : hi;
        }
        if (downsamplingType == DownsamplingType::xyDownsampling)
            flush();
    }
    else
    {
        // The first index in [from, to) whose x is not below (or, with after, above) value.
        const auto search = [&d] (size_t from, size_t to, float value, bool after)
        {
            while (from < to)
            {
                const auto mid = from + (to - from) / 2;
                const auto x = d.xAt (mid);
                if (after ? ! (value < x) : x < value)
                    from = mid + 1;
                else
                    to = mid;
            }
            return from;
        };

        // The first index in [from, to) whose x is not below value, searched outwards from
        // hint: the column's end where the points' spacing so far puts it. The answer is
        // exact wherever the hint falls; a good hint reads one or two cache lines of x
        // instead of a search's dozen lines far apart.
        const auto searchAround = [&d, &search] (size_t from, size_t to, size_t hint, float value)
        {
            if (from >= to)
                return from;
            hint = std::clamp (hint, from, to - 1);
            size_t step = 1;
            if (d.xAt (hint) < value)
            {
                auto below = hint, probe = hint + 1;
                while (probe < to && d.xAt (probe) < value)
                {
                    below = probe;
                    step *= 2;
                    probe = below + step;
                }
                return search (below + 1, std::min (probe, to), value, false);
            }
            for (auto above = hint; above > from; step *= 2)
            {
                const auto probe = above - std::min (step, above - from);
                if (d.xAt (probe) < value)
                    return search (probe + 1, above, value, false);
                above = probe;
            }
            return from;
        };

        // The visible index range by binary search, one neighbour outside on each side so
        // the line runs on to the graph's edges.
        auto first = search (0, n, view.xLimits.min, false);
        auto last = search (0, n, view.xLimits.max, true);
        first = first > 0 ? first - 1 : 0;
        last = std::min (n, last + 1);
        const auto count = last > first ? last - first : 0;

        if (downsamplingType == DownsamplingType::none || count <= columns)
        {
            for (auto i = first; i < last; ++i)
                out.push_back (i);
        }
        else
        {
            // Every column's end first: the summary's queries can then be fetched ahead.
            auto& ends = line.columnEnds;
            ends.assign (columns, last);
            for (size_t c = 0, from = first, previous = first; c + 1 < columns; ++c)
            {
                auto hint = from;
                if (from > previous)
                {
                    const auto x = (double) d.xAt (from);
                    const auto spacing = (x - (double) d.xAt (previous)) / (double) (from - previous);
                    const auto indexAt = [&] (float edge)
                    {
                        const auto ahead = ((double) edge - x) / spacing;
                        return spacing > 0.0 && ahead > 0.0 ? from + (size_t) std::min (ahead, (double) (last - from))
                                                            : from;
                    };
                    hint = indexAt (columnEdges[c + 1]);
                    // Where a later column will end, fetched while this one is searched.
                    if (c + fetchAhead + 1 < columns)
                        d.prefetch (std::min (indexAt (columnEdges[c + fetchAhead + 1]), last - 1));
                }
                previous = from;
                from = ends[c] = searchAround (from, last, hint, columnEdges[c + 1]);
            }
            const auto* summary = downsamplingType == DownsamplingType::xyDownsampling ? &d.getSummary() : nullptr;
            if (summary != nullptr)
                for (size_t c = 0; c < std::min (fetchAhead, columns); ++c)
                    summary->prefetch (d.yData(), ends[c]);
            auto start = first;
            for (size_t c = 0; c < columns && start < last; ++c)
            {
                if (summary != nullptr && c + fetchAhead < columns)
                    summary->prefetch (d.yData(), ends[c + fetchAhead]);
                auto end = ends[c];
                if (end <= start)
                    continue;

                if (downsamplingType == DownsamplingType::xDownsampling)
                    out.push_back (start);
                else
                {
                    // The column's lowest and highest point from the summary, in index order.
                    const auto e = d.getSummary().extremes (d.yData(), start, end);
                    const auto lowFirst = e.minIndex <= e.maxIndex;
                    out.push_back (lowFirst ? e.minIndex : e.maxIndex);
                    outY.push_back (lowFirst ? e.min : e.max);
                    if (e.minIndex != e.maxIndex)
                    {
                        out.push_back (lowFirst ? e.maxIndex : e.minIndex);
                        outY.push_back (lowFirst ? e.max : e.min);
                    }
                    denseColumn.resize (out.size(),
                                        end - start >= view.denseColumnPoints ? graphBounds.getX() + (int) c : -1);
                }
                start = end;
            }
            if (downsamplingType == DownsamplingType::xDownsampling && ! out.empty() && out.back() != last - 1)
                out.push_back (last - 1);
        }
    }

    const AxisMapper toPixelX (view.xLimits, view.xScaling, (float) graphBounds.getX(), (float) graphBounds.getWidth());
    const AxisMapper toPixelY (view.yLimits, view.yScaling, 0.0f, (float) graphBounds.getHeight());
    line.pixels.reserve (out.size());
    denseColumn.resize (denseColumn.empty() ? 0 : out.size(), -1);
    size_t kept = 0;
    for (size_t k = 0; k < out.size(); ++k)
    {
        const auto i = out[k];
        const auto y = outY.empty() ? d.yAt (i) : outY[k];
        const juce::Point<float> p (toPixelX (d.xAt (i)), (float) graphBounds.getBottom() - toPixelY (y));
        if (! std::isfinite (p.x) || ! std::isfinite (p.y))
            continue;
        // Far-off points (deep zoom) would lose precision in the renderer.
        line.pixels.push_back ({ juce::jlimit (-1.0e6f, 1.0e6f, p.x), juce::jlimit (-1.0e6f, 1.0e6f, p.y) });
        if (! denseColumn.empty())
            denseColumn[kept] = denseColumn[k];
        out[kept++] = i;
    }
    out.resize (kept);
    denseColumn.resize (std::min (denseColumn.size(), kept));
    if (std::none_of (denseColumn.begin(), denseColumn.end(), [] (int c) { return c >= 0; }))
        return;

    // Points of one dense column make its span; a segment between points of the same or of
    // neighbouring dense columns is drawn by their spans, each reaching to where the segment
    // crosses the border between them.
    const auto& px = line.pixels;
    std::vector<size_t> spanOf (px.size(), 0);
    for (size_t k = 0; k < px.size(); ++k)
    {
        const auto c = denseColumn[k];
        if (c < 0)
            continue;
        if (line.spans.empty() || line.spans.back().column != c)
            line.spans.push_back ({ c, px[k].y, px[k].y });
        auto& span = line.spans.back();
        span.top = std::min (span.top, px[k].y);
        span.bottom = std::max (span.bottom, px[k].y);
        spanOf[k] = line.spans.size() - 1;
    }
    line.covered.assign (px.size() - 1, 0);
    for (size_t k = 0; k + 1 < px.size(); ++k)
    {
        const auto a = denseColumn[k], b = denseColumn[k + 1];
        if (a < 0 || b < 0 || b - a > 1)
            continue;
        line.covered[k] = 1;
        if (a == b)
            continue;
        const auto dx = px[k + 1].x - px[k].x;
        const auto t = dx > 0.0f ? juce::jlimit (0.0f, 1.0f, ((float) b - px[k].x) / dx) : 0.5f;
        const auto y = px[k].y + t * (px[k + 1].y - px[k].y);
        for (auto index : { spanOf[k], spanOf[k + 1] })
        {
            line.spans[index].top = std::min (line.spans[index].top, y);
            line.spans[index].bottom = std::max (line.spans[index].bottom, y);
        }
    }
}

juce::Path uncoveredPath (const std::vector<juce::Point<float>>& points, const std::vector<uint8_t>& covered)
{
    juce::Path path;
    path.preallocateSpace (3 * ((int) points.size() + 1));
    auto penDown = false;
    for (size_t k = 0; k + 1 < points.size(); ++k)
    {
        if (k < covered.size() && covered[k] != 0)
        {
            penDown = false;
            continue;
        }
        if (! penDown)
            path.startNewSubPath (points[k]);
        path.lineTo (points[k + 1]);
        penDown = true;
    }
    return path;
}

juce::Path spanOutline (const std::vector<ColumnSpan>& spans, float lineWidth)
{
    juce::Path outline;
    if (spans.empty() || ! (lineWidth >= 0.0f) || ! std::isfinite (lineWidth))
        return outline;

    const auto half = std::max (0.5f, lineWidth / 2.0f), grow = lineWidth / 2.0f;
    std::vector<float> edges, upper, lower;
    size_t runStart = 0;
    while (runStart < spans.size())
    {
        auto runEnd = runStart + 1;
        while (runEnd < spans.size() && spans[runEnd].column == spans[runEnd - 1].column + 1)
            ++runEnd;

        // Where a column's box starts or ends, in x order: the starts and the ends each
        // ascend, so one merge sorts them.
        edges.clear();
        for (auto j = runStart; j < runEnd; ++j)
            edges.push_back ((float) spans[j].column + 0.5f - half);
        for (auto j = runStart; j < runEnd; ++j)
            edges.push_back ((float) spans[j].column + 0.5f + half);
        std::inplace_merge (edges.begin(), edges.begin() + (long) (runEnd - runStart), edges.end());

        const auto firstColumn = spans[runStart].column, lastColumn = spans[runEnd - 1].column;
        const auto flush = [&]
        {
            if (upper.size() < 4)
                return;
            outline.startNewSubPath (upper[0], upper[1]);
            for (size_t i = 2; i < upper.size(); i += 2)
                outline.lineTo (upper[i], upper[i + 1]);
            for (size_t i = lower.size(); i >= 2; i -= 2)
                outline.lineTo (lower[i - 2], lower[i - 1]);
            outline.closeSubPath();
            upper.clear();
            lower.clear();
        };

        for (size_t e = 0; e + 1 < edges.size(); ++e)
        {
            const auto x0 = edges[e], x1 = edges[e + 1];
            if (! (x1 > x0))
                continue;
            const auto mid = 0.5f * (x0 + x1);
            // The columns whose box holds mid.
            const auto lo = std::max (firstColumn, (int) std::ceil (mid - 0.5f - half));
            const auto hi = std::min (lastColumn, (int) std::floor (mid - 0.5f + half));
            if (lo > hi)
            {
                flush();
                continue;
            }
            auto top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
            for (auto c = lo; c <= hi; ++c)
            {
                const auto& span = spans[runStart + (size_t) (c - firstColumn)];
                top = std::min (top, span.top);
                bottom = std::max (bottom, span.bottom);
            }
            // A step at the same height as the one before only moves that step's end.
            const auto extend = [] (std::vector<float>& edge, float from, float till, float height)
            {
                const auto n = edge.size();
                if (n >= 4 && edge[n - 1] == height && edge[n - 2] == from)
                    edge[n - 2] = till;
                else
                    edge.insert (edge.end(), { from, height, till, height });
            };
            extend (upper, x0, x1, top - grow);
            extend (lower, x0, x1, bottom + grow);
        }
        flush();
        runStart = runEnd;
    }
    return outline;
}
} // namespace cmp
