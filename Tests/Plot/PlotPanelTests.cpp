#include "ConvolutionEngine.h"
#include "MessageLoop.h"
#include "PlotPanel.h"
#include "PlotTestUtils.h"
#include "ResultSummary.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

namespace
{
/** The panel's picture equals the one drawn from the samples of results, but for the few
    pixels where two points of a column lie within the summary's 1e-4 dB of each other. Lines
    laid ahead form a layer of their own, where the redrawn ones share layers with the others:
    where they cross, layers blended in another order round a level apart.
*/
void expectDrawnAsFromSamples (PlotPanel& panel, const std::vector<const DeconvolutionResult*>& results)
{
    const auto summarised = plottest::renderOnBackground (panel);
    plottest::redrawFromSamples (panel, results);
    const auto fromSamples = plottest::renderOnBackground (panel);
    EXPECT_LT (plottest::mismatchFraction (summarised, fromSamples, 1), 1.0e-4);
    EXPECT_EQ (plottest::mismatchFraction (summarised, fromSamples, 40), 0.0);
}
} // namespace

TEST (PlotPanel, CardLayout)
{
    struct Row
    {
        int height, frequencyHeight, timeY, timeHeight;
        const char* label;
    };
    const Row rows[] {
        { 224, 130, 12 + 130 + 12, 58, "content 200: 130, gap 12, 58" },
        { 980, 621, 12 + 621 + 12, 956 - 621 - 12, "default window: 65 % of 956" },
        { 24, 0, 12, 0, "no content" },
        { 10, 0, 12, 0, "smaller than the margins" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        PlotPanel panel;
        panel.setSize (400, row.height);
        EXPECT_EQ (panel.getFrequencyCard().getBounds(), juce::Rectangle<int> (12, 12, 376, row.frequencyHeight));
        EXPECT_EQ (panel.getTimeCard().getY(), row.timeY);
        EXPECT_EQ (panel.getTimeCard().getHeight(), row.timeHeight);
    }

    // The plot fills the card below the title strip, 16 px short of the right edge.
    EXPECT_EQ (PlotCard::plotBoundsFor (376, 130, true), juce::Rectangle<int> (0, 28, 360, 102));
    EXPECT_EQ (PlotCard::plotBoundsFor (376, 130, false), juce::Rectangle<int> (0, 8, 360, 122));
    EXPECT_EQ (PlotCard::plotBoundsFor (10, 20, true), juce::Rectangle<int> (0, 20, 0, 0));

    PlotPanel panel;
    panel.setSize (400, 224);
    EXPECT_EQ (panel.getFrequencyPlot().getBounds(), juce::Rectangle<int> (0, 28, 360, 102));
    EXPECT_EQ (panel.getFrequencyCard().title.getBounds(), juce::Rectangle<int> (0, 14, 376, 20));
    EXPECT_EQ (panel.getFrequencyCard().title.getText(), "Frecuency Responses");
    EXPECT_EQ (panel.getTimeCard().title.getText(), "Impulse Response");
}

TEST (PlotPanel, ViewModesOrderLimitAndThd)
{
    PlotPanel panel;
    panel.setSize (600, 500);

    const auto layouts = panel.getLayoutCount();
    panel.setViewMode (Both);
    EXPECT_EQ (panel.getLayoutCount(), layouts) << "the same mode does nothing";

    panel.setViewMode (FrequencyOnly);
    EXPECT_TRUE (panel.getFrequencyCard().isVisible());
    EXPECT_FALSE (panel.getTimeCard().isVisible());
    EXPECT_EQ (panel.getFrequencyCard().getBounds(), juce::Rectangle<int> (12, 12, 576, 476));
    panel.setViewMode (TimeOnly);
    EXPECT_FALSE (panel.getFrequencyCard().isVisible());
    EXPECT_EQ (panel.getTimeCard().getBounds(), juce::Rectangle<int> (12, 12, 576, 476));
    panel.setViewMode (Both);

    panel.setResult (plottest::polynomialResult());
    ASSERT_TRUE (plottest::settled (panel));
    for (const auto& [asked, stored] : { std::pair { 0, 1 }, std::pair { 9, 6 }, std::pair { 3, 3 } })
    {
        panel.setMaxOrder (asked);
        EXPECT_EQ (panel.getMaxOrder(), stored);
    }
    EXPECT_EQ (panel.getFrequencyPlot().getNumGraphLines(), 3u);
    const auto refreshes = panel.getLayoutCount();
    panel.setMaxOrder (3);
    EXPECT_EQ (panel.getLayoutCount(), refreshes) << "the same order does not refresh";

    panel.setShowThd (true);
    EXPECT_TRUE (panel.getFrequencyPlot().isShowingThd());
}

TEST (PlotPanel, ResultsAndTimeAxis)
{
    PlotPanel panel;
    panel.setSize (600, 500);

    panel.setTimeAxisLength (0, 48000.0);
    EXPECT_EQ (panel.getTimeAxisMs(), 1.0f);
    panel.setTimeAxisLength (26401, 48000.0);
    EXPECT_EQ (panel.getTimeAxisMs(), 550.0f);
    EXPECT_EQ (panel.getTimePlot().getXLim(), (cmp::Lim { 0.0f, 550.0f }));

    panel.setResult (nullptr);
    panel.setResult (std::make_shared<DeconvolutionResult>());
    EXPECT_EQ (panel.getCurrentResult(), nullptr) << "null and rate-less results are ignored";
    EXPECT_FALSE (panel.isPopulated());

    panel.setResult (plottest::polynomialResult());
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_TRUE (panel.isPopulated());
    panel.setResult (nullptr);
    EXPECT_EQ (panel.getCurrentResult(), plottest::polynomialResult()) << "the previous result stays";

    panel.setTimeAxisLength (48001, 48000.0);
    EXPECT_EQ (panel.getTimeAxisMs(), 1000.0f);
    EXPECT_EQ (panel.getTimePlot().getXLim(), (cmp::Lim { 0.0f, 550.0f })) << "recorded only once populated";
}

TEST (PlotPanel, LastLibraryCurveGoneRecreatesEmptyPlots)
{
    PlotPanel panel;
    panel.setSize (900, 800);
    panel.setTimeAxisLength (26401, 48000.0);

    panel.setLibraryCurves ({ { "gain", plottest::gainResult(), 0 } });
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_TRUE (panel.isPopulated());
    EXPECT_NE (panel.getFrequencyPlot().getYLim(), (cmp::Lim { -120.0f, 20.0f })) << "first showing fits the axes";

    auto* oldPlot = &panel.getFrequencyPlot();
    panel.getFrequencyPlot().keyPressed (juce::KeyPress ('+'));
    panel.setLibraryCurves ({});
    ASSERT_TRUE (plottest::settled (panel));

    EXPECT_FALSE (panel.isPopulated());
    EXPECT_NE (&panel.getFrequencyPlot(), oldPlot);
    EXPECT_EQ (panel.getFrequencyPlot().getNumGraphLines(), 0u);
    EXPECT_EQ (panel.getFrequencyPlot().getXLim(), (cmp::Lim { 20.0f, 20000.0f }));
    EXPECT_EQ (panel.getFrequencyPlot().getYLim(), (cmp::Lim { -120.0f, 20.0f }));
    EXPECT_EQ (panel.getTimePlot().getXLim(), (cmp::Lim { 0.0f, 550.0f }));
    EXPECT_EQ (panel.getTimePlot().getYLim(), (cmp::Lim { -1.0f, 1.0f }));
    EXPECT_FALSE (panel.getFrequencyPlot().getBounds().isEmpty()) << "laid out in its card again";
}

TEST (PlotPanel, ClicksOnTheRealPlotsInsideThePanel)
{
    PlotPanel panel;
    panel.setSize (1082, 980);
    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));
    auto& plot = panel.getTimePlot();
    const auto home = plot.getXLim();
    const auto g = plot.getGraphBounds();

    plottest::dragSelect (plot, { g.getX() + g.getWidth() / 4, g.getY() + 10 },
                          { g.getX() + g.getWidth() / 2, g.getBottom() - 10 });
    EXPECT_NEAR (plot.getXLim().min, home.max / 4.0f, home.max * 0.01f);
    EXPECT_NEAR (plot.getXLim().max, home.max / 2.0f, home.max * 0.01f);

    plot.keyPressed (juce::KeyPress ('0'));
    EXPECT_EQ (plot.getXLim(), home);

    plottest::doubleClick (plot, g.getCentre());
    EXPECT_TRUE (plot.isTracePointShown());
    ASSERT_EQ (plot.getTracePoints().size(), 1u);
    panel.setMaxOrder (2);
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_TRUE (plot.getTracePoints().empty()) << "new data removes the trace points";
}

