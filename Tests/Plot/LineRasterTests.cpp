#include "LineRaster.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int side = 200;

struct Line
{
    std::vector<juce::Point<float>> points;
    float width = 1.0f;
    std::vector<float> dashes {};
    juce::Colour colour = juce::Colours::white;
    std::vector<uint8_t> covered {};
    std::vector<cmp::ColumnSpan> spans {};
};

juce::Image rasterised (const Line& line, int layerWidth = side)
{
    juce::Image image (juce::Image::ARGB, side, side, true);
    cmp::LineRaster raster;
    raster.begin ({ 0, 0, layerWidth, side }, 1.0f);
    raster.addLine (line.points, line.covered, line.spans, line.colour, line.width, line.dashes);
    juce::Graphics g (image);
    raster.drawTo (g);
    return image;
}

juce::Image stroked (const Line& line)
{
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Path path;
    path.startNewSubPath (line.points.front());
    for (size_t k = 1; k < line.points.size(); ++k)
        path.lineTo (line.points[k]);
    juce::Graphics g (image);
    g.setColour (line.colour);
    g.strokePath (path, juce::PathStrokeType (line.width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    return image;
}

float alphaAt (const juce::Image& image, int x, int y) { return (float) image.getPixelAt (x, y).getAlpha() / 255.0f; }

float inkIn (const juce::Image& image, juce::Rectangle<int> area)
{
    float ink = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += alphaAt (image, x, y);
    return ink;
}

/** The first and last row of column x with at least half the ink of a pixel, or {-1, -1}. */
juce::Range<int> extentOf (const juce::Image& image, int x)
{
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        if (alphaAt (image, x, y) >= 0.5f)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return { first, last };
}
} // namespace

TEST (LineRaster, InkIsTheLineWidthTimesItsLength)
{
    // Straight lines through the picture's centre; the ink in a band of columns (or rows,
    // for the vertical one) away from the ends is width × the length of line inside it.
    struct Row
    {
        float slope; // dy / dx; infinity for vertical
        float width;
    };
    const Row table[] {
        { 0.0f, 1.0f }, { 0.0f, 1.5f }, { 0.0f, 2.0f },  { 0.3f, 1.5f },     { 1.0f, 1.0f },     { 1.0f, 1.5f },
        { 1.0f, 2.0f }, { 2.5f, 1.5f }, { -0.7f, 2.0f }, { INFINITY, 1.0f }, { INFINITY, 1.5f }, { INFINITY, 2.0f },
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE ("slope " + juce::String (row.slope) + ", width " + juce::String (row.width));
        const juce::Point<float> centre (100.3f, 100.6f);
        const auto vertical = std::isinf (row.slope);
        const auto direction = vertical ? juce::Point<float> (0.0f, 1.0f) : juce::Point<float> (1.0f, row.slope);
        const auto reach = vertical ? 90.0f : 90.0f / std::max (1.0f, std::abs (row.slope));
        const auto image = rasterised ({ { centre - direction * reach, centre + direction * reach }, row.width });
        // 20 px either side of the centre along the line's main axis.
        const auto band = vertical ? juce::Rectangle<int> (0, 80, side, 40)
                                   : juce::Rectangle<int> (80, 0, 40, side).withHeight (side);
        const auto along = vertical ? 40.0f : 40.0f * std::sqrt (1.0f + row.slope * row.slope);
        if (! vertical && std::abs (row.slope) > 1.0f)
        {
            // Steep: the band of rows of 20 px either side.
            const auto rows = juce::Rectangle<int> (0, 80, side, 40);
            const auto length = 40.0f * std::sqrt (1.0f + 1.0f / (row.slope * row.slope));
            EXPECT_NEAR (inkIn (image, rows), row.width * length, 0.06f * row.width * length);
            continue;
        }
        EXPECT_NEAR (inkIn (image, band), row.width * along, 0.06f * row.width * along);
    }
}

TEST (LineRaster, DashesFollowTheArcLengthAcrossSkippedSegments)
{
    // 6 on, 4 off along a horizontal line through pixel centres; the segment from 50 to 53
    // is drawn as spans (none given here), and the pattern runs on across it.
    Line line { { { 0.0f, 60.5f }, { 50.0f, 60.5f }, { 53.0f, 60.5f }, { 200.0f, 60.5f } }, 1.0f, { 6.0f, 4.0f } };
    line.covered = { 0, 1, 0 };
    const auto image = rasterised (line);
    for (int x = 0; x < side; ++x)
    {
        if (x >= 49 && x <= 53)
            continue;
        const auto phase = x % 10;
        SCOPED_TRACE ("column " + juce::String (x));
        if (phase >= 1 && phase <= 4)
        {
            EXPECT_NEAR (alphaAt (image, x, 60), 1.0f, 0.01f);
        }
        else if (phase >= 7 && phase <= 8)
        {
            EXPECT_EQ (alphaAt (image, x, 60), 0.0f);
        }
    }
    EXPECT_EQ (inkIn (image, { 50, 0, 3, side }), 0.0f) << "a covered segment is the spans' to draw";
}

TEST (LineRaster, ATranslucentLineDarkensEachPixelOnce)
{
    // Back and forth over the same pixels, crossing itself: every pixel gets the colour's
    // alpha at most once.
    Line line { { { 10.0f, 100.5f }, { 190.0f, 100.5f }, { 20.0f, 100.7f }, { 180.0f, 60.0f }, { 30.0f, 140.0f } },
                1.5f };
    line.colour = juce::Colours::white.withAlpha (0.5f);
    const auto image = rasterised (line);
    float highest = 0.0f;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            highest = std::max (highest, alphaAt (image, x, y));
    EXPECT_NEAR (highest, 0.5f, 0.01f);
}

TEST (LineRaster, SpansFillTheirColumnAndWideLinesItsNeighbours)
{
    Line line { { { 0.0f, 10.0f }, { 1.0f, 10.0f } }, 1.5f };
    line.spans = { { 100, 20.0f, 80.0f } };
    const auto image = rasterised (line);
    for (int y = 21; y < 80; ++y)
    {
        EXPECT_NEAR (alphaAt (image, 100, y), 1.0f, 0.01f);
        EXPECT_NEAR (alphaAt (image, 99, y), 0.25f, 0.01f) << "(1.5 − 1) / 2 of a pixel each side";
        EXPECT_NEAR (alphaAt (image, 101, y), 0.25f, 0.01f);
    }
    EXPECT_NEAR (alphaAt (image, 100, 19), 0.75f, 0.01f) << "the half width above the top, from 19.25";
    EXPECT_NEAR (alphaAt (image, 100, 80), 0.75f, 0.01f) << "and below the bottom, to 80.75";
    EXPECT_EQ (alphaAt (image, 100, 18), 0.0f);
}

TEST (LineRaster, FollowsTheStrokedPathWithinAPixel)
{
    // A wavy line of many slopes at the widths the plots use; per column, the rows with at
    // least half a pixel of ink start and end within a pixel of the stroked path's.
    for (const auto width : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE ("width " + juce::String (width));
        Line line;
        line.width = width;
        for (int i = 0; i <= 120; ++i)
        {
            const auto x = 20.0f + 1.3f * (float) i;
            line.points.push_back (
                { x, 100.0f + 60.0f * std::sin ((float) i * 0.07f) * std::cos ((float) i * 0.021f) });
        }
        const auto ours = rasterised (line), theirs = stroked (line);
        int compared = 0;
        for (int x = 24; x < 172; ++x)
        {
            const auto a = extentOf (ours, x), b = extentOf (theirs, x);
            if (b.getStart() < 0)
                continue;
            ++compared;
            EXPECT_LE (std::abs (a.getStart() - b.getStart()), 1) << "column " << x;
            EXPECT_LE (std::abs (a.getEnd() - b.getEnd()), 1) << "column " << x;
        }
        EXPECT_GT (compared, 100);
        const auto inkOurs = inkIn (ours, { 0, 0, side, side }), inkTheirs = inkIn (theirs, { 0, 0, side, side });
        EXPECT_NEAR (inkOurs, inkTheirs, 0.08f * inkTheirs);
    }
}

TEST (LineRaster, ALayerOfAnyWidthLaysTheSamePixelsAsAWiderOne)
{
    // Steep pieces lay their rows four cells at a time: a layer whose width is no multiple of
    // four, or narrower than a steep piece's cells (a wide line on a narrow layer, laid cell
    // by cell), lays over its columns what the full-width layer lays there.
    for (const auto lineWidth : { 1.5f, 5.0f })
        for (const auto width : { 1, 2, 3, 5, 6, 7, 13, 198 })
        {
            SCOPED_TRACE ("line width " + juce::String (lineWidth) + ", layer width " + juce::String (width));
            const auto w = (float) width;
            Line line;
            line.width = lineWidth;
            line.dashes = { 7.0f, 3.0f };
            for (int i = 0; i < 12; ++i) // steep zigzags inside the narrow layer's box
                line.points.push_back ({ (i % 2 == 0 ? 0.3f : w - 0.3f), 10.0f + 15.0f * (float) i });
            line.points.push_back ({ 0.6f, 185.0f }); // and a flat end
            line.points.push_back ({ w + 1.0f, 186.0f });
            line.spans = { { width - 1, 40.0f, 60.0f } };
            line.covered.assign (line.points.size() - 1, 0);

            const auto narrow = rasterised (line, width), wide = rasterised (line);
            int differing = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < width; ++x)
                    differing += narrow.getPixelAt (x, y) != wide.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0);
            EXPECT_GT (inkIn (narrow, { 0, 0, width, side }), 100.0f);
            EXPECT_EQ (inkIn (narrow, { width, 0, side - width, side }), 0.0f);
        }
}

