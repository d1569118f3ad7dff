/*
 * Checks FrequencyPlot's harmonic markers and THD against a polynomial chain's closed-form
 * harmonic amplitudes, and how the order limit prunes lines, markers and THD terms. Also covers
 * line reuse when the same result object is plotted again, HarmonicCurves on spectra of one or two
 * bins, the edge cases of levelAt and fitRange, and stored curves that share a result. The zoom,
 * key, wheel, double-click and drag-selection tests use the default 20..20000 Hz, -120..20 dB
 * view. Each test calls setData and waits for plottest::settled before reading any state.
 */
#include "CurveStyles.h"
#include "FrequencyPlot.h"
#include "PlotTestUtils.h"

#include <gtest/gtest.h>

namespace
{
/** A frequency plot laid out at the size it has in the default window, as the panel sets it up. */
struct ShownFrequencyPlot
{
    // Size is set last, after the labels, downsampling and limits, so the plot is laid out once
    // with everything in place.
    ShownFrequencyPlot()
    {
        plot.setXLabel ("Frequency (Hz)");
        plot.setYLabel ("Magnitude (dB)");
        plot.setDownsamplingType (cmp::DownsamplingType::xDownsampling);
        plot.xLim (20.0f, 20000.0f);
        plot.yLim (-120.0f, 20.0f);
        plot.setSize (1034, 580);
    }

    // Converts fractions 0..1 of the graph area into rounded pixels. A y fraction of 0 is the top,
    // which is 20 dB in the default view.
    juce::Point<int> graphPoint (double fx, double fy) const
    {
        const auto g = plot.getGraphBounds();
        return { g.getX() + (int) std::lround (fx * g.getWidth()), g.getY() + (int) std::lround (fy * g.getHeight()) };
    }

    FrequencyPlot plot;
};

// THD as a percentage: the square root of the summed powers of h2..hmaxOrder, divided by |h1|,
// times 100.
double theoryThdPercent (int maxOrder)
{
    const auto a = plottest::sweepAmplitude();
    double power = 0.0;
    for (int k = 2; k <= maxOrder; ++k)
        power += std::pow (chain::harmonicAmplitude (plottest::polynomial(), a, k), 2.0);
    return std::sqrt (power) * 100.0 / std::abs (chain::harmonicAmplitude (plottest::polynomial(), a, 1));
}
} // namespace

TEST (FrequencyPlot, MarkersAndThdOfAPolynomialChain)
{
    ShownFrequencyPlot f;
    f.plot.setData (plottest::polynomialResult(), {}, 6, 1);
    ASSERT_TRUE (plottest::settled (f.plot));

    ASSERT_TRUE (f.plot.hasPlottedData());
    // Six lines, h1..h6, for an order limit of 6.
    EXPECT_EQ (f.plot.getNumGraphLines(), 6u);

    const auto& markers = f.plot.getMarkers();
    ASSERT_GE (markers.size(), 3u);
    for (int k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE (k);
        const auto& m = markers[(size_t) k - 1];
        // Order k's marker sits at k·1000 Hz, which puts the fundamental at 1 kHz.
        EXPECT_EQ (m.frequencyHz, 1000.0f * (float) k);
        EXPECT_EQ (m.label, orderLabels[(size_t) k]);
        EXPECT_EQ (m.colour, orderColour (k));
        EXPECT_NEAR (m.levelDb, chain::theoryLevelDb (plottest::polynomial(), plottest::sweepAmplitude(), k), 0.3);
    }
    // The measured THD is compared with the terms up to h3 only, within 2 %.
    EXPECT_NEAR (f.plot.getThdPercent(), theoryThdPercent (3), theoryThdPercent (3) * 0.02);
}

