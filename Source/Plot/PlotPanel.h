#pragma once

#include "CurveSummariser.h"
#include "DeconvolutionResult.h"
#include "DistortionPlot.h"
#include "FrequencyPlot.h"
#include "LevelSeriesView.h"
#include "TimePlot.h"
#include "VisibleCurve.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

/** A rounded, framed card carrying one plot under a title strip. */
class PlotCard final : public juce::Component
{
public:
    PlotCard();

    /** Bounds of the plot inside a card of the given size, below the title when there is one. */
    [[nodiscard]] static juce::Rectangle<int> plotBoundsFor (int width, int height, bool hasTitle);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Label title;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotCard)
};

/** Which cards the panel shows. */
enum PlotViewMode
{
    Both = 0,
    FrequencyOnly = 1,
    TimeOnly = 2
};

/** What the upper card shows. */
enum UpperCardView
{
    LevelsView = 0, // "Frecuency Responses": each order's level
    DistortionView = 1, // "Harmonic Distortion": each order and the THD relative to the fundamental
    LevelSeriesUpperView = 2 // "Level Series": the level series of the selected library folder
};

/** The two result cards: "Frecuency Responses" with the frequency plot (or "Harmonic
    Distortion" with the distortion plot) above "Impulse Response" with the time plot.
    Keeps the measurement, the library curves, the order limit, the THD switch, the view
    mode and the upper card's view, hands them to the plots, and re-creates the plots
    (empty, default ranges) when everything shown has gone. The upper card's context menu
    picks its view and units; both cards' menus show or hide the legends. The plots share one
    CurveSummariser, which reads library curves and prepares what depends on the number of
    points off the message thread: a plot keeps what it shows until that has arrived. Message
    thread only.
*/
class PlotPanel final : public juce::Component, private CurveSummariser::Listener
{
public:
    PlotPanel();
    ~PlotPanel() override;

    /** Takes a result with a positive sample rate and refreshes both plots (refitting when
        its autoScaleViews is 1); null or rate-less results are ignored.
    */
    void setResult (std::shared_ptr<const DeconvolutionResult> result);
    /** Shows these library curves in place of the last ones. Curves that come as a file
        without a result are read on the summariser's worker; the plots keep what they show
        until every one of them has been read, then show those that could be read.
    */
    void setLibraryCurves (std::vector<VisibleCurve> curves);
    /** Hears about each curve read here once the plots have it, with its result, or with a
        null result when its file could not be read. It may call setLibraryCurves.
    */
    std::function<void (const VisibleCurve& curve)> onLibraryCurveRead;
    /** Clamped to 1..6; a change refreshes both plots without refitting. */
    void setMaxOrder (int order);
    void setShowThd (bool shouldShow);
    /** 1/fraction-octave smoothing of the frequency plot's curves, 0 for none; a change
        refreshes the plots without refitting.
    */
    void setSmoothing (int fraction);
    void setViewMode (int mode);
    /** The time card's y scale; a change refits the time plot to what it shows. */
    void setTimeScale (TimePlot::Scale scale);
    /** Switches the upper card between the levels, the distortion and, while there is a
        level series (setLevelSeries), the level series view. The distortion view is brought
        up to date when it is shown: while hidden it works out nothing.
    */
    void setUpperView (int view);
    /** The series the "Level series" view shows, or none: the view is then not offered, and
        the card leaves it for the levels view.
    */
    void setLevelSeries (std::optional<LevelSeries> series);
    [[nodiscard]] bool hasLevelSeries() const { return levelSeriesShown; }
    [[nodiscard]] LevelSeriesView& getLevelSeriesView() { return levelSeriesView; }
    /** Percent or dB in the distortion view; a change makes a new distortion plot. */
    void setDistortionUnits (DistortionUnits units);
    /** The upper card's context menu: "Levels (dB)", "Distortion (%)", "Distortion (dB)",
        "Level series" (only while there is one), the current one ticked, then the legend item;
        its item ids go to
        applyUpperCardMenuChoice.
    */
    [[nodiscard]] juce::PopupMenu createUpperCardMenu() const;
    void applyUpperCardMenuChoice (int itemId);
    /** Called when the context menu changed the view or the units. */
    std::function<void()> onUpperViewChanged;

