/*
 * Checks TimePlot, which draws an impulse response (hFull) against time in milliseconds and marks
 * its analysis windows with coloured overlays and labels. The static helpers timeAxisValues,
 * buildWindowOverlays, placeLabels and decibelValues are called directly on small hand-made
 * inputs. All other checks go through a shown plot: setData, then wait for plottest::settled, then
 * read limits, legend, overlays, trace points or pixels of a snapshot. ShownTimePlot gives every
 * such test the same starting view and pixel size, so selection fractions and pixel probes map to
 * known times.
 */
#include "CurveStyles.h"
#include "FrequencyPlot.h"
#include "PlotTestUtils.h"
#include "TimePlot.h"

#include <gtest/gtest.h>

namespace
{
// Fixed starting state: 0 to 550 ms by -1 to 1 at 1034×300 pixels. When setData's last argument is
// 0, these limits stay in place, and resetLimits returns to them (see the ZoomAndSelectionBounds
// test).
struct ShownTimePlot
{
    ShownTimePlot()
    {
        plot.setDownsamplingType (cmp::DownsamplingType::xyDownsampling);
        plot.xLim (0.0f, 550.0f);
        plot.yLim (-1.0f, 1.0f);
        plot.setSize (1034, 300);
    }

    TimePlot plot;
};

// With sweepTotalSamples 24000 at 48 kHz, fitting to this result gives an x range of 0 to (24000 +
// 2400) * 1000 / 48000 = 550 ms.
DeconvolutionResult flatResult (float value, int samples = 4800)
{
    DeconvolutionResult r;
    r.sampleRateHz = 48000.0;
    r.hFull.assign ((size_t) samples, value);
    r.sweepTotalSamples = 24000;
    return r;
}
} // namespace

TEST (TimePlot, TimeAxisInMilliseconds)
{
    EXPECT_TRUE (TimePlot::timeAxisValues (0, 48000.0).empty());
    EXPECT_TRUE (TimePlot::timeAxisValues (10, 0.0).empty());
    // Sample i maps to i * 1000 / 48000 ms, so index 48 is 1 ms and index 48000, the last of
    // 48001, is 1000 ms.
    const auto ms = TimePlot::timeAxisValues (48001, 48000.0);
    ASSERT_EQ (ms.size(), 48001u);
    EXPECT_EQ (ms[0], 0.0f);
    EXPECT_NEAR (ms[48], 1.0f, 1e-5f);
    EXPECT_NEAR (ms.back(), 1000.0f, 1e-2f);
}

TEST (TimePlot, WindowOverlaysAreClampedOrderedAndLimited)
{
    DeconvolutionResult r = flatResult (0.0f, 100);
    // Each entry's middle value becomes peakSample, and the smaller outer value becomes
    // startSample. The first entry yields no overlay, so the remaining three become h1 to h3.
    r.windows = { { 0, 0, 0 }, { 80, 90, 120 }, { 60, 55, 40 }, { -5, 10, 20 } };

    // The second argument matches hFull's 100 samples, so 120 is clamped to 99 and -5 to 0. The
    // third argument caps the count; with 0 samples or only one window there is nothing to build.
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

    EXPECT_EQ (TimePlot::buildWindowOverlays (r, 100, 2).size(), 2u);
    EXPECT_TRUE (TimePlot::buildWindowOverlays (r, 0, 6).empty());
    r.windows.resize (1);
    EXPECT_TRUE (TimePlot::buildWindowOverlays (r, 100, 6).empty());
}