TEST (PlotPanel, PictureMatchesTheReference)
{
    PlotPanel panel;
    panel.setSize (720, 640);
    panel.setShowThd (true);
    panel.setLibraryCurves ({ { "gain", plottest::gainResult(), 0 } });
    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));

    const auto image = plottest::renderOnBackground (panel);
    plottest::expectMatchesReference (image, "plot_panel_polynomial.png");
}

TEST (PlotPanel, SmoothedPictureMatchesTheReference)
{
    // The polynomial chain with noise at -80 dBFS, which fills h4 .. h6+ with a band of noise.
    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto n = sweeps.sweep.getNumSamples();
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, plottest::polynomial(), 0, 1.0e-4, 0, 3);
    auto live = std::make_shared<DeconvolutionResult> (
        DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size()));
    live->autoScaleViews = 1;

    PlotPanel panel;
    panel.setSize (720, 640);
    panel.setShowThd (true);
    panel.setSmoothing (6);
    panel.setLibraryCurves ({ { "gain", plottest::gainResult(), 0 } });
    panel.setResult (live);
    auto& plot = panel.getFrequencyPlot();
    EXPECT_TRUE (plot.isPreparingCurves()) << "smoothing ran on the message thread";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! plot.isPreparingCurves(); }, 30000));

    // The THD box and the markers read the unsmoothed levels.
    PlotPanel unsmoothed;
    unsmoothed.setSize (720, 640);
    unsmoothed.setResult (live);
    ASSERT_TRUE (plottest::settled (unsmoothed));
    EXPECT_EQ (plot.getThdPercent(), unsmoothed.getFrequencyPlot().getThdPercent());
    ASSERT_EQ (plot.getMarkers().size(), unsmoothed.getFrequencyPlot().getMarkers().size());
    for (size_t i = 0; i < plot.getMarkers().size(); ++i)
        EXPECT_EQ (plot.getMarkers()[i].levelDb, unsmoothed.getFrequencyPlot().getMarkers()[i].levelDb);

    const auto image = plottest::renderOnBackground (panel);
    plottest::expectMatchesReference (image, "plot_panel_smoothed_sixth_octave.png");
}