namespace
{
/** Two groups of lines laid into layers of their own, drawn onto ground in turn, and drawn
    onto ground as one layer after the first absorbed the second (and then an empty one).
*/
std::pair<juce::Image, juce::Image> inTurnAndAbsorbed (const std::vector<Line>& below, const std::vector<Line>& above,
                                                       juce::Rectangle<int> area, juce::Colour ground)
{
    const auto lay = [&area] (cmp::LineRaster& raster, const std::vector<Line>& lines)
    {
        raster.begin (area, 1.0f);
        for (const auto& line : lines)
            raster.addLine (line.points, line.covered, line.spans, line.colour, line.width, line.dashes);
    };
    juce::Image inTurn (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Image absorbed (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        cmp::LineRaster first, second;
        lay (first, below);
        lay (second, above);
        juce::Graphics g (inTurn);
        g.fillAll (ground);
        first.drawTo (g);
        second.drawTo (g);
    }
    {
        cmp::LineRaster first, second, empty;
        lay (first, below);
        lay (second, above);
        empty.begin (area, 1.0f);
        first.absorb (second);
        first.absorb (empty);
        EXPECT_FALSE (second.hasContent());
        juce::Graphics g (absorbed);
        g.fillAll (ground);
        first.drawTo (g);
    }
    return { inTurn, absorbed };
}
} // namespace

// Absorbing blends the other layer's pixels over this one's as drawing that layer over this
// one would, to the bit: translucent and opaque lines of many colours over each other, with
// layer widths that leave one to three pixels beyond the last group of four.
TEST (LineRaster, AbsorbingBlendsAsDrawingTheLayerOver)
{
    uint32_t state = 2024u;
    const auto next = [&state] (float range)
    {
        state = state * 1664525u + 1013904223u;
        return range * (float) (state >> 8) / (float) (1u << 24);
    };
    const auto randomLine = [&] (int width)
    {
        Line line;
        for (int k = 0; k < 12; ++k)
            line.points.push_back ({ next ((float) width), next ((float) side) });
        line.width = 0.5f + next (3.0f);
        line.colour = juce::Colour::fromFloatRGBA (next (1.0f), next (1.0f), next (1.0f), 0.2f + next (0.8f));
        if (next (1.0f) > 0.5f)
            line.colour = line.colour.withAlpha (1.0f);
        return line;
    };
    for (const auto width : { 200, 197, 198, 199 })
    {
        SCOPED_TRACE ("layer width " + std::to_string (width));
        const juce::Rectangle<int> area { 0, 0, width, side };
        std::vector<Line> below, above;
        for (int k = 0; k < 6; ++k)
        {
            below.push_back (randomLine (width));
            above.push_back (randomLine (width));
        }
        // Wide bands from edge to edge, so that both layers hold ink in the last pixels of a row.
        for (auto* lines : { &below, &above })
            for (auto k = 0; k < 3; ++k)
            {
                const auto y = next ((float) side);
                lines->push_back (
                    { { { 0.0f, y }, { (float) width, y + next (40.0f) } },
                      9.0f,
                      {},
                      juce::Colour::fromFloatRGBA (next (1.0f), next (1.0f), next (1.0f), 0.3f + next (0.6f)) });
            }
        // Drawn onto a transparent image, a layer leaves its own pixels.
        const auto [inTurn, absorbed] = inTurnAndAbsorbed (below, above, area, juce::Colours::transparentBlack);
        int differing = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < width; ++x)
                differing += inTurn.getPixelAt (x, y).getARGB() != absorbed.getPixelAt (x, y).getARGB() ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_GT (inkIn (absorbed, area), 1000.0f);
    }
}

