/*
 * Tests for TimePlot. The static helpers are checked first: turning a sample count into a
 * millisecond axis, and turning a result's windows into overlays. Then a shown plot is fed live
 * and library results, checking its legend, colours, dash styles, fitted limits, zoom bounds, drag
 * selection and drawn window bands. ShownTimePlot gives each view test the same limits and size,
 * so pixel positions can be derived from the graph bounds.
 */
#include "CurveStyles.h"
#include "FrequencyPlot.h"
#include "PlotTestUtils.h"
#include "TimePlot.h"

#include <gtest/gtest.h>

namespace
{
struct ShownTimePlot
{
    ShownTimePlot()
    {
        // These limits are what a test sees before any setData call fits new ones.
        plot.setDownsamplingType (cmp::DownsamplingType::xyDownsampling);
        plot.xLim (0.0f, 550.0f);
        plot.yLim (-1.0f, 1.0f);
        plot.setSize (1034, 300);
    }

    TimePlot plot;
};

DeconvolutionResult flatResult (float value, int samples = 4800)
{
    DeconvolutionResult r;
    r.sampleRateHz = 48000.0;
    r.hFull.assign ((size_t) samples, value);
    // 24000 sweep samples plus the 2400-sample tail that setData adds give 26400 / 48000 s = 550
    // ms, the same x span ShownTimePlot starts with.
    r.sweepTotalSamples = 24000;
    return r;
}
} // namespace

TEST (TimePlot, TimeAxisInMilliseconds)
{
    // An empty sample count and a zero sample rate each yield an empty axis.
    EXPECT_TRUE (TimePlot::timeAxisValues (0, 48000.0).empty());
    EXPECT_TRUE (TimePlot::timeAxisValues (10, 0.0).empty());
    const auto ms = TimePlot::timeAxisValues (48001, 48000.0);
    ASSERT_EQ (ms.size(), 48001u);
    EXPECT_EQ (ms[0], 0.0f);
    // At 48 kHz each sample is 1/48 ms, so index 48 is 1 ms and index 48000 is 1000 ms.
    EXPECT_NEAR (ms[48], 1.0f, 1e-5f);
    EXPECT_NEAR (ms.back(), 1000.0f, 1e-2f);
}

TEST (TimePlot, WindowOverlaysAreClampedOrderedAndLimited)
{
    DeconvolutionResult r = flatResult (0.0f, 100);
    // The first window yields no overlay, so four windows give three, labelled by their index. The
    // second window's end of 120 is clamped to the last sample, 99. The third lists its bounds in
    // reverse order, and the fourth has a negative start that is clamped to 0.
    r.windows = { { 0, 0, 0 }, { 80, 90, 120 }, { 60, 55, 40 }, { -5, 10, 20 } };

    const auto all = TimePlot::buildWindowOverlays (r, 100, 6);
    ASSERT_EQ (all.size(), 3u) << "windows − 1";
    EXPECT_EQ (all[0].startSample, 80);
    EXPECT_EQ (all[0].endSample, 99) << "clamped to hFull";
    EXPECT_EQ (all[1].startSample, 40) << "left above right is drawn from the smaller";
    EXPECT_EQ (all[1].endSample, 60);
    EXPECT_EQ (all[1].peakSample, 55);
    EXPECT_EQ (all[2].startSample, 0);
    EXPECT_EQ (all[2].label, "h3");
    EXPECT_EQ (all[2].colour, orderColour (3));

    // The third argument caps the overlay count, so 2 keeps two of the three.
    EXPECT_EQ (TimePlot::buildWindowOverlays (r, 100, 2).size(), 2u);
    EXPECT_TRUE (TimePlot::buildWindowOverlays (r, 0, 6).empty());
    // With a single window nothing is left once the first is dropped.
    r.windows.resize (1);
    EXPECT_TRUE (TimePlot::buildWindowOverlays (r, 100, 6).empty());
}