TEST (PlotPanel, TimeScaleSwitchesBetweenAmplitudeAndDecibels)
{
    PlotPanel panel;
    panel.setSize (720, 640);
    panel.setTimeScale (TimePlot::Scale::decibels);
    EXPECT_EQ (panel.getTimePlot().getYLim(), (cmp::Lim { TimePlot::decibelFloor, 0.0f })) << "an empty plot too";
    EXPECT_EQ (panel.getTimePlot().getYLabel(), "Amplitude (dB)");

    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));
    const auto dbLimits = panel.getTimePlot().getYLim();
    EXPECT_EQ (dbLimits.min, TimePlot::decibelFloor);
    EXPECT_GT (dbLimits.max, 0.0f);

    // Each switch refits the y axis to the new scale; the frequency plot stays as it was.
    const auto frequencyLimits = panel.getFrequencyPlot().getYLim();
    panel.setTimeScale (TimePlot::Scale::linear);
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_EQ (panel.getTimeScale(), TimePlot::Scale::linear);
    EXPECT_LT (panel.getTimePlot().getYLim().max, 2.0f);
    EXPECT_GT (panel.getTimePlot().getYLim().min, -2.0f);
    EXPECT_EQ (panel.getTimePlot().getYLabel(), "Amplitude");
    panel.setTimeScale (TimePlot::Scale::decibels);
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_EQ (panel.getTimePlot().getYLim(), dbLimits);
    EXPECT_EQ (panel.getFrequencyPlot().getYLim(), frequencyLimits);
}

