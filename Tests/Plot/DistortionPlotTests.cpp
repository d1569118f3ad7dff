// The distortion view: each order and the THD relative to the fundamental against the
// fundamental's frequency, with the noise floor, as the upper card of the result panel.
#include "CurveStyles.h"
#include "DistortionPlot.h"
#include "PlotPanel.h"
#include "PlotTestUtils.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** The panel as the window holds it after a capture with one stored curve shown. */
void feedAsTheWindowDoes (PlotPanel& panel)
{
    // The reference pictures are rendered at this size. The size and the THD switch are set before
    // any curve arrives, and the stored curves come before the live result. Because ASSERT_TRUE
    // sits in a void helper, a failure ends only this helper, not the calling test.
    panel.setSize (1082, 980);
    panel.setShowThd (true);
    panel.setLibraryCurves ({ { "Gentle", plottest::noisyGentleResult(), 0 } });
    // The shared helper result is copied into a mutable one so that autoScaleViews can be set. The
    // value 1 asks the panel to fit the axes to this result, as the late-view test checks with 0
    // and 1.
    auto live = std::make_shared<DeconvolutionResult> (*plottest::noisyPolynomialResult());
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));
}

} // namespace

TEST (DistortionView, PicturesInPercentAndDecibelsMatchTheReferences)
{
    // Each unit is paired with its own reference image, so one loop covers both axis scalings.
    struct Row
    {
        DistortionUnits units;
        const char* reference;
    };
    for (const auto& row : { Row { DistortionUnits::percent, "distortion_view_percent.png" },
                             Row { DistortionUnits::decibels, "distortion_view_db.png" } })
    {
        SCOPED_TRACE (row.reference);
        // Each pass uses a fresh panel. The view and the units are chosen while the panel is still
        // empty, and only then is it fed. The picture therefore shows the plot as built for these
        // units from its first data.
        PlotPanel panel;
        panel.setUpperView (DistortionView);
        panel.setDistortionUnits (row.units);
        ASSERT_TRUE (plottest::settled (panel));
        feedAsTheWindowDoes (panel);
        plottest::expectMatchesReference (plottest::renderOnBackground (panel), row.reference);
    }
}

TEST (DistortionView, LinesLegendAndAxes)
{
    const auto live = plottest::noisyPolynomialResult();
    const auto gentle = plottest::noisyGentleResult();
    for (const auto units : { DistortionUnits::percent, DistortionUnits::decibels })
    {
        SCOPED_TRACE (units == DistortionUnits::percent ? "percent" : "dB");
        DistortionPlot plot (units);
        plot.setBounds (0, 0, 900, 600);
        // One stored curve with dash style 3 sits beside the live result, with orders up to 6. The
        // stored curve contributes one line after the live ones.
        plot.setData (live, { { "Gentle", gentle, 3 } }, 6, 1);
        ASSERT_TRUE (plottest::settled (plot));

        // The legend order is also the graph-line order used below: index 0..3 is h2..h5, 4 is the
        // h6+ residual, 5 is the THD, 6 is the noise floor and 7 is the stored curve.
        const cmp::StringVector expected { "h2", "h3", "h4", "h5", "h6+ residual", "THD", "Noise floor", "Gentle" };
        EXPECT_EQ (plot.getLegendLabels(), expected);
        // Percent values span decades and so use a logarithmic axis. Decibels are already
        // logarithmic and use a linear one.
        EXPECT_EQ (plot.getYScaling(),
                   units == DistortionUnits::percent ? cmp::Scaling::logarithmic : cmp::Scaling::linear);
        // The x axis stops at half the band's end. This is the same bound at which the last
        // unresolved range ends in the table test.
        EXPECT_EQ (plot.getXLim(), (cmp::Lim { 20.0f, 10000.0f })) << "the band up to half its end";
        EXPECT_EQ (plot.getYLim(), DistortionPlot::fullRange (units));

        const auto& thd = plot.getGraphAttribute (5);
        EXPECT_EQ (*thd.colour, juce::Colour (DistortionPlot::thdColour));
        EXPECT_GT (thd.stroke->getStrokeThickness(), plot.getGraphAttribute (0).stroke->getStrokeThickness());
        // Line k - 2 carries order k. The residual at index 4 takes order 6's colour.
        for (size_t k = 2; k <= 6; ++k)
            EXPECT_EQ (*plot.getGraphAttribute (k - 2).colour, orderColour ((int) k));
        const auto& noise = plot.getGraphAttribute (6);
        EXPECT_EQ (*noise.colour, juce::Colour (DistortionPlot::noiseFloorColour));
        EXPECT_EQ (*noise.dashLengths, DistortionPlot::noiseFloorDashes);
        // A stored curve is drawn in the THD colour, told apart by its dash style, here style 3.
        const auto& stored = plot.getGraphAttribute (7);
        EXPECT_EQ (*stored.colour, juce::Colour (DistortionPlot::thdColour)) << "a stored curve shows its THD";
        EXPECT_EQ (*stored.dashLengths, dashPatternForStyle (3));
    }
}

