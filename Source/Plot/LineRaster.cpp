#include "LineRaster.h"
#include "SegmentClip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace cmp
{
namespace
{
juce::Point<float> pointAt (juce::Point<float> a, juce::Point<float> b, double t)
{
    return { (float) (a.x + (b.x - a.x) * t), (float) (a.y + (b.y - a.y) * t) };
}

/** |b − a| as hypotf gives it (the squares and their sum are exact or rounded once in
    double), without the call.
*/
float distance (juce::Point<float> a, juce::Point<float> b)
{
    const auto dx = (double) (b.x - a.x), dy = (double) (b.y - a.y);
    return (float) std::sqrt (dx * dx + dy * dy);
}

/** Lays count cells (a multiple of 4) of one row from column first on, where the stroke
    spans [left, right) along x with strength (255 × the row's weight): each cell gets its
    part of that span (none beside it) times strength, rounded.
*/
void layCells (uint8_t* cells, int count, int first, float left, float right, float strength)
{
#if defined(__SSE2__)
    const auto l = _mm_set1_ps (left), r = _mm_set1_ps (right), one = _mm_set1_ps (1.0f);
    const auto full = _mm_set1_ps (strength), rounding = _mm_set1_ps (0.5f), four = _mm_set1_ps (4.0f);
    auto c = _mm_add_ps (_mm_set1_ps ((float) first), _mm_setr_ps (0.0f, 1.0f, 2.0f, 3.0f));
    for (auto k = 0; k < count; k += 4, c = _mm_add_ps (c, four))
    {
        const auto part = _mm_sub_ps (_mm_min_ps (r, _mm_add_ps (c, one)), _mm_max_ps (l, c));
        const auto value = _mm_add_ps (_mm_mul_ps (full, _mm_min_ps (one, part)), rounding);
        auto bytes = _mm_and_si128 (_mm_cvttps_epi32 (value), _mm_castps_si128 (_mm_cmpgt_ps (part, _mm_setzero_ps())));
        bytes = _mm_packs_epi32 (bytes, bytes);
        bytes = _mm_packus_epi16 (bytes, bytes);
        int32_t old;
        std::memcpy (&old, cells + k, sizeof (old));
        const auto laid = _mm_cvtsi128_si32 (_mm_max_epu8 (bytes, _mm_cvtsi32_si128 (old)));
        std::memcpy (cells + k, &laid, sizeof (laid));
    }
#else
    for (auto k = 0; k < count; ++k)
    {
        const auto c = (float) (first + k);
        const auto part = std::min (right, c + 1.0f) - std::max (left, c);
        const auto value = part > 0.0f ? (uint8_t) (strength * std::min (1.0f, part) + 0.5f) : (uint8_t) 0;
        cells[k] = std::max (cells[k], value);
    }
#endif
}

#if defined(__SSE2__)
/** JUCE's PixelARGB::blend of four neighbouring pixels (ARGB, 4 bytes each) at once, whose
    products of two components never carry into the next, in 16-bit lanes. Per pixel, in
    32-bit lanes: what the source adds to the even and the odd bytes, and how much of the
    pixel stays (of 256) in both halves.
*/
void blendFourLanes (juce::uint8* pixels, __m128i even, __m128i odd, __m128i keep)
{
    const auto mask = _mm_set1_epi32 (0x00ff00ff);
    const auto most = _mm_set1_epi16 (255);
    const auto target = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pixels));
    const auto kept = [&] (__m128i components) { return _mm_srli_epi16 (_mm_mullo_epi16 (components, keep), 8); };
    const auto rb = _mm_min_epi16 (_mm_add_epi16 (even, kept (_mm_and_si128 (target, mask))), most);
    const auto ag = _mm_min_epi16 (_mm_add_epi16 (odd, kept (_mm_and_si128 (_mm_srli_epi32 (target, 8), mask))), most);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (pixels), _mm_or_si128 (rb, _mm_slli_epi32 (ag, 8)));
}