TEST (TimePlot, MeasurementAloneHasNoLegend)
{
    ShownTimePlot t;
    const auto live = plottest::polynomialResult();
    // Last argument 1 fits the view to the data; the third argument caps the overlays at six
    // orders.
    t.plot.setData (live, {}, 6, 1);
    ASSERT_TRUE (plottest::settled (t.plot));

    ASSERT_EQ (t.plot.getNumGraphLines(), 1u);
    EXPECT_EQ (t.plot.getLegendLabels(), cmp::StringVector { "" });
    EXPECT_EQ (t.plot.getOverlays().size(), 6u);
    EXPECT_EQ (t.plot.getOverlaySampleRate(), 48000.0);

    // The x fit runs to the sweep length plus 2400 samples, in ms. The y fit adds a twentieth of
    // the sample span on each side: samples from -0.5 to 1.5 give -0.6 to 1.6.
    const auto lengthMs = (float) ((live->sweepTotalSamples + 2400) * 1000.0 / 48000.0);
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, lengthMs }));
    const auto [lo, hi] = std::minmax_element (live->hFull.begin(), live->hFull.end());
    const auto margin = (*hi - *lo) / 20.0f;
    EXPECT_NEAR (t.plot.getYLim().min, *lo - margin, 1e-6f);
    EXPECT_NEAR (t.plot.getYLim().max, *hi + margin, 1e-6f);

    // Changing only the order cap rebuilds the overlays.
    t.plot.setData (live, {}, 2, 0);
    ASSERT_TRUE (plottest::settled (t.plot));
    EXPECT_EQ (t.plot.getOverlays().size(), 2u);
}

TEST (TimePlot, LibraryCurvesShareTheColourAndDiffer)
{
    ShownTimePlot t;
    // The library curve's third field, 1, selects its dash style.
    t.plot.setData (plottest::polynomialResult(), { { "gain", plottest::gainResult(), 1 } }, 6, 0);
    ASSERT_TRUE (plottest::settled (t.plot));

    ASSERT_EQ (t.plot.getNumGraphLines(), 2u);
    EXPECT_EQ (t.plot.getLegendLabels(), (cmp::StringVector { "Live", "gain" }));
    const auto& live = t.plot.getGraphAttribute (0);
    const auto& lib = t.plot.getGraphAttribute (1);
    // Library curves reuse the live colour and are told apart by dash pattern and 0.7 opacity.
    EXPECT_EQ (*live.colour, *lib.colour);
    EXPECT_EQ (*live.colour, juce::Colour (0xffec7063)) << "the kit's first graph colour";
    EXPECT_EQ (*live.dashLengths, solidDashPattern);
    EXPECT_EQ (*lib.dashLengths, dashPatternForStyle (1));
    EXPECT_EQ (*lib.opacity, 0.7f);

    // Without a usable measurement the overlays go, even when nothing else changes.
    t.plot.setData (std::make_shared<DeconvolutionResult>(), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (t.plot));
    EXPECT_TRUE (t.plot.getOverlays().empty());
    // An empty result clears the overlays but does not remove the graph lines already drawn.
    EXPECT_EQ (t.plot.getNumGraphLines(), 2u) << "nothing to draw keeps the lines";
}

TEST (TimePlot, LibraryOnlyFitsToTheFirstUsableCurve)
{
    ShownTimePlot t;
    auto flat = std::make_shared<DeconvolutionResult> (flatResult (0.25f));
    // The null live result and the null library entry are both skipped, so the fit comes from
    // "flat".
    t.plot.setData (nullptr, { { "broken", nullptr, 0 }, { "flat", flat, 0 } }, 6, 1);
    ASSERT_TRUE (plottest::settled (t.plot));

    EXPECT_TRUE (t.plot.getOverlays().empty());
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, (24000.0f + 2400.0f) * 1000.0f / 48000.0f }));
    // A zero span would give a zero margin, so the fit falls back to -1 to 1.
    EXPECT_EQ (t.plot.getYLim(), (cmp::Lim { -1.0f, 1.0f })) << "all samples equal";
}