TEST (DistortionView, KilohertzMarkersReadWhatTheFrequencyPlotReads)
{
    // The same result in both views: at 1 kHz the distortion view's orders are the frequency
    // view's levels relative to h1, and its THD is the THD box's.
    const auto live = plottest::noisyPolynomialResult();
    // Descending limits check that the marker count follows each setting, rather than the order
    // that was plotted first.
    for (const auto order : { 6, 3, 2 })
    {
        SCOPED_TRACE ("order limit " + std::to_string (order));
        FrequencyPlot levels;
        levels.setBounds (0, 0, 900, 600);
        levels.setData (live, {}, order, 1);
        ASSERT_TRUE (plottest::settled (levels));
        DistortionPlot distortion (DistortionUnits::decibels);
        distortion.setBounds (0, 0, 900, 600);
        distortion.setData (live, {}, order, 1);
        ASSERT_TRUE (plottest::settled (distortion));

        // A relative tolerance of 1e-4 allows only rounding differences between the two plots' THD
        // computations.
        EXPECT_NEAR (distortion.getThdPercent(), levels.getThdPercent(), 1.0e-4 * levels.getThdPercent());
        const auto& m = distortion.getMarkers();
        // The markers are order - 1 harmonic markers plus one THD marker. With an order limit of 3
        // that is h2, h3 and THD: 3 markers.
        ASSERT_EQ (m.size(), (size_t) order) << "h2 .. h" << order << " and the THD";
        // The frequency plot's markers start at h1, so order k is at index k - 1 there and at k -
        // 2 here. In dB the distortion value is the difference: h1 at -6 dB and h3 at -46 dB gives
        // -40.
        const auto h1 = levels.getMarkers()[0].levelDb;
        for (int k = 2; k <= order; ++k)
        {
            EXPECT_NEAR (m[(size_t) k - 2].axisValue, levels.getMarkers()[(size_t) k - 1].levelDb - h1, 0.01) << k;
            EXPECT_TRUE (m[(size_t) k - 2].text.startsWith (orderLabels[(size_t) k] + ": ")) << m[(size_t) k - 2].text;
        }
        EXPECT_EQ (m.back().text,
                   "THD: " + DistortionPlot::formatLevel (distortion.getThdPercent(), DistortionUnits::decibels));
        // The legend holds order - 1 harmonic lines plus THD and noise floor. With order 6 that is
        // 5 + 2 = 7, which equals order + 1.
        EXPECT_EQ (distortion.getLegendLabels().size(), (size_t) order + 1)
            << "h2 .. h" << order << ", THD, noise floor";
    }

    // Percent keeps three significant digits: 1.0567 → 1.06, 0.12449 → 0.124, 0.0012345 → 0.00123.
    // In dB, 1 % is a ratio of 0.01, and 20·log10(0.01) = -40.0, shown with one decimal.
    EXPECT_EQ (DistortionPlot::formatLevel (1.0567, DistortionUnits::percent), "1.06 %");
    EXPECT_EQ (DistortionPlot::formatLevel (0.12449, DistortionUnits::percent), "0.124 %");
    EXPECT_EQ (DistortionPlot::formatLevel (0.0012345, DistortionUnits::percent), "0.00123 %");
    EXPECT_EQ (DistortionPlot::formatLevel (1.0, DistortionUnits::decibels), "-40.0 dB");
}