TEST (FrequencyPlot, OrderLimitDropsLinesMarkersAndThdTerms)
{
    ShownFrequencyPlot f;
    f.plot.setData (plottest::polynomialResult(), {}, 2, 1);
    ASSERT_TRUE (plottest::settled (f.plot));

    // An order limit of 2 keeps only the h1 and h2 lines, and the THD becomes the h2 term alone.
    EXPECT_EQ (f.plot.getNumGraphLines(), 2u);
    ASSERT_EQ (f.plot.getMarkers().size(), 2u) << "orders without a level get no marker";
    EXPECT_NEAR (f.plot.getThdPercent(), theoryThdPercent (2), theoryThdPercent (2) * 0.02) << "h2 only";

    f.plot.setData (plottest::polynomialResult(), {}, 9, 0);
    ASSERT_TRUE (plottest::settled (f.plot));
    EXPECT_EQ (f.plot.getNumGraphLines(), 6u) << "9 is clamped to 6";
}

// A result plotted again keeps its lines, so that the plot keeps them laid: stored curves shown
// beside a live result that stays then cost their own lines only.
TEST (FrequencyPlot, AResultPlottedAgainKeepsItsLines)
{
    ShownFrequencyPlot f;
    const auto live = plottest::polynomialResult();
    f.plot.setData (live, {}, 6, 1);
    ASSERT_TRUE (plottest::settled (f.plot));
    // The h1 line's data handle, used to tell a reused line from a newly built one.
    const auto h1 = f.plot.getLineData (0);

    f.plot.setData (live, { { "gain", plottest::gainResult(), 0 } }, 6, 0);
    ASSERT_TRUE (plottest::settled (f.plot));
    // Six lines for the live result plus six for the gain curve.
    ASSERT_EQ (f.plot.getNumGraphLines(), 12u);
    EXPECT_EQ (f.plot.getLineData (0), h1);

    // A copy with equal contents is a different object and gets new lines. Reuse follows the
    // object, not its contents.
    f.plot.setData (std::make_shared<DeconvolutionResult> (*live), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (f.plot));
    EXPECT_NE (f.plot.getLineData (0), h1) << "a new result, new lines";
}