TEST (TimePlot, MeasurementAloneHasNoLegend)
{
    ShownTimePlot t;
    const auto live = plottest::polynomialResult();
    t.plot.setData (live, {}, 6, 1);

    ASSERT_EQ (t.plot.getNumGraphLines(), 1u);
    // A lone measurement gets one line with an empty label, so no legend shows.
    EXPECT_EQ (t.plot.getLegendLabels(), cmp::StringVector { "" });
    EXPECT_EQ (t.plot.getOverlays().size(), 6u);
    EXPECT_EQ (t.plot.getOverlaySampleRate(), 48000.0);

    const auto lengthMs = (float) ((live->sweepTotalSamples + 2400) * 1000.0 / 48000.0);
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, lengthMs }));
    const auto [lo, hi] = std::minmax_element (live->hFull.begin(), live->hFull.end());
    // The y limits pad the sample range by a twentieth of its span on each side, so samples from
    // -1 to 1 give limits of -1.1 to 1.1.
    const auto margin = (*hi - *lo) / 20.0f;
    EXPECT_NEAR (t.plot.getYLim().min, *lo - margin, 1e-6f);
    EXPECT_NEAR (t.plot.getYLim().max, *hi + margin, 1e-6f);

    t.plot.setData (live, {}, 2, 0);
    EXPECT_EQ (t.plot.getOverlays().size(), 2u);
}

TEST (TimePlot, LibraryCurvesShareTheColourAndDiffer)
{
    ShownTimePlot t;
    // A library entry gives a name, a result and a dash style index, the 1 checked against
    // dashPatternForStyle below.
    t.plot.setData (plottest::polynomialResult(), { { "gain", plottest::gainResult(), 1 } }, 6, 0);

    ASSERT_EQ (t.plot.getNumGraphLines(), 2u);
    EXPECT_EQ (t.plot.getLegendLabels(), (cmp::StringVector { "Live", "gain" }));
    const auto& live = t.plot.getGraphAttribute (0);
    const auto& lib = t.plot.getGraphAttribute (1);
    // The library curve reuses the live colour and is told apart by its dash pattern and 0.7
    // opacity.
    EXPECT_EQ (*live.colour, *lib.colour);
    EXPECT_EQ (*live.colour, juce::Colour (0xffec7063)) << "the kit's first graph colour";
    EXPECT_EQ (*live.dashLengths, solidDashPattern);
    EXPECT_EQ (*lib.dashLengths, dashPatternForStyle (1));
    EXPECT_EQ (*lib.opacity, 0.7f);

    // Without a usable measurement the overlays go, even when nothing else changes.
    t.plot.setData (std::make_shared<DeconvolutionResult>(), {}, 6, 0);
    EXPECT_TRUE (t.plot.getOverlays().empty());
    EXPECT_EQ (t.plot.getNumGraphLines(), 2u) << "nothing to draw keeps the lines";
}

TEST (TimePlot, LibraryOnlyFitsToTheFirstUsableCurve)
{
    ShownTimePlot t;
    auto flat = std::make_shared<DeconvolutionResult> (flatResult (0.25f));
    // Both the measurement and the first library result are null, so the limits come from "flat".
    t.plot.setData (nullptr, { { "broken", nullptr, 0 }, { "flat", flat, 0 } }, 6, 1);

    EXPECT_TRUE (t.plot.getOverlays().empty());
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, (24000.0f + 2400.0f) * 1000.0f / 48000.0f }));
    // A zero sample span gives limits of -1 to 1 instead of a range built from the span.
    EXPECT_EQ (t.plot.getYLim(), (cmp::Lim { -1.0f, 1.0f })) << "all samples equal";
}