TEST (DistortionView, UnresolvedRangesFollowTheTable)
{
    const auto live = plottest::noisyPolynomialResult();
    const auto& p = live->parameters;
    // Default sweep: h1's tail below 1.25 / 5 ms; the fade-out from 17.4 kHz, reached by h6
    // above 2.9 kHz and by h2 above 8.7 kHz.
    const auto fadeOut = FrequencyGrid::highFrequencyLimit (*live);
    // Everything below is derived from this fade-out, so its value is pinned to within 100 Hz
    // first.
    ASSERT_NEAR (fadeOut, 17400.0, 100.0);
    // Order k meets the fade-out where k·f reaches it, that is from fadeOut / k on: 17400 / 6 =
    // 2900 Hz and 17400 / 2 = 8700 Hz.
    for (const auto& [order, highFrom] : { std::pair { 6, fadeOut / 6.0 }, std::pair { 2, fadeOut / 2.0 } })
    {
        SCOPED_TRACE (order);
        DistortionPlot plot (DistortionUnits::percent);
        plot.setData (live, {}, order, 1);
        ASSERT_TRUE (plottest::settled (plot));
        const auto& ranges = plot.getUnresolvedRanges();
        ASSERT_GE (ranges.size(), 2u);
        // The first range runs from the sweep's start up to where h1's tail resolves, 1.25 /
        // irWindowFadeSec. With a 5 ms fade that is 250 Hz, checked to within 3 Hz.
        EXPECT_EQ (ranges.front().min, (float) p.startFrequencyHz);
        EXPECT_NEAR (ranges.front().max, 1.25 / p.irWindowFadeSec, 3.0);
        // The second range opens at the highest plotted order's fade-out frequency, within 2 %.
        EXPECT_NEAR (ranges[1].min, highFrom, highFrom * 0.02);
        // The last range ends at half the sweep's end frequency, which is the top of the x axis.
        EXPECT_NEAR (ranges.back().max, p.endFrequencyHz / 2.0, 1.0);
    }
}

TEST (DistortionView, StoredCurvesAloneFitTheAxesAndMarkNothing)
{
    DistortionPlot plot (DistortionUnits::percent);
    plot.setBounds (0, 0, 900, 600);
    plot.setShowThd (true);
    // A null live result means only the stored curve is drawn. It has no markers of its own, but
    // its unresolved ranges are still shaded.
    plot.setData (nullptr, { { "Gentle", plottest::noisyGentleResult(), 0 } }, 6, 0);
    ASSERT_TRUE (plottest::settled (plot));
    EXPECT_TRUE (plot.hasPlottedData());
    EXPECT_EQ (plot.getLegendLabels(), (cmp::StringVector { "Gentle" }));
    EXPECT_EQ (plot.getXLim(), (cmp::Lim { 20.0f, 10000.0f })) << "the first plotting fits the band";
    EXPECT_TRUE (plot.getMarkers().empty());
    EXPECT_FALSE (plot.getUnresolvedRanges().empty()) << "the stored curve's ranges are shaded";

    // Nothing to draw: the plot keeps what it showed.
    plot.setData (nullptr, {}, 6, 1);
    ASSERT_TRUE (plottest::settled (plot));
    // The single stored-curve line from the previous call is still there.
    EXPECT_EQ (plot.getNumGraphLines(), 1u);
}