// The engine's worker summarises each result for the plots before it posts it, and the
// panel, connected to the engine as the window connects it, shows the result as views into
// that summary. The making of the summary is held here, on whichever thread makes it, while
// the message loop runs: the result is not handed over before its summary exists, and the
// panel repaints what it shows without waiting. A panel or a hand-over that made or awaited
// the summary on the message thread would be held with it.
TEST (PlotPanel, ARepaintNeverWaitsForAResultBeingSummarised)
{
    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    std::atomic<bool> summarising { false };
    juce::WaitableEvent entered, release { true };

    PlotPanel panel;
    panel.setSize (720, 640);
    panel.setLibraryCurves ({ { "gain", plottest::gainResult(), 0 } });
    panel.setResult (plottest::polynomialResult());
    ASSERT_TRUE (plottest::settled (panel));
    const auto before = plottest::renderOnBackground (panel);

    struct ToPanel final : ConvolutionEngine::Listener
    {
        explicit ToPanel (PlotPanel& p)
            : panel (p)
        {
        }
        void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> r) override
        {
            results.push_back (r);
            panel.setResult (r);
        }
        void latencyCalibrationReady (int) override {}
        PlotPanel& panel;
        std::vector<std::shared_ptr<const DeconvolutionResult>> results;
    } toPanel (panel);

    const auto sweeps = SweepGenerator::generate (defaultParameters());
    juce::AudioBuffer<float> capture;
    capture.makeCopyOf (sweeps.sweep);

    ResultSummary::setMakeHookForTesting (
        [&]
        {
            summarising = true;
            entered.signal();
            release.wait (60000);
            summarising = false;
        });
    const struct RemoveHook
    {
        ~RemoveHook() { ResultSummary::setMakeHookForTesting ({}); }
    } removeHook;

    {
        ConvolutionEngine engine (slot);
        // Declared after the engine: a failed check lets the worker go before the engine ends.
        const struct Release
        {
            juce::WaitableEvent& event;
            ~Release() { event.signal(); }
        } releaseOnExit { release };
        engine.addListener (&toPanel);
        engine.setGeneratedSweeps (sweeps);
        engine.setConvolutionRequested (true);
        slot.store (&capture);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return entered.wait (0); }, 20000));

        // Everything the engine posted before the summary began has been handed to the panel
        // once a call posted now has run.
        const auto drained = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([drained] { *drained = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return drained->load(); }, 20000));
        EXPECT_TRUE (toPanel.results.empty()) << "a result was handed over before its summary was made";

        for (int i = 0; i < 3; ++i)
        {
            const auto image = plottest::renderOnBackground (panel);
            EXPECT_TRUE (summarising.load()) << "the repaint returned while the summary was still held";
            EXPECT_EQ (plottest::mismatchFraction (image, before, 0), 0.0) << "the previous data, unchanged";
        }

        release.signal();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! toPanel.results.empty(); }, 20000));
        engine.setConvolutionRequested (false);
        engine.removeListener (&toPanel);
    }

    const auto& result = toPanel.results.front();
    ASSERT_NE (result->summary, nullptr);
    ASSERT_TRUE (result->summary->describes (*result));
    EXPECT_EQ (panel.getCurrentResult(), result);
    EXPECT_TRUE (panel.isUpToDate()) << "the result had to wait for the panel's own summariser";
    const auto& frequency = panel.getFrequencyPlot();
    const auto& time = panel.getTimePlot();
    ASSERT_GT (frequency.getNumGraphLines(), 0u);
    EXPECT_EQ (frequency.getLineData (0)->yData(), result->summary->curves.magnitudesDb[1].data())
        << "the h1 line is a view into the summary";
    EXPECT_EQ (time.getLineData (0)->yData(), result->hFull.data()) << "the Live line is a view into hFull";
    EXPECT_EQ (&time.getLineData (0)->getSummary(), &result->summary->impulseSummary);

    // Drawn from the summary or from the samples: the same picture, but for the few pixels
    // where two points of a column lie within the summary's 1e-4 dB of each other.
    expectDrawnAsFromSamples (panel, { result.get() });
}