TEST (FrequencyPlot, HarmonicCurvesOfTinySpectra)
{
    DeconvolutionResult r;
    r.sampleRateHz = 48000.0;
    r.harmonicSpectra.assign (7, {});
    // Entry k's spectrum length F gives N = F / 2 bins, and bin i lies at i·48000 / N Hz. DC is
    // dropped, so F = 2 leaves nothing.
    r.harmonicSpectra[1] = { 1.0f, 0.0f }; // F = 2: one point at DC, removed
    r.harmonicSpectra[2] = { 0.5f, 9.0f, 0.25f, 9.0f }; // F = 4: DC and Nyquist
    // Bin 1 holds 0.1, which gives -20 dB at 48000 / 4 = 12000 Hz. Bin 2, at Nyquist, holds 0.
    r.harmonicSpectra[3] = { 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // F = 8, N = 4
    const auto curves = HarmonicCurves::compute (r, 6);

    EXPECT_TRUE (curves.magnitudesDb[1].empty());
    ASSERT_EQ (curves.magnitudesDb[2].size(), 1u);
    EXPECT_NEAR (curves.magnitudesDb[2][0], 20.0f * std::log10 (0.25f), 1e-4f) << "the real part at N/2 only";
    EXPECT_FLOAT_EQ (curves.frequencies[2][0], 24000.0f);
    ASSERT_EQ (curves.magnitudesDb[3].size(), 2u);
    EXPECT_NEAR (curves.magnitudesDb[3][0], -20.0f, 1e-4f);
    EXPECT_FLOAT_EQ (curves.frequencies[3][0], 12000.0f);
    EXPECT_EQ (curves.magnitudesDb[3][1], noLevelDb) << "a power of 0 is no level";

    // A zero sample rate gives no frequencies, so the curves are left empty.
    r.sampleRateHz = 0.0;
    EXPECT_TRUE (HarmonicCurves::compute (r, 6).magnitudesDb[2].empty());
}

TEST (FrequencyPlot, LevelAtAndFitRange)
{
    struct LevelRow
    {
        std::vector<float> f, m;
        double target;
        float expected;
        const char* label;
    };
    // levelAt returns the magnitude of the frequency nearest the target, and a tie goes to the
    // lower bin. A single point is returned whatever the target. Empty input or mismatched sizes
    // give noLevelDb.
    const LevelRow levels[] {
        { { 500.0f, 1500.0f }, { -3.0f, -9.0f }, 1000.0, -3.0f, "exactly between: the lower bin" },
        { { 500.0f, 1400.0f }, { -3.0f, -9.0f }, 1000.0, -9.0f, "nearest" },
        { { 800.0f }, { -1.0f }, 20000.0, -1.0f, "one point" },
        { {}, {}, 1000.0, noLevelDb, "empty" },
        { { 1.0f, 2.0f }, { 0.0f }, 1.0, noLevelDb, "sizes differ" },
    };
    for (const auto& row : levels)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (levelAt (row.f, row.m, row.target), row.expected);
    }

    struct RangeRow
    {
        std::vector<std::vector<float>> values;
        cmp::Lim expected;
        const char* label;
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // fitRange takes the minimum and maximum over every vector and adds 5 % of the span on each
    // side: -100..0 becomes -105..5. A zero span, a NaN or an infinity falls back to -120..20.
    const RangeRow ranges[] {
        { { { -100.0f, 0.0f }, { -50.0f } }, { -105.0f, 5.0f }, "5 % margins" },
        { { { -200.0f, -200.0f } }, { -120.0f, 20.0f }, "all equal" },
        { { { -10.0f, nan } }, { -120.0f, 20.0f }, "NaN" },
        { { { -std::numeric_limits<float>::infinity(), 0.0f } }, { -120.0f, 20.0f }, "infinite" },
    };
    for (const auto& row : ranges)
    {
        SCOPED_TRACE (row.label);
        const auto r = FrequencyPlot::fitRange (row.values);
        EXPECT_FLOAT_EQ (r.min, row.expected.min);
        EXPECT_FLOAT_EQ (r.max, row.expected.max);
    }
}

TEST (FrequencyPlot, LibraryCurvesAloneAndSharedResults)
{
    ShownFrequencyPlot f;
    const auto shared = plottest::gainResult();
    f.plot.setData (nullptr, { { "first", shared, 0 }, { "second", shared, 3 } }, 6, 1);
    ASSERT_TRUE (plottest::settled (f.plot));

    // Both curves point to one result object, so its spectra are computed once and served to both.
    EXPECT_EQ (f.plot.getSpectrumCacheSize(), 1u) << "one shared result is computed once";
    // Each curve gets six lines. Only the first line of each curve carries a legend label, so the
    // second curve's label is at index 6.
    ASSERT_EQ (f.plot.getNumGraphLines(), 12u);
    EXPECT_TRUE (f.plot.getMarkers().empty());
    EXPECT_EQ (f.plot.getThdPercent(), 0.0f);

    const auto& labels = f.plot.getLegendLabels();
    EXPECT_EQ (labels[0], "first");
    EXPECT_EQ (labels[1], "");
    EXPECT_EQ (labels[6], "second");
    const auto& a = f.plot.getGraphAttribute (6);
    EXPECT_EQ (*a.dashLengths, dashPatternForStyle (3));
    EXPECT_EQ (*a.opacity, 0.7f);
    EXPECT_EQ (f.plot.getTrackingLookAndFeel().legendStyles[6].colour, juce::Colour (0xffe4ecf7));

    // Fitted: the gain chain's h1 sits at -6 dB, inside the fitted range.
    EXPECT_EQ (f.plot.getXLim(), (cmp::Lim { 20.0f, 20000.0f }));
    EXPECT_LT (f.plot.getYLim().min, -6.0f);
    EXPECT_GT (f.plot.getYLim().max, -6.0f);

    // A curve with nothing drawable leaves the lines as they were.
    f.plot.setData (nullptr, { { "empty", std::make_shared<DeconvolutionResult>(), 0 } }, 6, 1);
    ASSERT_TRUE (plottest::settled (f.plot));
    EXPECT_EQ (f.plot.getNumGraphLines(), 12u);
    EXPECT_EQ (f.plot.getSpectrumCacheSize(), 1u);
}

TEST (FrequencyPlot, ZoomStaysWithinItsBounds)
{
    ShownFrequencyPlot f;
    // Without data there is nothing to zoom, so the key is not handled.
    EXPECT_FALSE (f.plot.keyPressed (juce::KeyPress ('+'))) << "no data yet";
    f.plot.setData (plottest::polynomialResult(), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (f.plot));

    struct Row
    {
        cmp::Lim x, y;
        float factor;
        bool zoomX, zoomY, applied;
        const char* label;
    };
    // The zoom is refused when the x ratio would leave 1.1..48000 or the y span would leave 6..400
    // dB. Examples: -3..3 zoomed in gives 6 / 1.3 ≈ 4.6 dB; 1000..1090 already has a ratio of
    // 1.09; 40000^1.3 is far above 48000; and 380 · 1.3 = 494 dB.
    const Row rows[] {
        { { 20.0f, 20000.0f }, { -120.0f, 20.0f }, 1.3f, true, false, true, "x zoom in" },
        { { 20.0f, 20000.0f }, { -3.0f, 3.0f }, 1.3f, false, true, false, "y span would fall below 6 dB" },
        { { 1000.0f, 1090.0f }, { -120.0f, 20.0f }, 1.3f, true, false, false, "x ratio would fall below 1.1" },
        { { 1.0f, 40000.0f }, { -120.0f, 20.0f }, 0.7692308f, true, false, false, "x ratio would pass 48000" },
        { { 20.0f, 20000.0f }, { -190.0f, 190.0f }, 0.7692308f, false, true, false, "y span would pass 400 dB" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        f.plot.xLimInternal (row.x.min, row.x.max);
        f.plot.yLimInternal (row.y.min, row.y.max);
        EXPECT_EQ (f.plot.zoomBy (row.factor, row.zoomX, row.zoomY), row.applied);
        // A refused zoom leaves both axes exactly as they were.
        if (! row.applied)
        {
            EXPECT_EQ (f.plot.getXLim(), row.x);
            EXPECT_EQ (f.plot.getYLim(), row.y);
        }
    }

    // Logarithmic about the centre: 20..20000 zoomed by 1.3 keeps the geometric centre.
    f.plot.xLimInternal (20.0f, 20000.0f);
    f.plot.zoomBy (1.3f, true, false);
    EXPECT_NEAR (std::sqrt (f.plot.getXLim().min * f.plot.getXLim().max), std::sqrt (20.0f * 20000.0f), 0.5f);
    // Log-frequency zoom divides the log of the ratio by the factor: ln(1000) / 1.3.
    EXPECT_NEAR (std::log (f.plot.getXLim().max / f.plot.getXLim().min), std::log (1000.0) / 1.3, 1e-4);
}

TEST (FrequencyPlot, KeysWheelResetAndDoubleClick)
{
    ShownFrequencyPlot f;
    f.plot.setData (plottest::polynomialResult(), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (f.plot));
    const cmp::Lim homeX { 20.0f, 20000.0f }, homeY { -120.0f, 20.0f };

    EXPECT_TRUE (f.plot.keyPressed (juce::KeyPress ('+')));
    EXPECT_LT (f.plot.getXLim().max / f.plot.getXLim().min, 1000.0f);
    EXPECT_EQ (f.plot.getYLim(), homeY) << "without shift only x zooms";

    EXPECT_TRUE (f.plot.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    // The y axis zooms linearly in dB: zooming out multiplies the 140 dB span by 1.3, giving 182
    // dB.
    EXPECT_NEAR (f.plot.getYLim().max - f.plot.getYLim().min, 140.0f * 1.3f, 0.01f) << "shift zooms y out";

    EXPECT_TRUE (f.plot.keyPressed (juce::KeyPress ('r')));
    EXPECT_EQ (f.plot.getXLim(), homeX);
    EXPECT_EQ (f.plot.getYLim(), homeY);
    // 'r' is handled as a reset, while an unbound key such as 'x' returns false.
    EXPECT_FALSE (f.plot.keyPressed (juce::KeyPress ('x')));

    juce::MouseWheelDetails wheel {};
    // One wheel step zooms in by the same factor of 1.3 as the key, and a reversed step undoes it.
    wheel.deltaY = 1.0f;
    const auto centre = f.graphPoint (0.5, 0.5);
    f.plot.mouseWheelMove (plottest::mouseEvent (f.plot, centre, centre, 1, false, {}), wheel);
    EXPECT_NEAR (std::log (f.plot.getXLim().max / f.plot.getXLim().min), std::log (1000.0) / 1.3, 1e-4);
    wheel.isReversed = true;
    f.plot.mouseWheelMove (plottest::mouseEvent (f.plot, centre, centre, 1, false, {}), wheel);
    EXPECT_NEAR (f.plot.getXLim().max / f.plot.getXLim().min, 1000.0f, 0.5f) << "reversed wheel zooms back out";
    // The limits are restored so the double-click lands on the default mapping.
    f.plot.resetLimits();

    // A double-click toggles a single trace point on and then off again.
    plottest::doubleClick (f.plot, centre);
    EXPECT_TRUE (f.plot.isTracePointShown());
    ASSERT_EQ (f.plot.getTracePoints().size(), 1u);
    plottest::doubleClick (f.plot, centre);
    EXPECT_FALSE (f.plot.isTracePointShown());
    EXPECT_TRUE (f.plot.getTracePoints().empty());
}

TEST (FrequencyPlot, DragSelectionIsGuarded)
{
    ShownFrequencyPlot f;
    f.plot.setData (plottest::polynomialResult(), {}, 6, 0);
    ASSERT_TRUE (plottest::settled (f.plot));

    struct Row
    {
        double x1, y1, x2, y2;
        bool accepted;
        const char* label;
    };
    // Fractions of the graph area; 20..20000 Hz and -120..20 dB: y fraction 0.1 is 14 dB.
    const Row rows[] {
        { 0.2, 0.2, 0.6, 0.6, true, "a decade or more and 56 dB" },
        { 0.5, 0.2, 0.505, 0.6, false, "x ratio below 1.1" },
        { 0.2, 0.5, 0.6, 0.52, false, "below 6 dB" },
        { 0.6, 0.6, 0.2, 0.2, true, "dragged up and to the left" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // Resetting before each row keeps every row's fractions on the default mapping, unaffected
        // by the zoom of earlier rows.
        f.plot.resetLimits();
        const auto a = f.graphPoint (row.x1, row.y1), b = f.graphPoint (row.x2, row.y2);
        EXPECT_EQ (f.plot.acceptsSelection (a, b), row.accepted);
        plottest::dragSelect (f.plot, a, b);
        if (row.accepted)
        {
            const auto lo = 20.0 * std::pow (1000.0, std::min (row.x1, row.x2));
            EXPECT_NEAR (f.plot.getXLim().min / lo, 1.0, 0.01);
            // The upper pixel sets the top of the y range: 20 - 140 · 0.2 = -8 dB for the accepted
            // rows, whichever way they were dragged.
            EXPECT_NEAR (f.plot.getYLim().max, 20.0 - 140.0 * std::min (row.y1, row.y2), 0.5);
        }
        else
        {
            EXPECT_EQ (f.plot.getXLim(), (cmp::Lim { 20.0f, 20000.0f }));
            EXPECT_EQ (f.plot.getYLim(), (cmp::Lim { -120.0f, 20.0f }));
        }
    }
}
