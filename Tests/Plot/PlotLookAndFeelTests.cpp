#include "PlotTestUtils.h"
#include "TestUtils.h"
#include "TrackingPlotLookAndFeel.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct SubPath
{
    juce::Point<float> start, end;
    int points = 0;
};

std::vector<SubPath> subPathsOf (const juce::Path& path)
{
    std::vector<SubPath> list;
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            list.push_back ({ { it.x1, it.y1 }, { it.x1, it.y1 }, 1 });
        else if (it.elementType == juce::Path::Iterator::lineTo && ! list.empty())
        {
            list.back().end = { it.x1, it.y1 };
            ++list.back().points;
        }
    }
    return list;
}

/** A plot laid out with the tracking look and feel, as the result plots use it. */
struct TrackedPlot
{
    TrackedPlot (cmp::Scaling x = cmp::Scaling::linear)
        : plot (x, cmp::Scaling::linear)
    {
        plot.setLookAndFeel (&lnf);
    }
    ~TrackedPlot() { plot.setLookAndFeel (nullptr); }

    TrackingPlotLookAndFeel lnf;
    cmp::Plot plot;
};
} // namespace

TEST (TrackingPlotLookAndFeel, SolidSentinelAndDashLists)
{
    struct Row
    {
        std::vector<float> dashes;
        bool solid;
        const char* label;
    };
    const Row rows[] {
        { {}, true, "empty list" },
        { { 1000000.0f, 0.0f }, true, "measurement sentinel" },
        { { 2000000.0f, -1.0f }, true, "any dash >= 1e6 with gap <= 0" },
        { { 1000000.0f, 1.0f }, false, "one long dash and a gap" },
        { { 999999.0f, 0.0f }, false, "dash below the sentinel" },
        { { 1000000.0f, 0.0f, 4.0f }, false, "three lengths" },
        { { 8.0f, 4.0f }, false, "library pattern" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (TrackingPlotLookAndFeel::isSolidPattern (row.dashes), row.solid);
    }
}

TEST (TrackingPlotLookAndFeel, DashesFollowThePatternAcrossJoints)
{
    // 100 px with 8 on, 4 off: dashes start every 12 px, the last is cut at 100.
    const auto straight = subPathsOf (
        TrackingPlotLookAndFeel::createDashedPath ({ { 0.0f, 10.0f }, { 100.0f, 10.0f } }, { 8.0f, 4.0f }, {}));
    ASSERT_EQ (straight.size(), 9u);
    for (size_t k = 0; k < straight.size(); ++k)
    {
        EXPECT_NEAR (straight[k].start.x, 12.0f * (float) k, 1e-3f);
        EXPECT_NEAR (straight[k].end.x, std::min (12.0f * (float) k + 8.0f, 100.0f), 1e-3f);
    }

    // A 15 px dash running over the corner at (10, 10) stays one sub-path with the corner in it.
    const auto corner = subPathsOf (TrackingPlotLookAndFeel::createDashedPath (
        { { 0.0f, 10.0f }, { 10.0f, 10.0f }, { 10.0f, 30.0f } }, { 15.0f, 5.0f }, {}));
    ASSERT_EQ (corner.size(), 2u);
    EXPECT_EQ (corner[0].points, 3);
    EXPECT_EQ (corner[0].end, juce::Point<float> (10.0f, 15.0f));
    EXPECT_EQ (corner[1].start, juce::Point<float> (10.0f, 20.0f));
    EXPECT_EQ (corner[1].end, juce::Point<float> (10.0f, 30.0f));

    // {1000000, 1}: one dash covering the whole line.
    const auto longDash = subPathsOf (TrackingPlotLookAndFeel::createDashedPath (
        { { 0.0f, 0.0f }, { 50.0f, 0.0f }, { 50.0f, 50.0f } }, { 1000000.0f, 1.0f }, {}));
    ASSERT_EQ (longDash.size(), 1u);
    EXPECT_EQ (longDash[0].points, 3);
}

TEST (TrackingPlotLookAndFeel, ClippedStretchKeepsTheDashPhase)
{
    // Dashes of 8 every 12 px along the line; clipped to (0, 0, 100, 20), each dash keeps
    // only its part inside, and the parts outside still move the pattern on.
    const juce::Rectangle<float> clip (0.0f, 0.0f, 100.0f, 20.0f);

    struct Row
    {
        std::vector<juce::Point<float>> points;
        std::vector<std::pair<float, float>> inside; // distances along the line inside the clip
        const char* label;
    };
    const Row rows[] {
        { { { -50.0f, 10.0f }, { 150.0f, 10.0f } }, { { 50.0f, 150.0f } }, "one segment through the clip" },
        { { { -50.0f, 10.0f }, { -10.0f, 10.0f }, { 150.0f, 10.0f } },
          { { 50.0f, 150.0f } },
          "a segment wholly outside first" },
        { { { 30.0f, 10.0f }, { 30.0f, -60.0f }, { 60.0f, -60.0f }, { 60.0f, 10.0f }, { 90.0f, 10.0f } },
          { { 0.0f, 10.0f }, { 160.0f, 200.0f } },
          "an excursion above the clip and back" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto pointAt = [&] (float s)
        {
            for (size_t k = 1; k < row.points.size(); ++k)
            {
                const auto length = row.points[k - 1].getDistanceFrom (row.points[k]);
                if (s <= length + 1e-4f)
                    return row.points[k - 1] + (row.points[k] - row.points[k - 1]) * (s / length);
                s -= length;
            }
            return row.points.back();
        };
        float total = 0.0f;
        for (size_t k = 1; k < row.points.size(); ++k)
            total += row.points[k - 1].getDistanceFrom (row.points[k]);

        std::vector<std::pair<float, float>> expected;
        for (float start = 0.0f; start < total; start += 12.0f)
            for (const auto& [lo, hi] : row.inside)
            {
                const auto a = std::max (start, lo), b = std::min ({ start + 8.0f, hi, total });
                if (b - a > 1e-3f)
                    expected.push_back ({ a, b });
            }

        const auto clipped = subPathsOf (TrackingPlotLookAndFeel::createDashedPath (row.points, { 8.0f, 4.0f }, clip));
        ASSERT_EQ (clipped.size(), expected.size());
        for (size_t k = 0; k < clipped.size(); ++k)
        {
            EXPECT_NEAR (clipped[k].start.getDistanceFrom (pointAt (expected[k].first)), 0.0f, 1e-3f) << k;
            EXPECT_NEAR (clipped[k].end.getDistanceFrom (pointAt (expected[k].second)), 0.0f, 1e-3f) << k;
        }
    }
}

TEST (TrackingPlotLookAndFeel, UnwalkablePatternsAndShortLinesDrawNothing)
{
    const std::vector<juce::Point<float>> line { { 0.0f, 0.0f }, { 40.0f, 0.0f } };
    for (const auto& pattern :
         { std::vector<float> { 0.0f, 0.0f }, std::vector<float> { -4.0f, 8.0f }, std::vector<float>() })
        EXPECT_TRUE (TrackingPlotLookAndFeel::createDashedPath (line, pattern, {}).isEmpty());
    EXPECT_TRUE (TrackingPlotLookAndFeel::createDashedPath ({ { 1.0f, 1.0f } }, { 8.0f, 4.0f }, {}).isEmpty());

    // Zero-length segments are skipped without moving the pattern on.
    const auto withRepeat = subPathsOf (TrackingPlotLookAndFeel::createDashedPath (
        { { 0.0f, 0.0f }, { 0.0f, 0.0f }, { 30.0f, 0.0f } }, { 8.0f, 4.0f }, {}));
    ASSERT_EQ (withRepeat.size(), 3u);
    EXPECT_NEAR (withRepeat[1].start.x, 12.0f, 1e-3f);
}

TEST (TrackingPlotLookAndFeel, LineSampleIsSolidOrDashed)
{
    const auto colour = juce::Colour (0xffe4ecf7);
    const auto render = [&] (const std::vector<float>& dashes)
    {
        juce::Image image (juce::Image::ARGB, 60, 10, true);
        juce::Graphics g (image);
        TrackingPlotLookAndFeel::drawLineSample (g, { 0.0f, 0.0f, 60.0f, 10.0f }, colour, dashes, 2.0f);
        return image;
    };

    const auto solid = render ({});
    for (const auto x : { 2, 10, 30, 57 })
        EXPECT_GT (solid.getPixelAt (x, 5).getAlpha(), 200) << x;
    EXPECT_EQ (solid.getPixelAt (30, 1).getAlpha(), 0) << "2 px line through the centre only";

    const auto dashed = render ({ 8.0f, 4.0f });
    EXPECT_GT (dashed.getPixelAt (4, 5).getAlpha(), 200) << "first dash";
    EXPECT_EQ (dashed.getPixelAt (10, 5).getAlpha(), 0) << "first gap";
    EXPECT_GT (dashed.getPixelAt (16, 5).getAlpha(), 200) << "second dash";

    EXPECT_TRUE (render ({ 0.0f, 0.0f }).getPixelAt (4, 5).getAlpha() == 0) << "no positive length: nothing";
}

TEST (TrackingPlotLookAndFeel, LegendBoundsAndRows)
{
    TrackingPlotLookAndFeel lnf;
    const juce::Rectangle<int> graph (100, 50, 600, 400);
    const auto font = lnf.getLegendFont();

    EXPECT_TRUE (lnf.getLegendBounds (graph, { { "", juce::Colours::red }, { "", juce::Colours::blue } }).isEmpty());

    const std::vector<cmp::LegendEntry> entries { { "h1 (linear)", juce::Colours::red },
                                                  { "", juce::Colours::red },
                                                  { "curve", juce::Colours::red } };
    const auto bounds = lnf.getLegendBounds (graph, entries);
    const auto widest = std::max (font.getStringWidthFloat ("h1 (linear)"), font.getStringWidthFloat ("curve"));
    EXPECT_EQ (bounds.getWidth(), (int) (widest + 46.0f));
    EXPECT_EQ (bounds.getHeight(), (int) (font.getHeight() * 2.0f + 2.5f * 5.0f));
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (105, 50 + 400 - bounds.getHeight() - 5)) << "lower left";

    // Row 2 (the curve) takes its swatch from legendStyles[2], counted over all labels.
    lnf.legendStyles = { { juce::Colours::red, {} }, { juce::Colours::red, {} }, { juce::Colours::lime, {} } };
    juce::Image image (juce::Image::ARGB, 800, 500, true);
    {
        juce::Graphics g (image);
        lnf.drawLegend (g, entries, bounds);
    }
    const auto rowHeight = (int) font.getHeight() + 5;
    const auto swatchY = bounds.getY() + rowHeight + 5 + (int) (font.getHeight() / 2.0f);
    const auto swatchX = bounds.getX() + (int) font.getStringWidthFloat ("curve") + 10;
    EXPECT_TRUE (plottest::containsColour (image, { swatchX, swatchY - 1, 26, 3 }, juce::Colours::lime, 30));
    EXPECT_FALSE (plottest::containsColour (image, { swatchX, swatchY - 1, 26, 3 }, juce::Colours::red, 30));

    // Nothing at all for a legend without labels, not even the background.
    juce::Image empty (juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g (empty);
        lnf.drawLegend (g, { { "", juce::Colours::red } }, {});
    }
    EXPECT_EQ (empty.getPixelAt (10, 10).getAlpha(), 0);
}

TEST (TrackingPlotLookAndFeel, GraphAreaStaysPutWhenTickLabelsChange)
{
    TrackedPlot t;
    t.plot.setYLabel ("Amplitude");
    t.plot.setXLabel ("Time (ms)");
    t.plot.setSize (600, 400);

    const auto tickFont = t.lnf.getTickLabelFont();
    const auto zeros = (int) tickFont.getStringWidthFloat ("000000");
    const auto wides = (int) tickFont.getStringWidthFloat ("WWWWWW");
    const auto expectedLeft = 15 + 2 * 15 + zeros + 5;

    struct Row
    {
        cmp::Lim y;
        const char* label;
    };
    for (const auto& row : { Row { { -1.0f, 1.0f }, "short labels" }, Row { { -120.0f, 20.0f }, "dB labels" },
                             Row { { -0.0123f, 0.0456f }, "four decimals" } })
    {
        SCOPED_TRACE (row.label);
        t.plot.yLim (row.y.min, row.y.max);
        const auto area = t.plot.getGraphBounds();
        EXPECT_EQ (area.getX(), expectedLeft);
        EXPECT_EQ (area.getRight(), 600 - wides / 2);
        EXPECT_EQ (area.getY(), 20);
        EXPECT_EQ (area.getBottom(), 400 - (15 + (int) tickFont.getHeight() + 5) - (15 + 15));
    }
}

TEST (TrackingPlotLookAndFeel, LimitsAreTrackedFromTheFirstLayout)
{
    TrackedPlot t (cmp::Scaling::logarithmic);
    t.plot.xLim (20.0f, 20000.0f);
    EXPECT_FALSE (t.lnf.xLimitsKnown) << "no layout without a size";
    EXPECT_FALSE (t.lnf.yLimitsKnown);

    t.plot.setSize (500, 300);
    EXPECT_TRUE (t.lnf.xLimitsKnown);
    EXPECT_TRUE (t.lnf.yLimitsKnown);
    EXPECT_EQ (t.lnf.xLimits, (cmp::Lim { 20.0f, 20000.0f }));

    t.plot.xLimInternal (100.0f, 1000.0f);
    EXPECT_EQ (t.lnf.xLimits, (cmp::Lim { 100.0f, 1000.0f }));
    t.plot.resetLimits();
    EXPECT_EQ (t.lnf.xLimits, (cmp::Lim { 20.0f, 20000.0f })) << "reset returns to the xLim range";
}

TEST (Plot, InvalidLimitsChangeNothingAndAreLogged)
{
    cmp::Plot plot (cmp::Scaling::logarithmic, cmp::Scaling::linear);
    plot.xLim (20.0f, 20000.0f);
    plot.yLim (-120.0f, 20.0f);

    testutils::CapturingLogger log;
    plot.xLim (0.0f, 100.0f);
    plot.xLim (500.0f, 50.0f);
    plot.yLim (5.0f, -5.0f);
    plot.xLimInternal (-1.0f, 10.0f);

    EXPECT_EQ (plot.getXLim(), (cmp::Lim { 20.0f, 20000.0f }));
    EXPECT_EQ (plot.getYLim(), (cmp::Lim { -120.0f, 20.0f }));
    int logged = 0;
    for (const auto& line : log.getLines())
        logged += line.contains ("JUCE Assertion failure in") && line.contains ("Plot.cpp") ? 1 : 0;
    EXPECT_EQ (logged, 4);
}

TEST (Plot, DownsamplingKeepsPeaksAndThinsByColumn)
{
    // 200 000 samples of silence with one spike, drawn over 400 columns.
    std::vector<float> y (200000, 0.0f), x (y.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) i;
    y[123457] = 1.0f;

    cmp::Plot plot;
    plot.setSize (500, 300);
    plot.xLim (0.0f, 200000.0f);
    plot.yLim (-1.0f, 1.0f);

    for (const auto type : { cmp::DownsamplingType::xDownsampling, cmp::DownsamplingType::xyDownsampling })
    {
        plot.setDownsamplingType (type);
        plot.plot ({ y }, { x });
        const auto& points = plot.getDrawnPoints (0);
        const auto columns = (size_t) plot.getGraphBounds().getWidth();
        EXPECT_LE (points.size(), 2 * columns + 2);
        float top = 1.0e9f;
        for (const auto& p : points)
            top = std::min (top, p.y);
        const auto peakShown = std::abs (top - plot.yToPixel (1.0f)) < 0.5f;
        if (type == cmp::DownsamplingType::xyDownsampling)
            EXPECT_TRUE (peakShown) << "min/max per column keeps the spike";
        else
            EXPECT_FALSE (peakShown) << "first point per column drops it";
    }
}

// Where a column holds many points, a span per column replaces the zigzag through its lowest
// and highest points; the picture must stay the stroked line's, for both look and feels,
// solid and dashed, thin and thick, translucent and opaque. Column by column the ink reaches
// as far up and down as the span's definition says, and a translucent line is painted once
// (at half opacity a second coat adds a quarter of the colour, 50 levels and more here).
TEST (Plot, DenseColumnsAsSpansLookLikeTheStrokedLine)
{
    // 300 000 points over about 700 columns (over 400 a column): a slow sine with noise on
    // top, so each column spans a few to tens of pixels and the spans join from column to
    // column. In the second, the noise is five times as strong in every other stretch of 612
    // points (about a column and a half), so that neighbouring columns reach to different rows
    // and a span drawn a column off shows.
    struct Signal
    {
        const char* name;
        std::vector<float> y;
        // Where the noise steps inside a column, a 1 px zigzag leaves far more of it uncovered
        // than a line through every point would: the coverage is compared for the first only.
        bool zigzagCoversTheColumns;
    };
    std::vector<Signal> signals { { "slow sine with noise", std::vector<float> (300000), true },
                                  { "noise stepping every column and a half", std::vector<float> (300000), false } };
    uint32_t state = 12345u;
    for (size_t i = 0; i < 300000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto noise = (float) (state >> 8) / (float) (1u << 24) - 0.5f;
        signals[0].y[i] = 0.5f * std::sin ((float) i * 2.0e-5f) + (i > 150000 ? 0.6f : 0.05f) * noise;
        signals[1].y[i] = 0.3f * std::sin ((float) i * 2.0e-5f) + ((i / 612) % 2 == 0 ? 0.15f : 0.75f) * noise;
    }

    struct Style
    {
        const char* name;
        bool tracking;
        float width;
        std::vector<float> dashes;
        float opacity;
    };
    const std::vector<Style> styles { { "default look, 1 px", false, 1.0f, {}, 1.0f },
                                      { "tracking look, 1 px, translucent", true, 1.0f, {}, 0.85f },
                                      { "tracking look, 2.5 px", true, 2.5f, {}, 1.0f },
                                      { "tracking look, dashed 1.5 px", true, 1.5f, { 6.0f, 3.0f }, 0.7f },
                                      { "default look, dashed 1 px", false, 1.0f, { 4.0f, 4.0f }, 1.0f },
                                      { "tracking look, 3 px, half opaque", true, 3.0f, {}, 0.5f },
                                      { "default look, dashed 2 px, half opaque", false, 2.0f, { 5.0f, 2.0f }, 0.5f } };

    for (const auto& [signal, y, zigzagCoversTheColumns] : signals)
        for (const auto& style : styles)
        {
            SCOPED_TRACE (juce::String (signal) + ", " + style.name);
            TrackingPlotLookAndFeel tracking;
            cmp::Plot plot;
            if (style.tracking)
                plot.setLookAndFeel (&tracking);
            plot.setSize (800, 400);
            plot.xLim (0.0f, (float) y.size());
            plot.yLim (-1.2f, 1.2f);
            plot.setDownsamplingType (cmp::DownsamplingType::xyDownsampling);
            cmp::GraphAttribute a;
            a.colour = juce::Colour (0xffe8705f);
            a.stroke = juce::PathStrokeType (style.width);
            if (! style.dashes.empty())
                a.dashLengths = style.dashes;
            a.opacity = style.opacity;
            plot.plot ({ cmp::LineData::makeUniform (0.0f, 1.0f, y) }, { a });

            const auto spans = plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f);
            const auto drawn = plot.getDrawnPoints (0);
            plot.setDenseColumnPoints (std::numeric_limits<size_t>::max());
            const auto stroked = plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f);
            // The frame and the axes alone: the line's ink is what differs from them.
            plot.plot (std::vector<cmp::LinePointer> {}, cmp::GraphAttributeList {});
            const auto empty = plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f);
            plot.setLookAndFeel (nullptr);

            // A dashed zigzag leaves small gaps here and there that solid spans fill: a dashed
            // line keeps its coverage, not its gaps, pixel for pixel.
            const auto area = plot.getGraphBounds();
            int inkSpans = 0, inkStroked = 0;
            const auto background = plot.findPlotColour (cmp::backgroundColourId);
            const auto isInk = [&] (juce::Colour c)
            {
                return std::abs (c.getRed() - background.getRed()) > 24
                       || std::abs (c.getGreen() - background.getGreen()) > 24
                       || std::abs (c.getBlue() - background.getBlue()) > 24;
            };
            for (int py = area.getY(); py < area.getBottom(); ++py)
                for (int px = area.getX(); px < area.getRight(); ++px)
                {
                    inkSpans += isInk (spans.getPixelAt (px, py)) ? 1 : 0;
                    inkStroked += isInk (stroked.getPixelAt (px, py)) ? 1 : 0;
                }
            ASSERT_GT (inkStroked, 10000);
            if (zigzagCoversTheColumns)
            {
                EXPECT_NEAR ((double) inkSpans / inkStroked, 1.0, style.dashes.empty() ? 0.03 : 0.15);
            }
            if (zigzagCoversTheColumns && style.dashes.empty())
            {
                // The stroked zigzag of a 1 px line leaves slivers of a noisy column uncovered
                // that a line through every point would cover; spans cover the column.
                EXPECT_LT (plottest::mismatchFraction (spans, stroked, 64), 0.02);
            }

            // Column by column, the rows the line's ink reaches against the spans' definition: a
            // column's span runs from the lowest to the highest of its drawn points and of the
            // heights where the line crosses into a neighbouring column, grown by half the line's
            // width; its box is the column widened to the line's width. A row has ink where a box
            // covers enough of it to move its colour by more than 24 levels.
            const auto distance = [] (juce::Colour p, juce::Colour q)
            {
                return std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                   std::abs (p.getBlue() - q.getBlue()) });
            };
            const auto coat = a.colour->withAlpha (style.opacity);
            const auto ground = empty.getPixelAt (area.getCentreX(), area.getCentreY()); // the graph's own background
            const auto fullStrength = (double) distance (ground.overlaidWith (coat), ground);
            std::map<int, std::pair<float, float>> defined;
            const auto reach = [&] (int column, float height)
            {
                auto [it, added] = defined.try_emplace (column, height, height);
                it->second = { std::min (it->second.first, height), std::max (it->second.second, height) };
            };
            for (size_t k = 0; k < drawn.size(); ++k)
            {
                reach ((int) std::floor (drawn[k].x), drawn[k].y);
                if (k + 1 == drawn.size())
                    continue;
                const auto from = (int) std::floor (drawn[k].x), to = (int) std::floor (drawn[k + 1].x);
                if (to == from + 1)
                {
                    const auto t = ((float) to - drawn[k].x) / (drawn[k + 1].x - drawn[k].x);
                    const auto crossing = drawn[k].y + t * (drawn[k + 1].y - drawn[k].y);
                    reach (from, crossing);
                    reach (to, crossing);
                }
            }
            const auto half = std::max (0.5f, style.width / 2.0f), grow = style.width / 2.0f;
            // The part of row py of the column the spans cover: across the column, wherever boxes
            // overlap, they share the extent of all of them (the outline is their hull there).
            const auto coveredPart = [&] (int column, int py)
            {
                std::vector<double> edges { (double) column, column + 1.0 };
                for (int j = column - 2; j <= column + 2; ++j)
                    for (const auto e : { j + 0.5 - half, j + 0.5 + half })
                        if (e > column && e < column + 1)
                            edges.push_back (e);
                std::sort (edges.begin(), edges.end());
                double covered = 0.0;
                for (size_t e = 0; e + 1 < edges.size(); ++e)
                {
                    const auto mid = 0.5 * (edges[e] + edges[e + 1]);
                    auto top = std::numeric_limits<double>::max(), bottom = std::numeric_limits<double>::lowest();
                    for (int j = column - 2; j <= column + 2; ++j)
                        if (const auto it = defined.find (j); it != defined.end() && std::abs (mid - (j + 0.5)) < half)
                        {
                            top = std::min (top, (double) it->second.first - grow);
                            bottom = std::max (bottom, (double) it->second.second + grow);
                        }
                    covered += (edges[e + 1] - edges[e])
                               * std::max (0.0, std::min (bottom, py + 1.0) - std::max (top, (double) py));
                }
                return covered;
            };
            const auto expectedRows = [&] (int column)
            {
                std::pair<int, int> rows { -1, -1 };
                for (int py = area.getY(); py < area.getBottom(); ++py)
                    if (coveredPart (column, py) * fullStrength > 24.0)
                        rows = { rows.first < 0 ? py : rows.first, py };
                return rows;
            };
            const auto inkRows = [&] (const juce::Image& image, int column)
            {
                std::pair<int, int> rows { -1, -1 };
                for (int py = area.getY(); py < area.getBottom(); ++py)
                    if (distance (image.getPixelAt (column, py), empty.getPixelAt (column, py)) > 24)
                        rows = { rows.first < 0 ? py : rows.first, py };
                return rows;
            };
            // Every column within a row of it (anti-aliasing), and no nearer to one side on average:
            // spans half a pixel off move every edge half a row.
            int columns = 0;
            double sumTop = 0.0, sumBottom = 0.0;
            juce::StringArray off;
            for (int px = area.getX(); px < area.getRight(); ++px)
            {
                // The frame is drawn over the line: its sides are left out.
                int framed = 0;
                for (int py = area.getY(); py < area.getBottom(); ++py)
                    framed += empty.getPixelAt (px, py) == ground ? 0 : 1;
                if (framed > area.getHeight() / 2)
                    continue;
                const auto want = expectedRows (px), got = inkRows (spans, px);
                if (want.first < 0 && got.first < 0)
                    continue;
                ++columns;
                sumTop += got.first - want.first;
                sumBottom += got.second - want.second;
                if ((std::abs (got.first - want.first) > 1 || std::abs (got.second - want.second) > 1)
                    && off.size() < 5)
                    off.add ("column " + juce::String (px) + ": rows " + juce::String (got.first) + ".."
                             + juce::String (got.second) + " instead of " + juce::String (want.first) + ".."
                             + juce::String (want.second));
            }
            ASSERT_GE (columns, (int) defined.size() - 2) << "every column of the line but the two under the frame";
            EXPECT_TRUE (off.isEmpty()) << off.joinIntoString ("; ");
            EXPECT_LT (std::abs (sumTop / columns), 0.2)
                << "the tops lie off by " << sumTop / columns << " rows on average";
            EXPECT_LT (std::abs (sumBottom / columns), 0.2)
                << "the bottoms lie off by " << sumBottom / columns << " rows on average";

            // The line is painted once: no pixel is further from what lies under it than one coat
            // of the line's colour.
            int overPainted = 0;
            for (int py = area.getY(); py < area.getBottom(); ++py)
                for (int px = area.getX(); px < area.getRight(); ++px)
                {
                    const auto under = empty.getPixelAt (px, py);
                    overPainted +=
                        distance (spans.getPixelAt (px, py), under) > distance (under.overlaidWith (coat), under) + 2
                            ? 1
                            : 0;
                }
            EXPECT_EQ (overPainted, 0);
        }
}