// A library curve comes from a file, without a summary: the panel's summariser makes it
// (and, on the dB scale, the dB line) off the message thread. While it does (held here on
// purpose), the panel repaints what it showed without waiting; the curve then appears,
// drawn as it is drawn from its samples.
TEST (PlotPanel, ARepaintNeverWaitsForALibraryCurveBeingSummarised)
{
    for (const auto scale : { TimePlot::Scale::linear, TimePlot::Scale::decibels })
    {
        SCOPED_TRACE (scale == TimePlot::Scale::linear ? "linear" : "dB");
        std::atomic<bool> summarising { false };
        juce::WaitableEvent entered, release { true };

        PlotPanel panel;
        panel.setSize (720, 640);
        panel.setTimeScale (scale);
        auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
        live->summary = ResultSummary::make (*live); // as the engine's worker delivers it
        panel.setResult (live);
        ASSERT_TRUE (plottest::settled (panel));
        const auto before = plottest::renderOnBackground (panel);
        const auto liveLines = panel.getFrequencyPlot().getNumGraphLines();

        panel.getSummariser().setWorkHookForTesting (
            [&]
            {
                summarising = true;
                entered.signal();
                release.wait (60000);
                summarising = false;
            });
        // A result of its own, as read from a file: nothing is prepared for it yet.
        const auto stored = std::make_shared<const DeconvolutionResult> (*plottest::gainResult());
        panel.setLibraryCurves ({ { "gain", stored, 0 } });
        ASSERT_TRUE (entered.wait (20000));
        EXPECT_FALSE (panel.isUpToDate());

        for (int i = 0; i < 3; ++i)
        {
            const auto image = plottest::renderOnBackground (panel);
            EXPECT_TRUE (summarising.load()) << "the repaint returned while the summary was still held";
            EXPECT_EQ (plottest::mismatchFraction (image, before, 0), 0.0) << "the previous picture, unchanged";
        }

        release.signal();
        ASSERT_TRUE (plottest::settled (panel));
        const auto& frequency = panel.getFrequencyPlot();
        ASSERT_EQ (frequency.getNumGraphLines(), liveLines + 6) << "the curve appears once its summary is made";
        EXPECT_EQ (frequency.getLegendLabels()[liveLines], "gain");
        const auto summary = panel.getSummariser().findSummary (stored);
        ASSERT_NE (summary, nullptr);
        EXPECT_EQ (frequency.getLineData (liveLines)->yData(), summary->curves.magnitudesDb[1].data())
            << "the h1 line is a view into the summary";
        ASSERT_EQ (panel.getTimePlot().getNumGraphLines(), 2u);
        if (scale == TimePlot::Scale::linear)
        {
            EXPECT_EQ (&panel.getTimePlot().getLineData (1)->getSummary(), &summary->impulseSummary);
        }

        // The same picture as from the samples, within what the existing test allows.
        expectDrawnAsFromSamples (panel, { stored.get() });
    }
}

// What the summariser makes for a library curve is made once, shared by the three plots and
// kept while the curve stays shown, whatever else changes; hidden, it goes.
TEST (PlotPanel, LibraryCurvesAreSummarisedOnceWhileShown)
{
    std::atomic<int> jobs { 0 };
    PlotPanel panel;
    panel.setSize (720, 640);
    panel.getSummariser().setWorkHookForTesting ([&] { ++jobs; });
    const auto stored = std::make_shared<const DeconvolutionResult> (*plottest::gainResult());
    const std::vector<VisibleCurve> shown { { "gain", stored, 0 } };

    panel.setLibraryCurves (shown);
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_EQ (jobs.load(), 1) << "one summary for the frequency, distortion and time plots";
    const auto summary = panel.getSummariser().findSummary (stored);
    ASSERT_NE (summary, nullptr);

    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->summary = ResultSummary::make (*live);
    panel.setResult (live);
    panel.setMaxOrder (3);
    panel.setUpperView (DistortionView);
    panel.setDistortionUnits (DistortionUnits::decibels);
    panel.setLibraryCurves (shown);
    EXPECT_TRUE (panel.isUpToDate()) << "nothing to wait for";
    EXPECT_EQ (jobs.load(), 1);
    EXPECT_EQ (panel.getSummariser().findSummary (stored), summary) << "the same summary, not made again";

    panel.setLibraryCurves ({});
    EXPECT_EQ (panel.getSummariser().findSummary (stored), nullptr) << "no longer shown, no longer kept";
    panel.setLibraryCurves (shown);
    ASSERT_TRUE (plottest::settled (panel));
    EXPECT_EQ (jobs.load(), 2);
}