TEST (LineRaster, AnAbsorbedLayerDrawsAsTheTwoDrawnInTurn)
{
    // Translucent lines crossing, so that the second layer's blend over the first shows, each
    // with columns of its own, so that the absorbed layer must reach beyond the first's.
    const Line under { { { 10.0f, 20.0f }, { 120.0f, 180.0f } }, 3.0f, {}, juce::Colours::red.withAlpha (0.6f) };
    const Line over { { { 60.0f, 180.0f }, { 100.0f, 95.0f }, { 190.0f, 20.0f } },
                      1.5f,
                      { 4.0f, 2.0f },
                      juce::Colours::cyan.withAlpha (0.7f) };
    const auto [inTurn, absorbed] =
        inTurnAndAbsorbed ({ under }, { over }, { 0, 0, side, side }, juce::Colour (0xff202830));

    int differing = 0, worst = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const auto a = inTurn.getPixelAt (x, y), b = absorbed.getPixelAt (x, y);
            const auto d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                       std::abs (a.getBlue() - b.getBlue()) });
            differing += d > 0 ? 1 : 0;
            worst = std::max (worst, d);
        }
    // The two ways round the 8-bit blends differently, by a level or two where both lines lie.
    EXPECT_LE (worst, 2);
    EXPECT_GT (inkIn (absorbed, { 0, 0, side, side }), 300.0f);
    EXPECT_LT (differing, 200);
}