TEST (Plot, SpanOutlineJoinsNeighbouringColumns)
{
    using Span = cmp::Plot::ColumnSpan;
    const std::vector<Span> spans { { 10, 5.0f, 15.0f }, { 11, 20.0f, 22.0f }, { 12, 0.0f, 1.0f }, { 20, 8.0f, 9.0f } };

    // 1 px: each column its own pixel, grown by half the width; column 20 stands apart.
    const auto thin = cmp::Plot::createSpanOutline (spans, 1.0f);
    EXPECT_EQ (thin.getBounds(), (juce::Rectangle<float> (10.0f, -0.5f, 11.0f, 23.0f)));
    EXPECT_TRUE (thin.contains (10.5f, 14.9f));
    EXPECT_FALSE (thin.contains (10.5f, 16.0f));
    EXPECT_TRUE (thin.contains (11.5f, 21.0f));
    EXPECT_FALSE (thin.contains (15.0f, 8.5f)) << "no outline between runs";
    EXPECT_TRUE (thin.contains (20.5f, 8.5f));

    // 3 px: a column's box reaches over its neighbours, which then share its extent.
    const auto thick = cmp::Plot::createSpanOutline (spans, 3.0f);
    EXPECT_TRUE (thick.contains (11.2f, 4.0f)) << "column 10's box reaches into column 11";
    EXPECT_TRUE (thick.contains (11.8f, 22.0f)) << "and column 11's into column 12";
    EXPECT_FALSE (thick.contains (13.8f, 3.0f));

    EXPECT_TRUE (cmp::Plot::createSpanOutline (spans, std::numeric_limits<float>::quiet_NaN()).isEmpty());
    EXPECT_TRUE (cmp::Plot::createSpanOutline ({}, 1.0f).isEmpty());
}