// Curves listed before they were read: the file is read, validated and summarised on the
// summariser's worker while the plots keep their picture; a file that cannot be read is left
// out and reported, after the plots have the rest.
TEST (PlotPanel, LibraryCurvesAreReadOffTheMessageThread)
{
    testutils::TempFolder tmp;
    const auto gainFile = tmp.child ("gain.orvcurve");
    ASSERT_TRUE (plottest::gainResult()->saveToFile (gainFile).wasOk());
    const auto brokenFile = tmp.child ("broken.orvcurve");
    ASSERT_TRUE (brokenFile.replaceWithText ("not a curve"));

    std::atomic<bool> reading { false };
    juce::WaitableEvent entered, release { true };

    PlotPanel panel;
    panel.setSize (720, 640);
    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->summary = ResultSummary::make (*live);
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));
    const auto before = plottest::renderOnBackground (panel);
    const auto liveLines = panel.getFrequencyPlot().getNumGraphLines();

    std::vector<VisibleCurve> reported;
    size_t shownWhenReported = 0;
    panel.onLibraryCurveRead = [&] (const VisibleCurve& curve)
    {
        reported.push_back (curve);
        shownWhenReported = panel.getLibraryCurves().size();
    };
    panel.getSummariser().setWorkHookForTesting (
        [&]
        {
            reading = true;
            entered.signal();
            release.wait (60000);
            reading = false;
        });

    const FileVersion listedVersion { 42, gainFile.getSize() };
    panel.setLibraryCurves (
        { { "gain", nullptr, 0, gainFile, listedVersion }, { "broken", nullptr, 1, brokenFile, {} } });
    ASSERT_TRUE (entered.wait (20000));
    EXPECT_FALSE (panel.isUpToDate());
    EXPECT_TRUE (panel.getLibraryCurves().empty()) << "nothing handed over before it was read";
    for (int i = 0; i < 3; ++i)
    {
        const auto image = plottest::renderOnBackground (panel);
        EXPECT_TRUE (reading.load()) << "the repaint returned while the file was still held";
        EXPECT_EQ (plottest::mismatchFraction (image, before, 0), 0.0) << "the previous picture, unchanged";
    }
    EXPECT_TRUE (reported.empty());

    release.signal();
    ASSERT_TRUE (plottest::settled (panel));
    ASSERT_EQ (panel.getLibraryCurves().size(), 1u);
    const auto& shown = panel.getLibraryCurves()[0];
    EXPECT_EQ (shown.name, "gain");
    ASSERT_NE (shown.result, nullptr);
    ASSERT_NE (shown.result->summary, nullptr) << "summarised where it was read";
    EXPECT_TRUE (shown.result->summary->describes (*shown.result));
    EXPECT_EQ (shown.result->hFull, plottest::gainResult()->hFull);
    EXPECT_EQ (panel.getFrequencyPlot().getNumGraphLines(), liveLines + 6);
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[liveLines], "gain");

    ASSERT_EQ (reported.size(), 2u);
    EXPECT_EQ (shownWhenReported, 1u) << "reported once the plots have the curves";
    EXPECT_EQ (reported[0].file, gainFile);
    EXPECT_EQ (reported[0].version, listedVersion) << "in the version it was listed in";
    EXPECT_EQ (reported[0].result, shown.result);
    EXPECT_EQ (reported[1].file, brokenFile);
    EXPECT_EQ (reported[1].result, nullptr) << "could not be read";

    expectDrawnAsFromSamples (panel, { shown.result.get() });
}

// A list replaced while its curves are read: only the last list is shown, and a curve
// listed again in the same version is read once.
TEST (PlotPanel, OnlyTheLastListOfCurvesBeingReadIsShown)
{
    testutils::TempFolder tmp;
    const auto gainFile = tmp.child ("gain.orvcurve");
    const auto polyFile = tmp.child ("poly.orvcurve");
    ASSERT_TRUE (plottest::gainResult()->saveToFile (gainFile).wasOk());
    ASSERT_TRUE (plottest::polynomialResult()->saveToFile (polyFile).wasOk());

    std::atomic<int> jobs { 0 };
    juce::WaitableEvent entered, release { true };
    PlotPanel panel;
    panel.setSize (720, 640);
    int reports = 0;
    panel.onLibraryCurveRead = [&] (const VisibleCurve&) { ++reports; };
    panel.getSummariser().setWorkHookForTesting (
        [&]
        {
            if (++jobs == 1)
            {
                entered.signal();
                release.wait (60000);
            }
        });

    panel.setLibraryCurves ({ { "gain", nullptr, 0, gainFile, {} } });
    ASSERT_TRUE (entered.wait (20000));
    panel.setLibraryCurves ({ { "poly", nullptr, 1, polyFile, {} } });
    panel.setLibraryCurves ({ { "poly", nullptr, 1, polyFile, {} } });
    release.signal();
    ASSERT_TRUE (plottest::settled (panel));

    ASSERT_EQ (panel.getLibraryCurves().size(), 1u);
    EXPECT_EQ (panel.getLibraryCurves()[0].name, "poly");
    EXPECT_EQ (panel.getFrequencyPlot().getLegendLabels()[0], "poly");
    EXPECT_EQ (jobs.load(), 2) << "gain (already under way) and poly once";
    EXPECT_EQ (reports, 1);
}