template <typename Blend>
void blendFour (juce::uint8* pixels, const Blend& b0, const Blend& b1, const Blend& b2, const Blend& b3)
{
    blendFourLanes (pixels, _mm_setr_epi32 ((int) b0.even, (int) b1.even, (int) b2.even, (int) b3.even),
                    _mm_setr_epi32 ((int) b0.odd, (int) b1.odd, (int) b2.odd, (int) b3.odd),
                    _mm_setr_epi32 ((int) (b0.keep * 0x10001u), (int) (b1.keep * 0x10001u), (int) (b2.keep * 0x10001u),
                                    (int) (b3.keep * 0x10001u)));
}
#endif

/** Draws the premultiplied ARGB pixels of source in area over those of target (both the same
    size), as JUCE's drawImageAt blends them (PixelARGB::blend), four pixels at a time.
    Transparent pixels change nothing and are skipped: most of a layer is empty.
*/
void overlay (juce::Image& target, const juce::Image& source, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const auto blend = [] (juce::uint32 s, juce::uint32 d)
    {
        const auto keep = 0x100u - (s >> 24);
        const auto clamp = [] (juce::uint32 x) { return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu; };
        const auto rb = (s & 0x00ff00ffu) + ((((d & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
        const auto ag = ((s >> 8) & 0x00ff00ffu) + (((((d >> 8) & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
        return clamp (rb) | (clamp (ag) << 8);
    };
    for (auto y = area.getY(); y < area.getBottom(); ++y)
    {
        auto* d = reinterpret_cast<juce::uint32*> (to.getPixelPointer (area.getX(), y));
        const auto* s = reinterpret_cast<const juce::uint32*> (from.getPixelPointer (area.getX(), y));
        auto x = 0;
        const auto count = area.getWidth();
#if defined(__SSE2__)
        const auto mask = _mm_set1_epi32 (0x00ff00ff);
        for (; x + 4 <= count; x += 4)
        {
            const auto src = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + x));
            if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (src, _mm_setzero_si128())) == 0xffff)
                continue;
            const auto keep = _mm_sub_epi32 (_mm_set1_epi32 (0x100), _mm_srli_epi32 (src, 24));
            blendFourLanes (reinterpret_cast<juce::uint8*> (d + x), _mm_and_si128 (src, mask),
                            _mm_and_si128 (_mm_srli_epi32 (src, 8), mask),
                            _mm_or_si128 (keep, _mm_slli_epi32 (keep, 16)));
        }
#endif
        for (; x < count; ++x)
            if (s[x] != 0)
                d[x] = blend (s[x], d[x]);
    }
}

// A dash part shorter than this ends where it starts.
constexpr double dashEpsilon = 1.0e-4;
} // namespace

float LineRaster::usableScale (juce::Graphics& g)
{
    auto& context = g.getInternalContext();
    if (context.isVectorDevice() || dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) == nullptr)
        return 0.0f;
    // A layer is blitted pixel for pixel only at whole scales.
    const auto scale = context.getPhysicalPixelScaleFactor();
    if (! (scale >= 1.0f) || scale > 8.0f || scale != std::round (scale))
        return 0.0f;
    return scale;
}

void LineRaster::begin (juce::Rectangle<int> graphArea, float pixelScale)
{
    area = graphArea;
    scale = pixelScale;
    const auto w = std::max (0, (int) std::round ((float) area.getWidth() * scale));
    const auto h = std::max (0, (int) std::round ((float) area.getHeight() * scale));
    if (w != width || h != height || ! layer.isValid())
    {
        width = w;
        height = h;
        layer = w > 0 && h > 0 ? juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType()) : juce::Image();
        coverage.assign ((size_t) w * (size_t) h, 0);
        firstRow.assign ((size_t) w, h);
        lastRow.assign ((size_t) w, -1);
        clearTouched();
    }
    else if (touched)
        clearTouched();
    firstColumn = width;
    lastColumn = -1;
}

void LineRaster::addLine (const std::vector<juce::Point<float>>& points, const std::vector<uint8_t>& covered,
                          const std::vector<ColumnSpan>& spans, juce::Colour colour, float lineWidthUnits,
                          const std::vector<float>& dashes)
{
    if (width <= 0 || height <= 0 || ! (lineWidthUnits > 0.0f) || ! std::isfinite (lineWidthUnits)
        || colour.getAlpha() == 0)
        return;
    lineWidth = lineWidthUnits * scale;
    halfWidth = lineWidth / 2.0f;

    dashLengths.clear();
    dashTotal = 0.0;
    bool walkable = ! dashes.empty();
    for (auto d : dashes)
    {
        walkable = walkable && std::isfinite (d) && d >= 0.0f;
        dashTotal += (double) d * scale;
        dashLengths.push_back ((double) d * scale);
    }
    if (! walkable || ! (dashTotal > 0.0))
    {
        dashLengths.clear();
        dashTotal = 0.0;
    }

    const auto ox = (float) area.getX(), oy = (float) area.getY();
    for (const auto& span : spans)
    {
        const auto x0 = ((float) span.column - ox) * scale;
        const auto top = (span.top - oy) * scale, bottom = (span.bottom - oy) * scale;
        for (auto c = (int) std::floor (x0); c < (int) std::ceil (x0 + scale); ++c)
            spread (c, top - halfWidth, bottom + halfWidth, 1.0f, (lineWidth - 1.0f) / 2.0f);
    }

    // Segments beyond this box show nothing of themselves, however wide.
    const auto e = lineWidth + 2.0f;
    const auto bx0 = -e, by0 = -e, bx1 = (float) width + e, by1 = (float) height + e;
    const auto toLayer = [&] (juce::Point<float> p)
    { return juce::Point<float> ((p.x - ox) * scale, (p.y - oy) * scale); };
    const auto isCovered = [&] (size_t k) { return k < covered.size() && covered[k] != 0; };
    // A segment with both ends in the box is laid whole, without clipping.
    const auto inBox = [&] (juce::Point<float> v) { return v.x >= bx0 && v.x <= bx1 && v.y >= by0 && v.y <= by1; };
    const auto dashed = ! dashLengths.empty();

    DashState dash;
    if (dashed)
        dash.remaining = dashLengths.front();
    auto penDown = false; // the last piece laid ends where the next one starts

    for (size_t k = 0; k + 1 < points.size(); ++k)
    {
        const auto a = toLayer (points[k]), b = toLayer (points[k + 1]);
        // Only the dashes need the length; a solid line needs only that there is one.
        if (a == b)
            continue;
        const auto length = dashed ? (double) distance (a, b) : 1.0;
        if (! (length > 0.0))
            continue;
        double t0 = 0.0, t1 = 1.0;
        if (isCovered (k) || ! ((inBox (a) && inBox (b)) || clipToBox (a, b, bx0, by0, bx1, by1, t0, t1)))
        {
            if (dashed)
                skipDashes (dash, length);
            penDown = false;
            continue;
        }
        if (t0 > 0.0)
        {
            if (dashed)
                skipDashes (dash, t0 * length);
            penDown = false;
        }
        // Whether the line goes on from this segment's end.
        const auto continues = t1 >= 1.0 && k + 2 < points.size() && ! isCovered (k + 1);
        const auto from = pointAt (a, b, t0), till = pointAt (a, b, t1);

        if (! dashed)
        {
            addSegment (from, till, ! penDown, ! continues);
            penDown = continues;
        }
        else
        {
            const auto stretch = (t1 - t0) * length;
            double pos = 0.0;
            while (pos < stretch)
            {
                const auto step = std::min (dash.remaining, stretch - pos);
                if (dash.index % 2 == 0 && step > 0.0)
                {
                    const auto dashEnds = dash.remaining - step <= dashEpsilon;
                    const auto endsHere = pos + step >= stretch;
                    addSegment (pointAt (from, till, pos / stretch), pointAt (from, till, (pos + step) / stretch),
                                ! (pos == 0.0 && penDown), dashEnds || (endsHere && ! continues));
                }
                dash.remaining -= step;
                pos += step;
                if (dash.remaining <= dashEpsilon)
                {
                    dash.index = (dash.index + 1) % dashLengths.size();
                    dash.remaining = dashLengths[dash.index];
                }
            }
            penDown = continues && dash.index % 2 == 0 && dash.remaining < dashLengths[dash.index];
        }
        if (t1 < 1.0)
        {
            if (dashed)
                skipDashes (dash, (1.0 - t1) * length);
            penDown = false;
        }
    }
    compose (colour);
}

void LineRaster::skipDashes (DashState& state, double length) const
{
    if (! (length > 0.0))
        return;
    if (length < state.remaining)
    {
        state.remaining -= length;
        return;
    }
    auto rest = std::fmod (length - state.remaining, dashTotal);
    state.index = (state.index + 1) % dashLengths.size();
    while (rest >= dashLengths[state.index])
    {
        rest -= dashLengths[state.index];
        state.index = (state.index + 1) % dashLengths.size();
    }
    state.remaining = dashLengths[state.index] - rest;
}

void LineRaster::addSegment (juce::Point<float> p, juce::Point<float> q, bool penUpAtP, bool penUpAtQ)
{
    const auto dx = std::abs (q.x - p.x), dy = std::abs (q.y - p.y);
    if (dy > dx)
    {
        addSteepSegment (p, q, penUpAtP, penUpAtQ);
        return;
    }
    if (p.x > q.x)
    {
        std::swap (p, q);
        std::swap (penUpAtP, penUpAtQ);
    }
    // A column's run holds the ink of the stroke's piece in it: the stroke is
    // lineWidth × √(1 + slope²) thick along y, of which the centre line's rise across the
    // column already takes its part.
    const auto slope = dx > 0.0f ? dy / dx : 0.0f;
    const auto half = std::max (0.0f, (lineWidth * std::sqrt (1.0f + slope * slope) - slope) / 2.0f);

    const auto c0 = (int) std::floor (p.x), c1 = (int) std::floor (q.x);
    const auto first = std::max (c0, 0), last = std::min (c1, width - 1);
    for (auto c = first; c <= last; ++c)
    {
        const auto xa = std::max (p.x, (float) c), xb = std::min (q.x, (float) (c + 1));
        const auto ya = dx > 0.0f ? p.y + (xa - p.x) / (q.x - p.x) * (q.y - p.y) : p.y;
        const auto yb = dx > 0.0f ? p.y + (xb - p.x) / (q.x - p.x) * (q.y - p.y) : q.y;
        auto weight = 1.0f;
        if ((c == c0 && penUpAtP) || (c == c1 && penUpAtQ))
        {
            // An end inside the column: as much ink as the piece of stroke holds.
            const auto rise = std::abs (yb - ya);
            const auto pieceLength = std::sqrt ((xb - xa) * (xb - xa) + rise * rise);
            weight = std::min (1.0f, pieceLength * lineWidth / (rise + lineWidth));
        }
        addRun (c, std::min (ya, yb) - half, std::max (ya, yb) + half, weight);
    }
}

void LineRaster::addSteepSegment (juce::Point<float> p, juce::Point<float> q, bool penUpAtP, bool penUpAtQ)
{
    // The same across rows: the stroke is lineWidth × √(1 + 1 / slope²) wide along x, of
    // which the centre line's drift across the row takes its part.
    if (p.y > q.y)
    {
        std::swap (p, q);
        std::swap (penUpAtP, penUpAtQ);
    }
    const auto dx = q.x - p.x, dy = q.y - p.y;
    const auto drift = std::abs (dx / dy);
    const auto half = std::max (0.0f, (lineWidth * std::sqrt (1.0f + drift * drift) - drift) / 2.0f);

    // Where the line goes on, the joint reaches half the line width beyond the end, as a
    // column's run does; the rows at both ends get the part of them that is covered.
    const auto top = p.y - (penUpAtP ? 0.0f : halfWidth), bottom = q.y + (penUpAtQ ? 0.0f : halfWidth);
    const auto r0 = (int) std::floor (p.y), r1 = (int) std::floor (q.y);
    const auto first = std::max ((int) std::floor (top), 0), last = std::min ((int) std::floor (bottom), height - 1);
    if (first > last)
        return;
    const auto c0 = std::max (0, (int) std::floor (std::min (p.x, q.x) - half));
    const auto c1 = std::min (width - 1, (int) std::ceil (std::max (p.x, q.x) + half) - 1);
    if (c0 > c1)
        return;
    markTouched (c0, c1, first, last);

    // Every row is laid across as many columns as the widest touches (those beside a row's
    // span get nothing from it), which spares the branches of a count that changes from row
    // to row; a layer narrower than that takes the columns one by one.
    const auto xPerRow = dx / dy;
    const auto span = ((int) std::ceil (std::abs (xPerRow) + 2.0f * half) + 2 + 3) / 4 * 4;
    const auto layRow = [&] (int r, float left, float right, float strength)
    {
        auto* row = coverage.data() + (size_t) r * (size_t) width;
        if (span <= width)
        {
            const auto start = std::min ((int) std::min (left, (float) width), width - span);
            layCells (row + start, span, start, left, right, strength);
            return;
        }
        const auto lastColumnOfRow = std::min (width - 1, (int) std::ceil (right) - 1);
        for (auto c = (int) left; c <= lastColumnOfRow; ++c)
        {
            const auto part = std::min (right, (float) (c + 1)) - std::max (left, (float) c);
            row[c] = std::max (row[c], (uint8_t) (strength * std::min (1.0f, part) + 0.5f));
        }
    };
    const auto layEndRow = [&] (int r)
    {
        const auto ya = juce::jlimit (p.y, q.y, (float) r), yb = juce::jlimit (p.y, q.y, (float) (r + 1));
        const auto xa = p.x + (ya - p.y) * xPerRow, xb = p.x + (yb - p.y) * xPerRow;
        auto weight = std::min (bottom, (float) (r + 1)) - std::max (top, (float) r);
        if ((r == r0 && penUpAtP) || (r == r1 && penUpAtQ))
        {
            const auto run = std::abs (xb - xa);
            const auto pieceLength = std::sqrt ((yb - ya) * (yb - ya) + run * run);
            weight = std::min (1.0f, pieceLength * lineWidth / (run + lineWidth));
        }
        const auto left = std::max (std::min (xa, xb) - half, 0.0f);
        const auto right = std::min (std::max (xa, xb) + half, (float) width);
        if (right > left && weight > 0.0f)
            layRow (r, left, right, 255.0f * std::min (1.0f, weight));
    };

    // The rows between the ends' rows are covered wholly along y (top <= p.y, q.y <= bottom):
    // only their x span differs from row to row.
    auto inFirst = std::max (first, (int) std::ceil (p.y));
    const auto inLast = std::min (last, (int) std::floor (q.y) - 1);
    if (penUpAtP && inFirst == r0)
        ++inFirst;
    if (inFirst > inLast)
    {
        for (auto r = first; r <= last; ++r)
            layEndRow (r);
        return;
    }
    for (auto r = first; r < inFirst; ++r)
        layEndRow (r);
    for (auto r = inFirst; r <= inLast; ++r)
    {
        const auto xa = p.x + ((float) r - p.y) * xPerRow, xb = p.x + ((float) (r + 1) - p.y) * xPerRow;
        const auto left = std::max (std::min (xa, xb) - half, 0.0f);
        const auto right = std::min (std::max (xa, xb) + half, (float) width);
        layRow (r, left, right, 255.0f);
    }
    for (auto r = inLast + 1; r <= last; ++r)
        layEndRow (r);
}

void LineRaster::markTouched (int firstCol, int lastCol, int top, int bottom)
{
    for (auto c = firstCol; c <= lastCol; ++c)
    {
        firstRow[(size_t) c] = std::min (firstRow[(size_t) c], top);
        lastRow[(size_t) c] = std::max (lastRow[(size_t) c], bottom);
    }
    firstColumn = std::min (firstColumn, firstCol);
    lastColumn = std::max (lastColumn, lastCol);
}

void LineRaster::spread (int column, float top, float bottom, float weight, float side)
{
    addRun (column, top, bottom, weight);
    // What a line wider than its column lays beside it.
    for (int k = 1; side > 0.0f; ++k, side -= 1.0f)
    {
        const auto w = weight * std::min (1.0f, side);
        addRun (column - k, top, bottom, w);
        addRun (column + k, top, bottom, w);
    }
}

void LineRaster::addRun (int column, float top, float bottom, float weight)
{
    if (column < 0 || column >= width || ! (weight > 0.0f))
        return;
    top = std::max (top, 0.0f);
    bottom = std::min (bottom, (float) height);
    if (! (bottom > top))
        return;

    const auto r0 = (int) top, r1 = std::min (height - 1, (int) std::ceil (bottom) - 1);
    auto* cells = coverage.data() + (size_t) column;
    const auto stride = (size_t) width;
    const auto strength = 255.0f * std::min (1.0f, weight);
    const auto full = (uint8_t) (strength + 0.5f);
    const auto partial = [&] (int r)
    {
        const auto part = std::min (bottom, (float) (r + 1)) - std::max (top, (float) r);
        auto& cell = cells[(size_t) r * stride];
        cell = std::max (cell, (uint8_t) (strength * juce::jlimit (0.0f, 1.0f, part) + 0.5f));
    };
    partial (r0);
    for (auto r = r0 + 1; r < r1; ++r)
        cells[(size_t) r * stride] = std::max (cells[(size_t) r * stride], full);
    if (r1 > r0)
        partial (r1);
    auto& lo = firstRow[(size_t) column];
    auto& hi = lastRow[(size_t) column];
    lo = std::min (lo, r0);
    hi = std::max (hi, r1);
    firstColumn = std::min (firstColumn, column);
    lastColumn = std::max (lastColumn, column);
}

void LineRaster::compose (juce::Colour colour)
{
    if (lastColumn < firstColumn)
        return;
    touched = true;

    // What PixelARGB::blend (source, coverage) adds and keeps for each coverage, so that a
    // pixel costs two products instead of four.
    const auto source = colour.getPixelARGB();
    const auto sourceEven = source.getEvenBytes(), sourceOdd = source.getOddBytes();
    for (juce::uint32 value = 1; value < 256; ++value)
    {
        const auto extraAlpha = value + (value >> 7); // 255 → 256, fully
        auto& b = blends[value];
        b.even = (extraAlpha * sourceEven >> 8) & 0x00ff00ffu;
        b.odd = (extraAlpha * sourceOdd >> 8) & 0x00ff00ffu;
        b.keep = 0x100u - (b.odd >> 16);
    }
    const auto clamp = [] (juce::uint32 x) { return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu; };

    const juce::Image::BitmapData pixels (layer, juce::Image::BitmapData::readWrite);
    const auto lineStride = (size_t) pixels.lineStride;
    const auto blendPixel = [&] (uint8_t& cell, juce::uint8* pixel)
    {
        // A pixel without coverage blends with blends[0], which keeps it as it is: no
        // branch that the zigzag of a line would make unpredictable.
        const auto& b = blends[cell];
        cell = 0;
        auto* target = reinterpret_cast<juce::uint32*> (pixel);
        const auto even = b.even + (((*target & 0x00ff00ffu) * b.keep >> 8) & 0x00ff00ffu);
        const auto odd = b.odd + ((((*target >> 8) & 0x00ff00ffu) * b.keep >> 8) & 0x00ff00ffu);
        *target = clamp (even) | (clamp (odd) << 8);
    };

    // Four neighbouring columns at a time, over the rows any of them touched: their pixels
    // and coverage lie side by side in a row, and an untouched cell holds 0, which keeps its
    // pixel as it is.
    for (auto c = firstColumn; c <= lastColumn; c += 4)
    {
        const auto columns = std::min (4, width - c);
        auto lo = height, hi = -1;
        for (auto k = c; k < c + columns; ++k)
        {
            auto& first = firstRow[(size_t) k];
            auto& last = lastRow[(size_t) k];
            if (first <= last)
            {
                touchedTop = std::min (touchedTop, first);
                touchedBottom = std::max (touchedBottom, last);
                touchedLeft = std::min (touchedLeft, k);
                touchedRight = std::max (touchedRight, k);
                lo = std::min (lo, first);
                hi = std::max (hi, last);
            }
            first = height;
            last = -1;
        }
        auto* cells = coverage.data() + (size_t) c;
        auto* pixel = pixels.data + (size_t) c * (size_t) pixels.pixelStride;
        for (auto r = lo; r <= hi; ++r)
        {
            auto* rowCells = cells + (size_t) r * (size_t) width;
            auto* rowPixels = pixel + (size_t) r * lineStride;
#if defined(__SSE2__)
            if (columns == 4 && pixels.pixelStride == 4)
            {
                uint32_t four;
                std::memcpy (&four, rowCells, sizeof (four));
                if (four == 0)
                    continue;
                std::memset (rowCells, 0, sizeof (four));
                blendFour (rowPixels, blends[four & 0xffu], blends[(four >> 8) & 0xffu], blends[(four >> 16) & 0xffu],
                           blends[four >> 24]);
                continue;
            }
#endif
            for (auto k = 0; k < columns; ++k)
                blendPixel (rowCells[k], rowPixels + (size_t) k * (size_t) pixels.pixelStride);
        }
    }
    firstColumn = width;
    lastColumn = -1;
}

juce::Rectangle<int> LineRaster::touchedPixels() const
{
    if (touchedRight < touchedLeft || touchedBottom < touchedTop)
        return {};
    return juce::Rectangle<int>::leftTopRightBottom (touchedLeft, touchedTop, touchedRight + 1, touchedBottom + 1);
}

void LineRaster::clearTouched()
{
    if (const auto reached = touchedPixels(); layer.isValid() && ! reached.isEmpty())
        layer.clear (reached);
    touched = false;
    touchedLeft = touchedTop = std::numeric_limits<int>::max();
    touchedRight = touchedBottom = -1;
}

void LineRaster::overlayFrom (const LineRaster& other)
{
    const auto reached = other.touchedPixels();
    if (! other.touched || reached.isEmpty() || ! layer.isValid() || other.width != width || other.height != height)
        return;
    overlay (layer, other.layer, reached);
    touched = true;
    touchedLeft = std::min (touchedLeft, reached.getX());
    touchedTop = std::min (touchedTop, reached.getY());
    touchedRight = std::max (touchedRight, reached.getRight() - 1);
    touchedBottom = std::max (touchedBottom, reached.getBottom() - 1);
}

void LineRaster::absorb (LineRaster& other)
{
    overlayFrom (other);
    other.clearTouched();
}

void LineRaster::combine (const LineRaster& under, const LineRaster& over)
{
    begin (under.area, under.scale);
    // Over a transparent layer the blend leaves under's pixels as they are.
    overlayFrom (under);
    overlayFrom (over);
}

void LineRaster::drawTo (juce::Graphics& g, bool keep)
{
    if (! touched)
        return;
    // Only the pixels a line reached: the rest of the layer is transparent, and drawing it
    // would change nothing.
    const auto reached = touchedPixels();
    if (! reached.isEmpty())
    {
        juce::Graphics::ScopedSaveState state (g);
        const auto x0 = (int) std::floor ((float) reached.getX() / scale) - 1;
        const auto y0 = (int) std::floor ((float) reached.getY() / scale) - 1;
        const auto x1 = (int) std::ceil ((float) reached.getRight() / scale) + 1;
        const auto y1 = (int) std::ceil ((float) reached.getBottom() / scale) + 1;
        g.reduceClipRegion (juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1) + area.getPosition());
        g.setOpacity (1.0f);
        if (scale == 1.0f)
            g.drawImageAt (layer, area.getX(), area.getY());
        else
            g.drawImageTransformed (
                layer,
                juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
    }
    if (! keep)
        clearTouched();
}
} // namespace cmp