TEST (TimePlot, ZoomAndSelectionBounds)
{
    ShownTimePlot t;
    t.plot.setData (plottest::polynomialResult(), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (t.plot));

    // y zoom out stops before the span passes 10, zoom in before it falls below 1e-6.
    int steps = 0;
    // zoomBy returns true while it still changed the view; the step cap ends the loop even if it
    // never refuses. 0.7692308 is 1 / 1.3, so this zooms out.
    while (t.plot.zoomBy (0.7692308f, false, true) && steps < 100)
        ++steps;
    EXPECT_LE (t.plot.getYLim().max - t.plot.getYLim().min, 10.0f);
    // One more step of 1.3 would have pushed the span past 10, so the refusal came at the last
    // allowed step.
    EXPECT_GT ((t.plot.getYLim().max - t.plot.getYLim().min) * 1.3f, 10.0f);
    t.plot.resetLimits();
    steps = 0;
    while (t.plot.zoomBy (1.3f, false, true) && steps < 200)
        ++steps;
    EXPECT_GE (t.plot.getYLim().max - t.plot.getYLim().min, 1.0e-6f);

    t.plot.resetLimits();
    steps = 0;
    // X zoom-in stops with at least 0.3 ms in view.
    while (t.plot.zoomBy (1.3f, true, false) && steps < 200)
        ++steps;
    EXPECT_GE (t.plot.getXLim().max - t.plot.getXLim().min, 0.3f);

    t.plot.resetLimits();
    const auto g = t.plot.getGraphBounds();
    // Maps fractions of the graph area to pixels, with 0,0 at its top left.
    const auto at = [&] (double fx, double fy)
    { return juce::Point<int> (g.getX() + (int) (fx * g.getWidth()), g.getY() + (int) (fy * g.getHeight())); };
    EXPECT_TRUE (t.plot.acceptsSelection (at (0.1, 0.1), at (0.5, 0.9)));
    EXPECT_FALSE (t.plot.acceptsSelection (at (0.5, 0.1), at (0.5, 0.9))) << "no width";

    // A width of 0.0001 of the graph is under one pixel, so both ends land in the same column and
    // the selection is refused.
    plottest::dragSelect (t.plot, at (0.5, 0.1), at (0.5001, 0.9));
    EXPECT_EQ (t.plot.getXLim(), (cmp::Lim { 0.0f, 550.0f })) << "refused selection keeps the view";
    // In the 0 to 550 ms by -1 to 1 view, x fractions 0.2 to 0.6 give 110 to 330 ms, and y
    // fractions 0.25 to 0.75 give 0.5 down to -0.5.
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
    // 48000 samples span 1000 ms, so h1 at sample 24000 is at 500 ms (the graph centre) and h2 at
    // sample 12000 is at 250 ms.
    r->windows = { { 0, 0, 0 }, { 24000, 24000, 24000 }, { 12000, 12000, 12000 } }; // zero-width windows
    t.plot.setData (r, {}, 2, 0);
    ASSERT_TRUE (plottest::settled (t.plot));
    t.plot.xLim (0.0f, 1000.0f);

    const auto image = t.plot.createComponentSnapshot (t.plot.getLocalBounds(), true, 1.0f);
    const auto g = t.plot.getGraphBounds();
    const auto x = (int) std::floor (g.getX() + g.getWidth() * 0.5f);
    const auto y = g.getCentreY() - 40; // off the zero line, which is drawn over the bands
    // The centre line is dashed: a few rows hold a dash.
    EXPECT_TRUE (plottest::containsColour (image, { x - 1, y, 3, 8 }, orderColour (1), 40)) << "h1 at 500 ms";
    // No h1 colour 30 px to the right, so a zero-width window is drawn as a narrow band rather
    // than a wide one.
    EXPECT_FALSE (plottest::containsColour (image, { x + 30, y, 3, 8 }, orderColour (1), 40));

    // Labels alternate between the rows 4 and 18 pixels below the graph's top.
    EXPECT_TRUE (plottest::containsColour (image, { x + 4, g.getY() + 4, 20, 14 }, orderColour (1), 60));
    const auto x2 = (int) std::floor (g.getX() + g.getWidth() * 0.25f);
    EXPECT_TRUE (plottest::containsColour (image, { x2 + 4, g.getY() + 18, 20, 14 }, orderColour (2), 60));
    // h2 is absent from the first label row, so neighbouring labels take different rows.
    EXPECT_FALSE (plottest::containsColour (image, { x2 + 4, g.getY() + 4, 20, 12 }, orderColour (2), 60));
}