TEST (PlotPanel, SmoothedDistortionViewKeepsTheUnsmoothedMarkers)
{
    const auto sweeps = SweepGenerator::generate (defaultParameters());
    const auto n = sweeps.sweep.getNumSamples();
    const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), n, plottest::polynomial(), 0, 1.0e-4, 0, 3);
    auto live = std::make_shared<DeconvolutionResult> (
        DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size()));
    live->autoScaleViews = 1;

    const auto makePanel = [&] (PlotPanel& panel, int smoothing)
    {
        panel.setSize (720, 640);
        panel.setShowThd (true);
        panel.setUpperView (DistortionView);
        panel.setSmoothing (smoothing);
        panel.setResult (live);
    };
    PlotPanel smoothed, plain;
    makePanel (smoothed, 3);
    makePanel (plain, 0);
    auto& plot = smoothed.getDistortionPlot();
    EXPECT_TRUE (plot.isPreparingCurves()) << "smoothing ran on the message thread";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! plot.isPreparingCurves(); }, 30000));
    ASSERT_TRUE (plottest::settled (plain));
    ASSERT_GT (plot.getNumGraphLines(), 0u);

    // The curves change, the markers at 1 kHz and the THD do not.
    EXPECT_NE (plot.getDrawnPoints (0), plain.getDistortionPlot().getDrawnPoints (0)) << "h2 was not smoothed";
    EXPECT_EQ (plot.getThdPercent(), plain.getDistortionPlot().getThdPercent());
    ASSERT_EQ (plot.getMarkers().size(), plain.getDistortionPlot().getMarkers().size());
    for (size_t i = 0; i < plot.getMarkers().size(); ++i)
    {
        EXPECT_EQ (plot.getMarkers()[i].text, plain.getDistortionPlot().getMarkers()[i].text);
        EXPECT_NEAR (plot.getMarkers()[i].axisValue, plain.getDistortionPlot().getMarkers()[i].axisValue, 1.0e-4);
    }
}

// A result with a summary is smoothed from the summary's magnitudes (within its 1e-4 dB of
// the spectra's) and keeps its exact levels at k x 1 kHz.
TEST (CurveSummariser, SmoothingFromTheSummaryMatchesTheSpectra)
{
    const auto& r = *plottest::noisyPolynomialResult();
    const auto summary = ResultSummary::make (r);
    for (const auto fraction : { 3, 6, 24 })
    {
        SCOPED_TRACE (fraction);
        const auto fromSpectra = CurveSummariser::prepareSmoothed (r, fraction);
        const auto fromSummary = CurveSummariser::prepareSmoothed (r, fraction, summary.get());
        EXPECT_EQ (fromSummary.levelsAt1kHz, fromSpectra.levelsAt1kHz);
        EXPECT_EQ (fromSummary.noiseFloor.magnitudesDb, fromSpectra.noiseFloor.magnitudesDb);
        for (size_t k = 1; k < 7; ++k)
        {
            SCOPED_TRACE (k);
            const auto& a = fromSummary.curves.magnitudesDb[k];
            const auto& b = fromSpectra.curves.magnitudesDb[k];
            ASSERT_EQ (a.size(), b.size());
            ASSERT_FALSE (a.empty());
            EXPECT_EQ (fromSummary.curves.frequencies[k], fromSpectra.curves.frequencies[k]);
            const auto error = testutils::largestError (a, b);
            EXPECT_EQ (error.compared(), a.size());
            EXPECT_LT (error.get(), 1.0e-3);
            EXPECT_EQ (fromSummary.magnitudeSummaries[k].size(), a.size()) << "a pyramid for every order";
        }
    }
}

