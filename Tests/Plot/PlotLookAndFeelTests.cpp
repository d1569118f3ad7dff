#include "PlotTestUtils.h"
#include "TestUtils.h"
#include "TrackingPlotLookAndFeel.h"

#include <gtest/gtest.h>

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
// solid and dashed, thin and thick, translucent and opaque.
TEST (Plot, DenseColumnsAsSpansLookLikeTheStrokedLine)
{
    // 300 000 points over 700 columns: a slow sine with noise on top, so each column spans a
    // few to tens of pixels and the spans join from column to column.
    std::vector<float> y (300000);
    uint32_t state = 12345u;
    for (size_t i = 0; i < y.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto noise = (float) (state >> 8) / (float) (1u << 24) - 0.5f;
        y[i] = 0.5f * std::sin ((float) i * 2.0e-5f) + (i > 150000 ? 0.6f : 0.05f) * noise;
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
                                      { "default look, dashed 1 px", false, 1.0f, { 4.0f, 4.0f }, 1.0f } };

    for (const auto& style : styles)
    {
        SCOPED_TRACE (style.name);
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
        plot.setDenseColumnPoints (std::numeric_limits<size_t>::max());
        const auto stroked = plot.createComponentSnapshot (plot.getLocalBounds(), true, 1.0f);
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
        EXPECT_NEAR ((double) inkSpans / inkStroked, 1.0, style.dashes.empty() ? 0.03 : 0.15);
        if (style.dashes.empty())
        {
            // The stroked zigzag of a 1 px line leaves slivers of a noisy column uncovered
            // that a line through every point would cover; spans cover the column.
            EXPECT_LT (plottest::mismatchFraction (spans, stroked, 64), 0.02);
        }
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