// A stored curve's THD line is worked out once while it stays shown; whatever changes, the
// line drawn is the one a plot given the same data afresh draws.
TEST (DistortionView, StoredThdLinesFollowTheOrdersTheSmoothingAndTheCurve)
{
    // These are the inputs a stored curve's THD line depends on. The defaults, 6 orders and no
    // smoothing, are the starting point of the steps.
    struct State
    {
        std::shared_ptr<const DeconvolutionResult> live, stored;
        int maxOrder = 6, smoothing = 0;
    };
    struct Step
    {
        const char* change;
        std::function<void (State&)> apply;
    };
    // Each step changes one input and keeps the changes made before it, so later steps run on the
    // accumulated state.
    const Step steps[] {
        { "a new live result",
          [] (State& s) {
              s.live = plottest::noisyChainResult ({ 1.0, 0.02, 0.02 }, 3.0e-5, 7);
          } },
        { "fewer orders", [] (State& s) { s.maxOrder = 2; } },
        { "all orders again", [] (State& s) { s.maxOrder = 6; } },
        { "smoothing", [] (State& s) { s.smoothing = 3; } },
        { "another stored curve", [] (State& s) { s.stored = plottest::noisyPolynomialResult(); } },
        { "smoothing off", [] (State& s) { s.smoothing = 0; } },
    };

    // With a kept plot, the line it already holds may be reused. With nullptr, a new plot computes
    // the line from scratch. The lambda's deduced return type is a value, so the points are copied
    // before the temporary plot is destroyed.
    const auto thdLineOf = [] (const State& s, DistortionPlot* kept)
    {
        std::unique_ptr<DistortionPlot> fresh;
        auto& plot = kept != nullptr ? *kept : *(fresh = std::make_unique<DistortionPlot> (DistortionUnits::percent));
        plot.setBounds (0, 0, 900, 600);
        plot.setSmoothing (s.smoothing);
        plot.setData (s.live, { { "Stored", s.stored, 0 } }, s.maxOrder, 0);
        EXPECT_TRUE (plottest::settled (plot));
        // The last legend entry being the stored curve confirms that the last graph line read
        // below is its THD.
        EXPECT_EQ (plot.getLegendLabels().back(), "Stored");
        return plot.getDrawnPoints (plot.getNumGraphLines() - 1);
    };

    State state { plottest::noisyPolynomialResult(), plottest::noisyGentleResult() };
    DistortionPlot kept (DistortionUnits::percent);
    (void) thdLineOf (state, &kept);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.change);
        // The line a fresh plot draws for the state before the step, used to prove that the step
        // had an effect.
        const auto before = thdLineOf (state, nullptr);
        step.apply (state);
        const auto shown = thdLineOf (state, &kept);
        EXPECT_EQ (shown, thdLineOf (state, nullptr));
        // A new live result leaves the stored curve's THD unchanged, so only this step is exempt
        // from having to move the line.
        if (juce::String (step.change) != "a new live result")
        {
            EXPECT_NE (shown, before) << "the step changes nothing to check";
        }
    }
}

TEST (DistortionView, ZoomOnTheLogarithmicPercentAxis)
{
    DistortionPlot plot (DistortionUnits::percent);
    plot.setBounds (0, 0, 900, 600);
    plot.setData (plottest::noisyPolynomialResult(), {}, 6, 1);
    ASSERT_TRUE (plottest::settled (plot));
    juce::Image image (juce::Image::ARGB, 900, 600, true);
    juce::Graphics g (image);
    plot.paintEntireComponent (g, true); // lays out the ticks, so the limits are known

    // Shift zooms y about its centre in log terms: 0.001 .. 100 % becomes 0.0038 .. 26.5 %.
    ASSERT_TRUE (plot.keyPressed (juce::KeyPress ('+', juce::ModifierKeys::shiftModifier, 0)));
    // The full range 0.001..100 % is -3..2 in log10, with centre -0.5 and half-span 2.5. Zooming
    // by 1.3 divides the half-span: -0.5 ± 1.923, which is 10^-2.42 ≈ 0.0038 and 10^1.42 ≈ 26.5.
    EXPECT_NEAR (std::log10 (plot.getYLim().min), -0.5 - 2.5 / 1.3, 0.01);
    EXPECT_NEAR (std::log10 (plot.getYLim().max), -0.5 + 2.5 / 1.3, 0.01);

    // Nor closer than 6 dB (a factor 2): the zoom stops before.
    for (int i = 0; i < 40; ++i)
        plot.keyPressed (juce::KeyPress ('+', juce::ModifierKeys::shiftModifier, 0));
    // Forty presses would shrink the span far below 6 dB unchecked. The zoom stops before that
    // point and the lower limit stays positive, as a log axis needs.
    EXPECT_GE (20.0f * std::log10 (plot.getYLim().max / plot.getYLim().min), 6.0f);
    EXPECT_GT (plot.getYLim().min, 0.0f);
    plot.keyPressed (juce::KeyPress ('0'));
    // The '0' key restores the full percent range for this unit.
    EXPECT_EQ (plot.getYLim(), DistortionPlot::fullRange (DistortionUnits::percent));

    // A drag over 3 decades is a 60 dB span: allowed; a 1-pixel one is refused.
    const auto area = plot.getGraphBounds();
    // The graph spans 5 decades over its height, so dragging to 3/5 of it covers about 3 decades,
    // which is 60 dB. A 1-pixel drag covers far less than the 6 dB minimum.
    EXPECT_TRUE (plot.acceptsSelection ({ area.getX() + 10, area.getY() + 10 },
                                        { area.getCentreX(), area.getY() + area.getHeight() * 3 / 5 }));
    EXPECT_FALSE (
        plot.acceptsSelection ({ area.getX() + 10, area.getY() + 10 }, { area.getCentreX(), area.getY() + 11 }));
}