TEST (TimePlot, TheResponseIsDrawnOverItsWindowMarks)
{
    // A unit impulse exactly at the h1 centre, as a loop-back after a latency calibration.
    ShownTimePlot t;
    auto r = std::make_shared<DeconvolutionResult> (flatResult (0.0f, 48000));
    // The impulse sits at sample 24000 (500 ms), the h1 peak.
    r->hFull[24000] = 1.0f;
    r->windows = { { 0, 0, 0 }, { 23000, 24000, 25000 } };
    t.plot.setData (r, {}, 1, 0);
    ASSERT_TRUE (plottest::settled (t.plot));
    t.plot.xLim (0.0f, 1000.0f);
    t.plot.yLim (-0.1f, 1.1f);

    const auto image = t.plot.createComponentSnapshot (t.plot.getLocalBounds(), true, 1.0f);
    const auto g = t.plot.getGraphBounds();
    const auto x = juce::roundToInt (t.plot.xToPixel (500.0f));
    const auto live = t.plot.findPlotColour (cmp::firstGraphColourId);
    int liveRows = 0;
    // Probes a 3-pixel column one row at a time and counts the rows that show the live colour.
    for (int y = g.getY(); y < g.getBottom(); ++y)
        liveRows += plottest::containsColour (image, { x - 1, y, 3, 1 }, live, 40) ? 1 : 0;
    // Rising from 0 to 1 in a -0.1 to 1.1 view covers 1 / 1.2, about 83% of the height. This
    // passes only if the response is drawn over the window mark in that column.
    EXPECT_GT (liveRows, g.getHeight() * 8 / 10) << "the impulse stands over the h1 centre line";
}

TEST (TimePlot, WindowLabelsNeverOverlap)
{
    // Labels with row -1 are left out. Two placed labels collide only if they share a row and
    // their [left, left + width] ranges intersect.
    const auto overlapFree = [] (const std::vector<TimePlot::LabelPlacement>& places, const std::vector<float>& widths)
    {
        for (size_t i = 0; i < places.size(); ++i)
            for (size_t j = i + 1; j < places.size(); ++j)
                if (places[i].row >= 0 && places[i].row == places[j].row
                    && juce::Range<float> (places[i].left, places[i].left + widths[i])
                           .intersects ({ places[j].left, places[j].left + widths[j] }))
                    return false;
        return true;
    };

    // The default sweep's windows at the window's default and minimum plot widths: every
    // label finds a place ("h6+ residual" once fell over "h4").
    const auto live = plottest::polynomialResult();
    for (const auto width : { 1034, 784 })
    {
        SCOPED_TRACE (width);
        ShownTimePlot t;
        t.plot.setSize (width, 300);
        t.plot.setData (live, {}, 6, 1);
        ASSERT_TRUE (plottest::settled (t.plot));
        const auto g = t.plot.getGraphBounds();
        const juce::Font font (11.0f, juce::Font::plain);
        std::vector<float> centres, widths;
        for (const auto& o : t.plot.getOverlays())
        {
            // Centres sit at each overlay's peak pixel, and widths come from an 11 pt font rounded
            // up, matching what the labels need when drawn.
            centres.push_back (t.plot.sampleToPixel (o.peakSample, g));
            widths.push_back (std::ceil (font.getStringWidthFloat (o.label)));
        }
        const auto places = TimePlot::placeLabels (centres, widths, (float) g.getX(), (float) g.getRight());
        ASSERT_EQ (places.size(), 6u);
        EXPECT_TRUE (overlapFree (places, widths));
        for (size_t j = 0; j < places.size(); ++j)
        {
            EXPECT_GE (places[j].row, 0) << t.plot.getOverlays()[j].label;
            // Every label is placed, and each one fits between the graph's left and right edges.
            EXPECT_GE (places[j].left, (float) g.getX());
            EXPECT_LE (places[j].left + widths[j], (float) g.getRight());
        }
    }

    // Six labels on one spot: h1 keeps its place right of its line in the first row, the
    // others take what is left, and those that find nothing are left out.
    const std::vector<float> widths (6, 40.0f);
    // Six 40 px labels all centred at 500 in a 0 to 1000 area.
    const auto crowded = TimePlot::placeLabels (std::vector<float> (6, 500.0f), widths, 0.0f, 1000.0f);
    EXPECT_EQ (crowded[0].row, 0);
    // 504 is the line at 500 plus a 4 px gap to its right.
    EXPECT_EQ (crowded[0].left, 504.0f);
    EXPECT_TRUE (overlapFree (crowded, widths));
    // Only four fit: two rows, one label on each side of the line per row.
    EXPECT_EQ (std::count_if (crowded.begin(), crowded.end(), [] (auto p) { return p.row >= 0; }), 4)
        << "two rows, each side of the line";
}