    /** The lower card's context menu: legendMenuItemId alone. Both menus end with it,
        "Hide legend" while the legends show, else "Show legend"; its id toggles them.
    */
    [[nodiscard]] juce::PopupMenu createLowerCardMenu() const;
    void applyLowerCardMenuChoice (int itemId);
    static constexpr int legendMenuItemId = 5;
    /** Shows or hides the legends of every plot, those made later included. */
    void setLegendVisible (bool shouldBeVisible);
    [[nodiscard]] bool isLegendVisible() const { return legendVisible; }
    /** Called when a context menu showed or hid the legends. */
    std::function<void()> onLegendVisibilityChanged;

    /** The time axis of an empty plot: (n − 1) × 1000 / rate ms, at least 1 ms. Recorded
        only once the plots show data (it applies when they are next re-created).
    */
    void setTimeAxisLength (int numSamples, double sampleRate);

    [[nodiscard]] int getMaxOrder() const { return maxOrder; }
    [[nodiscard]] bool isShowingThd() const { return showThd; }
    [[nodiscard]] int getSmoothing() const { return smoothing; }
    [[nodiscard]] int getViewMode() const { return viewMode; }
    [[nodiscard]] TimePlot::Scale getTimeScale() const { return timeScale; }
    [[nodiscard]] int getUpperView() const { return upperView; }
    [[nodiscard]] DistortionUnits getDistortionUnits() const { return distortionUnits; }
    [[nodiscard]] DistortionPlot& getDistortionPlot() { return *distortionPlot; }
    [[nodiscard]] float getTimeAxisMs() const { return timeAxisMs; }
    [[nodiscard]] bool isPopulated() const { return populated; }
    [[nodiscard]] const std::shared_ptr<const DeconvolutionResult>& getCurrentResult() const { return currentResult; }
    [[nodiscard]] const std::vector<VisibleCurve>& getLibraryCurves() const { return visibleCurves; }
    [[nodiscard]] FrequencyPlot& getFrequencyPlot() { return *frequencyPlot; }
    [[nodiscard]] TimePlot& getTimePlot() { return *timePlot; }
    [[nodiscard]] PlotCard& getFrequencyCard() { return frequencyCard; }
    [[nodiscard]] PlotCard& getTimeCard() { return timeCard; }
    /** True when every plot shows what it was last given: nothing waits for the summariser,
        no library curve waits to be read.
    */
    [[nodiscard]] bool isUpToDate() const;
    [[nodiscard]] CurveSummariser& getSummariser() { return *summariser; }
    /** How many times the layout ran (tests tell a skipped layout by it). */
    [[nodiscard]] int getLayoutCount() const { return layoutCount; }

    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;

private:
    void createFrequencyPlot();
    void createDistortionPlot();
    void createTimePlot();
    void refreshPlots (int autoScale);
    /** The distortion plot's data changed (refitted when autoScale is 1): refreshed now if
        shown, else when it is.
    */
    void markDistortionPlotStale (int autoScale);
    /** Hands the distortion plot what it missed while hidden. */
    void refreshDistortionPlot();
    /** Hands the requested library curves to the plots once all of them have been read. */
    void showRequestedCurvesIfRead();
    void showLibraryCurves (std::vector<VisibleCurve> curves);
    void curvesPrepared() override;

    PlotCard frequencyCard;
    PlotCard timeCard;
    LevelSeriesView levelSeriesView;
    bool levelSeriesShown = false;
    std::shared_ptr<CurveSummariser> summariser = std::make_shared<CurveSummariser>();
    std::unique_ptr<FrequencyPlot> frequencyPlot;
    std::unique_ptr<DistortionPlot> distortionPlot;
    // The distortion plot's tables cost a pass over every shown curve, so a hidden plot is
    // left as it is and refreshed when shown, refitted if a refresh it missed asked for it.
    bool distortionPlotStale = false;
    int distortionPlotAutoScale = 0;
    std::unique_ptr<TimePlot> timePlot;
    float timeAxisMs = 1.0f;
    bool populated = false;
    int maxOrder = 6;
    std::shared_ptr<const DeconvolutionResult> currentResult;
    std::vector<VisibleCurve> visibleCurves;
    std::vector<VisibleCurve> requestedCurves; // waiting for some of them to be read
    bool readingCurves = false;
    bool showThd = false;
    int smoothing = 0;
    int viewMode = Both;
    TimePlot::Scale timeScale = TimePlot::Scale::linear;
    int upperView = LevelsView;
    DistortionUnits distortionUnits = DistortionUnits::percent;
    bool legendVisible = true;
    int layoutCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlotPanel)
};