TEST (DistortionView, PanelSwitchesTheUpperCardByButtonAndMenu)
{
    PlotPanel panel;
    feedAsTheWindowDoes (panel);
    // A freshly fed panel shows the levels view. The distortion plot stays empty until it is
    // shown.
    EXPECT_EQ (panel.getUpperView(), LevelsView);
    EXPECT_TRUE (panel.getFrequencyPlot().isVisible());
    EXPECT_FALSE (panel.getDistortionPlot().isVisible());
    EXPECT_FALSE (panel.getDistortionPlot().hasPlottedData()) << "worked out while hidden";

    int notified = 0;
    panel.onUpperViewChanged = [&] { ++notified; };
    panel.setUpperView (DistortionView);
    // Setting the view from code does not fire onUpperViewChanged. Only a menu choice does, as the
    // counts below show.
    EXPECT_EQ (notified, 0) << "only the menu reports back";
    EXPECT_EQ (panel.getFrequencyCard().title.getText(), "Harmonic Distortion");
    EXPECT_EQ (panel.getDistortionPlot().getBounds(), panel.getFrequencyPlot().getBounds());
    // Eight lines: h2..h5, the residual, THD, noise floor, and the stored curve's THD.
    EXPECT_EQ (panel.getDistortionPlot().getNumGraphLines(), 8u) << "brought up to date when shown";

    const auto menu = panel.createUpperCardMenu();
    juce::StringArray texts;
    // The iterator flattens the menu. Separators are skipped and ticked items are marked with "
    // *", so the check covers both the texts and which item is ticked.
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        if (! item.getItem().isSeparator)
            texts.add (item.getItem().text + (item.getItem().isTicked ? " *" : ""));
    EXPECT_EQ (texts, (juce::StringArray { "Levels (dB)", "Distortion (%) *", "Distortion (dB)", "Hide legend" }));

    auto* percentPlot = &panel.getDistortionPlot();
    // Choice 3 is the third item, Distortion (dB).
    panel.applyUpperCardMenuChoice (3);
    EXPECT_EQ (notified, 1);
    EXPECT_EQ (panel.getDistortionUnits(), DistortionUnits::decibels);
    // Changing units replaces the plot object. A reference taken from getDistortionPlot before the
    // change no longer refers to the plot that is shown.
    EXPECT_NE (&panel.getDistortionPlot(), percentPlot) << "a new plot for the new scaling";
    EXPECT_EQ (panel.getDistortionPlot().getYScaling(), cmp::Scaling::linear);
    EXPECT_EQ (panel.getDistortionPlot().getYLabel(), "Relative to fundamental (dB)");
    EXPECT_TRUE (panel.getDistortionPlot().isVisible());
    // The new plot takes over the visibility, the THD setting and all eight lines.
    EXPECT_TRUE (panel.getDistortionPlot().isShowingThd());
    EXPECT_EQ (panel.getDistortionPlot().getNumGraphLines(), 8u);

    // Choosing the units already in use does not notify.
    panel.applyUpperCardMenuChoice (3);
    EXPECT_EQ (notified, 1) << "the same choice changes nothing";
    panel.applyUpperCardMenuChoice (1);
    EXPECT_EQ (notified, 2);
    EXPECT_EQ (panel.getFrequencyCard().title.getText(), "Frecuency Responses");
    EXPECT_TRUE (panel.getFrequencyPlot().isVisible());
}