namespace
{
/** The result plots' look, stroking every line as a path instead of laying it in columns. */
struct StrokingLookAndFeel : TrackingPlotLookAndFeel
{
    std::optional<cmp::LineStyle> getLineStyle (const cmp::GraphAttribute&) override { return std::nullopt; }
};

/** One line of a shown plot drawn alone, in the same view, on a transparent background. */
juce::Image lineAlone (cmp::Plot& shown, size_t line, TrackingPlotLookAndFeel& lnf)
{
    lnf.setColour (cmp::backgroundColourId, juce::Colours::transparentBlack);
    lnf.setColour (cmp::frameColourId, juce::Colours::transparentBlack);
    cmp::Plot plot (shown.getXScaling(), shown.getYScaling());
    plot.setLookAndFeel (&lnf);
    plot.setXLabel (shown.getXLabel());
    plot.setYLabel (shown.getYLabel());
    plot.setDownsamplingType (shown.getDownsamplingType());
    plot.setSize (shown.getWidth(), shown.getHeight());
    plot.xLim (shown.getXLim().min, shown.getXLim().max);
    plot.yLim (shown.getYLim().min, shown.getYLim().max);
    plot.plot ({ shown.getLineData (line) }, { shown.getGraphAttribute (line) });
    juce::Image image (juce::Image::ARGB, plot.getWidth(), plot.getHeight(), true);
    {
        juce::Graphics g (image);
        plot.paintEntireComponent (g, true);
    }
    plot.setLookAndFeel (nullptr);
    return image;
}
} // namespace

TEST (PlotPanel, LinesLaidInColumnsFollowTheStrokedLines)
{
    // Every line of the reference scene, drawn alone both ways: per pixel column, the rows
    // holding at least half the line's ink start and end within 2 pixels of the stroked
    // line's in all but a few columns (steep stretches of thin lines, where a column holds
    // about half a pixel's ink either way), and the ink differs little.
    PlotPanel panel;
    panel.setSize (720, 640);
    panel.setLibraryCurves ({ { "gain", plottest::gainResult(), 0 } });
    auto live = std::make_shared<DeconvolutionResult> (*plottest::polynomialResult());
    live->autoScaleViews = 1;
    panel.setResult (live);
    ASSERT_TRUE (plottest::settled (panel));

    for (auto* shown :
         { static_cast<cmp::Plot*> (&panel.getFrequencyPlot()), static_cast<cmp::Plot*> (&panel.getTimePlot()) })
        for (size_t line = 0; line < shown->getNumGraphLines(); ++line)
        {
            SCOPED_TRACE (shown->getYLabel() + ", line " + juce::String ((int) line));
            TrackingPlotLookAndFeel laid;
            StrokingLookAndFeel stroked;
            const auto a = lineAlone (*shown, line, laid), b = lineAlone (*shown, line, stroked);
            const auto graph = shown->getGraphBounds().reduced (1);
            const auto opacity = shown->getGraphAttribute (line).opacity.value_or (1.0f);

            int columns = 0, far = 0, worst = 0, columnsA = 0, columnsB = 0;
            double inkA = 0.0, inkB = 0.0;
            for (int x = graph.getX(); x < graph.getRight(); ++x)
            {
                int firstA = -1, lastA = -1, firstB = -1, lastB = -1;
                for (int y = graph.getY(); y < graph.getBottom(); ++y)
                {
                    const auto alphaA = (float) a.getPixelAt (x, y).getAlpha() / 255.0f;
                    const auto alphaB = (float) b.getPixelAt (x, y).getAlpha() / 255.0f;
                    inkA += alphaA;
                    inkB += alphaB;
                    if (alphaA >= 0.5f * opacity)
                    {
                        firstA = firstA < 0 ? y : firstA;
                        lastA = y;
                    }
                    if (alphaB >= 0.5f * opacity)
                    {
                        firstB = firstB < 0 ? y : firstB;
                        lastB = y;
                    }
                }
                columnsA += firstA >= 0 ? 1 : 0;
                columnsB += firstB >= 0 ? 1 : 0;
                // Columns where a dash ends may hold half a pixel of ink in one picture only.
                if (firstA < 0 || firstB < 0)
                    continue;
                ++columns;
                const auto difference = std::max (std::abs (firstA - firstB), std::abs (lastA - lastB));
                worst = std::max (worst, difference);
                far += difference > 2 ? 1 : 0;
            }
            std::cout << "[ extent ] " << shown->getYLabel() << " line " << line << ": " << columns << " columns, "
                      << far << " beyond 2 px, worst " << worst << " px, ink " << inkA / std::max (1.0, inkB)
                      << " and inked columns " << (double) columnsA / std::max (1, columnsB)
                      << " of the stroked line's\n";
            EXPECT_GT (columns, 100);
            EXPECT_LE (far, columns / 40);
            EXPECT_NEAR (inkA / inkB, 1.0, 0.1);
            EXPECT_NEAR ((double) columnsA / columnsB, 1.0, 0.08);
        }
}