TEST (TimePlot, DecibelScaleShowsTwentyLogMagnitudeAboveAFloor)
{
    // Each value becomes 20·log10|x|: 1 gives 0, -0.1 gives -20, 0.001 gives -60 and -2 gives
    // 6.0206. 0 and 1e-9 (which would be -180) give decibelFloor instead.
    const auto db = TimePlot::decibelValues ({ 1.0f, -0.1f, 0.001f, 0.0f, 1.0e-9f, -2.0f });
    ASSERT_EQ (db.size(), 6u);
    EXPECT_NEAR (db[0], 0.0f, 1e-6f);
    EXPECT_NEAR (db[1], -20.0f, 1e-4f);
    EXPECT_NEAR (db[2], -60.0f, 1e-3f);
    EXPECT_EQ (db[3], TimePlot::decibelFloor) << "silence";
    EXPECT_EQ (db[4], TimePlot::decibelFloor) << "below the floor";
    EXPECT_NEAR (db[5], 6.0206f, 1e-4f);

    // Fitted from the floor to a little above the highest peak; zoom keeps to dB bounds.
    ShownTimePlot t;
    t.plot.setScale (TimePlot::Scale::decibels);
    const auto live = plottest::polynomialResult();
    t.plot.setData (live, {}, 6, 1);
    ASSERT_TRUE (plottest::settled (t.plot));
    const auto peak = *std::max_element (live->hFull.begin(), live->hFull.end(),
                                         [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (t.plot.getYLim().min, TimePlot::decibelFloor);
    // The dB fit runs from the floor to the peak's dB value plus 6.
    EXPECT_NEAR (t.plot.getYLim().max, 20.0f * std::log10 (std::abs (peak)) + 6.0f, 1e-3f);
    EXPECT_EQ (t.plot.getYLabel(), "Amplitude (dB)");
    EXPECT_EQ (t.plot.getOverlays().size(), 6u);
    EXPECT_TRUE (t.plot.zoomBy (1.3f, false, true)) << "a 166 dB span zooms like any other";
    int steps = 0;
    while (t.plot.zoomBy (0.7692308f, false, true) && steps < 100)
        ++steps;
    // Zooming out in dB stops before the span exceeds 400.
    EXPECT_LE (t.plot.getYLim().max - t.plot.getYLim().min, 400.0f);

    // Trace points sit on the dB values.
    t.plot.resetLimits();
    const auto g = t.plot.getGraphBounds();
    plottest::doubleClick (t.plot,
                           { juce::roundToInt (t.plot.xToPixel (live->linearPeakIndex / 48.0f)), g.getY() + 5 });
    ASSERT_EQ (t.plot.getTracePoints().size(), 1u);
    EXPECT_GT (t.plot.getTracePoints()[0].value.y, -10.0f);
}