TEST (DistortionView, AViewShownLateShowsWhatOneShownThroughoutShows)
{
    // What changes while the view is hidden: a new result that asks for the axes to be
    // fitted, or not, over a zoom, and fewer orders. The zoom stays unless a missed result
    // asked for the fit.
    for (const auto autoScale : { 0, 1 })
    {
        SCOPED_TRACE (autoScale);
        PlotPanel throughout, late;
        throughout.setUpperView (DistortionView);
        late.setUpperView (DistortionView);
        feedAsTheWindowDoes (throughout);
        feedAsTheWindowDoes (late);
        // Both panels start from the same zoom of 200..2000 Hz. Only late is then hidden, before
        // the new result and the lower order limit arrive.
        for (auto* panel : { &throughout, &late })
            panel->getDistortionPlot().xLimInternal (200.0f, 2000.0f);
        late.setUpperView (LevelsView);

        auto next = std::make_shared<DeconvolutionResult> (*plottest::noisyGentleResult());
        next->autoScaleViews = autoScale;
        for (auto* panel : { &throughout, &late })
        {
            panel->setResult (next);
            panel->setMaxOrder (4);
            ASSERT_TRUE (plottest::settled (*panel));
        }
        // Showing the view again is what brings late up to date.
        late.setUpperView (DistortionView);
        ASSERT_TRUE (plottest::settled (late));

        auto& shown = throughout.getDistortionPlot();
        auto& caughtUp = late.getDistortionPlot();
        EXPECT_EQ (caughtUp.getXLim(), shown.getXLim());
        EXPECT_EQ (caughtUp.getYLim(), shown.getYLim());
        // With autoScale 1 the fit widens x beyond 2000 Hz. With 0 the 200..2000 Hz zoom stays, in
        // both panels alike.
        EXPECT_EQ (shown.getXLim().max > 2000.0f, autoScale == 1) << "a fit asked for, or the zoom";
        EXPECT_EQ (caughtUp.getLegendLabels(), shown.getLegendLabels());
        EXPECT_EQ (caughtUp.getThdPercent(), shown.getThdPercent());
        EXPECT_EQ (caughtUp.getUnresolvedRanges().size(), shown.getUnresolvedRanges().size());
        ASSERT_EQ (caughtUp.getNumGraphLines(), shown.getNumGraphLines());
        // Order 4 leaves h2..h4 (3 lines), plus THD, noise floor and the stored THD: 6 in all.
        EXPECT_EQ (shown.getNumGraphLines(), 6u) << "h2..h4, THD, noise floor, the stored curve's THD";
        for (size_t i = 0; i < shown.getNumGraphLines(); ++i)
            EXPECT_EQ (caughtUp.getDrawnPoints (i), shown.getDrawnPoints (i)) << "line " << i;
    }
}

TEST (FrequencyView, TheThdDisplayDrawsTheNoiseFloor)
{
    PlotPanel panel;
    feedAsTheWindowDoes (panel);
    panel.setViewMode (FrequencyOnly);
    const auto& floor = panel.getFrequencyPlot().getNoiseFloor();
    ASSERT_FALSE (floor.empty());

    // The floor's grey shows in the graph only while the THD display is on.
    const auto card = panel.getFrequencyCard().getBounds();
    const auto grey = juce::Colour (DistortionPlot::noiseFloorColour);
    auto onBackground = [&] { return plottest::renderOnBackground (panel); };
    // Only pixels inside the card are counted. A pixel counts as grey when its channels are within
    // 4 of each other and its red is within 14 of the floor colour's red.
    const auto countGrey = [&] (const juce::Image& image)
    {
        int n = 0;
        for (int y = card.getY(); y < card.getBottom(); ++y)
            for (int x = card.getX(); x < card.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += std::abs (p.getRed() - p.getGreen()) <= 4 && std::abs (p.getGreen() - p.getBlue()) <= 4
                             && std::abs (p.getRed() - grey.getRed()) <= 14
                         ? 1
                         : 0;
            }
        return n;
    };
    const auto withThd = countGrey (onBackground());
    panel.setShowThd (false);
    const auto withoutThd = countGrey (onBackground());
    // The margin of 300 pixels keeps grey from the axes or grid, present in both renders, from
    // passing the test by itself.
    EXPECT_GT (withThd, withoutThd + 300) << withThd << " grey pixels with THD, " << withoutThd << " without";

    // Stored curves alone have no floor of the measurement's.
    PlotPanel stored;
    // This panel gets stored curves only and no live result, so there is no measurement to take a
    // floor from.
    stored.setSize (900, 700);
    stored.setLibraryCurves ({ { "Gentle", plottest::noisyGentleResult(), 0 } });
    ASSERT_TRUE (plottest::settled (stored));
    EXPECT_TRUE (stored.getFrequencyPlot().getNoiseFloor().empty());
}