TEST (TimePlot, ZoomAndSelectionBounds)
{
    ShownTimePlot t;
    t.plot.setData (plottest::polynomialResult(), {}, 6, 0);

    // y zoom out stops before the span passes 10, zoom in before it falls below 1e-6.
    int steps = 0;
    // 0.7692308 is about 1/1.3, so each step widens the view 1.3 times until zoomBy refuses or 100
    // steps pass.
    while (t.plot.zoomBy (0.7692308f, false, true) && steps < 100)
        ++steps;
    EXPECT_LE (t.plot.getYLim().max - t.plot.getYLim().min, 10.0f);
    // The last accepted step must have been within one factor of the limit of 10.
    EXPECT_GT ((t.plot.getYLim().max - t.plot.getYLim().min) * 1.3f, 10.0f);
    t.plot.resetLimits();
    steps = 0;
    while (t.plot.zoomBy (1.3f, false, true) && steps < 200)
        ++steps;
    EXPECT_GE (t.plot.getYLim().max - t.plot.getYLim().min, 1.0e-6f);

    t.plot.resetLimits();
    steps = 0;
    while (t.plot.zoomBy (1.3f, true, false) && steps < 200)
        ++steps;
    EXPECT_GE (t.plot.getXLim().max - t.plot.getXLim().min, 0.3f);

    t.plot.resetLimits();
    const auto g = t.plot.getGraphBounds();
    const auto at = [&] (double fx, double fy)
    { return juce::Point<int> (g.getX() + (int) (fx * g.getWidth()), g.getY() + (int) (fy * g.getHeight())); };
    EXPECT_TRUE (t.plot.acceptsSelection (at (0.1, 0.1), at (0.5, 0.9)));
    EXPECT_FALSE (t.plot.acceptsSelection (at (0.5, 0.1), at (0.5, 0.9))) << "no width";

    plottest::dragSelect (t.plot, at (0.5, 0.1), at (0.5001, 0.9));
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, 550.0f })) << "refused selection keeps the view";
    // 0.2 to 0.6 of 550 ms gives 110 to 330 ms. 0.25 to 0.75 of the height, measured down from 1
    // in a -1 to 1 view, gives 0.5 to -0.5.
    plottest::dragSelect (t.plot, at (0.2, 0.25), at (0.6, 0.75));
    EXPECT_NEAR (t.plot.getXLim().min, 110.0f, 1.0f);
    EXPECT_NEAR (t.plot.getXLim().max, 330.0f, 1.0f);
    EXPECT_NEAR (t.plot.getYLim().max, 0.5f, 0.02f);
    EXPECT_NEAR (t.plot.getYLim().min, -0.5f, 0.02f);
}

TEST (TimePlot, BandsAreAtLeastOnePixelWide)
{
    ShownTimePlot t;
    auto r = std::make_shared<DeconvolutionResult> (flatResult (0.0f, 48000));
    // On a 0 to 1000 ms view, 24000 of 48000 samples sits at the centre (500 ms) and 12000 at a
    // quarter (250 ms).
    r->windows = { { 0, 0, 0 }, { 24000, 24000, 24000 }, { 12000, 12000, 12000 } }; // zero-width windows
    t.plot.setData (r, {}, 2, 0);
    t.plot.xLim (0.0f, 1000.0f);

    const auto image = t.plot.createComponentSnapshot (t.plot.getLocalBounds(), true, 1.0f);
    const auto g = t.plot.getGraphBounds();
    const auto x = (int) std::floor (g.getX() + g.getWidth() * 0.5f);
    const auto y = g.getCentreY();
    // The zero-width window still paints pixels within one pixel of the centre, but none 30 pixels
    // away.
    EXPECT_TRUE (plottest::containsColour (image, { x - 1, y, 3, 1 }, orderColour (1), 40)) << "h1 at 500 ms";
    EXPECT_FALSE (plottest::containsColour (image, { x + 30, y, 3, 1 }, orderColour (1), 40));

    // Labels alternate between the rows 4 and 18 pixels below the graph's top.
    EXPECT_TRUE (plottest::containsColour (image, { x + 4, g.getY() + 4, 20, 14 }, orderColour (1), 60));
    const auto x2 = (int) std::floor (g.getX() + g.getWidth() * 0.25f);
    EXPECT_TRUE (plottest::containsColour (image, { x2 + 4, g.getY() + 18, 20, 14 }, orderColour (2), 60));
    // h2's label takes the lower row, leaving the upper row clear of its colour.
    EXPECT_FALSE (plottest::containsColour (image, { x2 + 4, g.getY() + 4, 20, 12 }, orderColour (2), 60));
}
