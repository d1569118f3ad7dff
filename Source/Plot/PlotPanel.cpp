/*
 * Lays out two rounded cards. The upper card stacks a frequency plot, a distortion plot and a
 * level series view, with only one visible at a time, and the lower card holds the time plot. The
 * panel keeps the shared settings (order, smoothing, units, scale, legend) in its own fields, so
 * each plot starts from them whenever its create method rebuilds it. Data arrives through
 * setResult and through library curves; curves are read by the summariser and shown only once
 * every requested curve has finished. refreshPlots pushes the result and curves to the plots, but
 * the distortion plot is refreshed only while visible and is otherwise marked stale.
 */
#include "PlotPanel.h"
#include "Palette.h"

#include <algorithm>
#include <utility>

namespace
{
/** Takes a plot about to be replaced off its card, as child and as mouse listener. */
void detachPlot (PlotCard& card, juce::Component* plot)
{
    if (plot == nullptr)
        return;
    // The old plot is destroyed right after this by the unique_ptr reset in the create methods, so
    // it must stop listening to the card first.
    card.removeMouseListener (plot);
    card.removeChildComponent (plot);
}

// Holds the settings shared by all three plots. Each create method then adds its own limits.
void setUpAxes (cmp::Plot& plot, const juce::String& xLabel, const juce::String& yLabel,
                cmp::DownsamplingType downsampling)
{
    plot.setXLabel (xLabel);
    plot.setYLabel (yLabel);
    plot.setGridType (cmp::GridType::grid);
    plot.setDownsamplingType (downsampling);
}
} // namespace

PlotCard::PlotCard()
{
    addAndMakeVisible (title);
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colour (Palette::secondaryText));
    title.setFont (juce::Font (16.0f, juce::Font::bold).withExtraKerningFactor (0.05f));
}

// Leaves 28 pixels on top for a title, or 8 without one, clamped to the card height, and takes 16
// pixels off the width. For example, a 300 by 200 card with a title gives {0, 28, 284, 172}, and a
// card 10 pixels high gives top 10 and height 0.
juce::Rectangle<int> PlotCard::plotBoundsFor (int width, int height, bool hasTitle)
{
    const auto top = std::min (std::max (height, 0), hasTitle ? 28 : 8);
    return { 0, top, std::max (0, width - 16), std::max (0, height - top) };
}

void PlotCard::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    g.setColour (juce::Colour (Palette::field));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (juce::Colour (Palette::outline));
    // The outline is inset by half a pixel so the one-pixel line lands on whole pixels. Sizes are
    // clamped at zero for cards smaller than one pixel.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f),
                            std::max (0.0f, r.getHeight() - 1.0f), 10.0f, 1.0f);
}

void PlotCard::resized()
{
    // The title is 20 pixels high but shrinks with the card, reaching zero below 28 pixels.
    title.setBounds (0, 14, getWidth(), std::max (0, std::min (20, getHeight() - 28)));
    const auto plotBounds = plotBoundsFor (getWidth(), getHeight(), title.getText().isNotEmpty());
    // Every child except the title gets the same bounds, including the level series view.
    // Visibility decides which one shows.
    for (auto* child : getChildren())
        if (child != &title)
            child->setBounds (plotBounds);
}

//==============================================================================
PlotPanel::PlotPanel()
{
    frequencyCard.title.setText ("Frecuency Responses", juce::dontSendNotification);
    timeCard.title.setText ("Impulse Response", juce::dontSendNotification);
    frequencyCard.resized();
    timeCard.resized();
    addAndMakeVisible (frequencyCard);
    addAndMakeVisible (timeCard);
    // Each create method reads showThd, smoothing, legendVisible and the view fields, so the plots
    // pick up the current settings.
    createFrequencyPlot();
    createDistortionPlot();
    createTimePlot();
    // addChildComponent leaves the view hidden. setUpperView is what shows it.
    frequencyCard.addChildComponent (levelSeriesView);
    // Right clicks anywhere on a card, its plots included, open its menu.
    frequencyCard.addMouseListener (this, true);
    timeCard.addMouseListener (this, true);
    // Registers with the summariser; the destructor removes this listener as its first step.
    summariser->addListener (this);
}

PlotPanel::~PlotPanel()
{
    // Stops summariser notifications before anything is torn down. The plots are then removed from
    // the cards' listener lists before being destroyed.
    summariser->removeListener (this);
    frequencyCard.removeMouseListener (this);
    timeCard.removeMouseListener (this);
    if (frequencyPlot != nullptr)
        frequencyCard.removeMouseListener (frequencyPlot.get());
    if (distortionPlot != nullptr)
        frequencyCard.removeMouseListener (distortionPlot.get());
    if (timePlot != nullptr)
        timeCard.removeMouseListener (timePlot.get());
    visibleCurves.clear();
    currentResult.reset();
    timePlot.reset();
    distortionPlot.reset();
    frequencyPlot.reset();
}

// Replaces any earlier frequency plot. It reapplies every panel setting to the new one, so a
// rebuild loses only its data. The plot is visible only while the upper view is levels.
void PlotPanel::createFrequencyPlot()
{
    detachPlot (frequencyCard, frequencyPlot.get());
    frequencyPlot = std::make_unique<FrequencyPlot> (summariser);
    setUpAxes (*frequencyPlot, "Frequency (Hz)", "Magnitude (dB)", cmp::DownsamplingType::xDownsampling);
    frequencyPlot->xLim (20.0f, 20000.0f);
    frequencyPlot->yLim (-120.0f, 20.0f);
    frequencyPlot->setShowThd (showThd);
    frequencyPlot->setSmoothing (smoothing);
    frequencyPlot->setLegendVisible (legendVisible);
    frequencyCard.addChildComponent (*frequencyPlot);
    frequencyPlot->setVisible (upperView == LevelsView);
}

// The units are fixed when the plot is built, so a change of units rebuilds it. The Y label and
// the full Y range both follow the units.
void PlotPanel::createDistortionPlot()
{
    detachPlot (frequencyCard, distortionPlot.get());
    distortionPlot = std::make_unique<DistortionPlot> (distortionUnits, summariser);
    setUpAxes (*distortionPlot, "Fundamental frequency (Hz)",
               distortionUnits == DistortionUnits::percent ? "Relative to fundamental (%)"
                                                           : "Relative to fundamental (dB)",
               cmp::DownsamplingType::xDownsampling);
    distortionPlot->xLim (20.0f, 10000.0f);
    const auto y = DistortionPlot::fullRange (distortionUnits);
    distortionPlot->yLim (y.min, y.max);
    distortionPlot->setShowThd (showThd);
    distortionPlot->setSmoothing (smoothing);
    distortionPlot->setLegendVisible (legendVisible);
    frequencyCard.addChildComponent (*distortionPlot);
    distortionPlot->setVisible (upperView == DistortionView);
}

// The X range is at least one millisecond, even before any length is known. The Y range is
// decibelFloor to 0 in decibels, or -1 to 1 otherwise. Unlike the upper plots, this plot is always
// made visible.
void PlotPanel::createTimePlot()
{
    detachPlot (timeCard, timePlot.get());
    timePlot = std::make_unique<TimePlot> (summariser);
    const auto decibels = timeScale == TimePlot::Scale::decibels;
    setUpAxes (*timePlot, "Time (ms)", decibels ? "Amplitude (dB)" : "Amplitude",
               cmp::DownsamplingType::xyDownsampling);
    timePlot->setScale (timeScale);
    timePlot->xLim (0.0f, std::max (1.0f, timeAxisMs));
    if (decibels)
        timePlot->yLim (TimePlot::decibelFloor, 0.0f);
    else
        timePlot->yLim (-1.0f, 1.0f);
    timePlot->setLegendVisible (legendVisible);
    timeCard.addAndMakeVisible (*timePlot);
}

// autoScale is passed to the plots. A value of 1 asks them to fit their axes, and it is the only
// value markDistortionPlotStale keeps for later.
void PlotPanel::refreshPlots (int autoScale)
{
    // With nothing to draw, the plots keep whatever they showed.
    if (currentResult == nullptr && visibleCurves.empty())
        return;
    // The first plotting of library curves alone fits the axes to them.
    if (currentResult == nullptr && ! populated)
        autoScale = 1;
    // Once populated is set, setTimeScale, setTimeAxisLength and setDistortionUnits act on
    // existing data rather than on a fresh plot.
    populated = true;
    frequencyPlot->setData (currentResult, visibleCurves, maxOrder, autoScale);
    // The distortion plot is only marked stale here; it receives data now only if it is the
    // visible view.
    markDistortionPlotStale (autoScale);
    timePlot->setData (currentResult, visibleCurves, maxOrder, autoScale);
    resized();
}

// An auto-scale request is kept until the next refresh, so fitting is not lost while the plot is
// hidden. For example, data with autoScale 1 while levels show, followed by a switch to
// distortion, fits the axes at that switch. A later request of 0 does not clear it.
void PlotPanel::markDistortionPlotStale (int autoScale)
{
    distortionPlotStale = true;
    if (autoScale == 1)
        distortionPlotAutoScale = 1;
    if (upperView == DistortionView)
        refreshDistortionPlot();
}

void PlotPanel::refreshDistortionPlot()
{
    if (! distortionPlotStale)
        return;
    distortionPlotStale = false;
    // std::exchange hands over the pending auto-scale and resets it to 0, so it applies only once.
    distortionPlot->setData (currentResult, visibleCurves, maxOrder, std::exchange (distortionPlotAutoScale, 0));
}

void PlotPanel::setResult (std::shared_ptr<const DeconvolutionResult> result)
{
    // A result without a positive sample rate, NaN included, is ignored, and the previous result
    // stays.
    if (result == nullptr || ! (result->sampleRateHz > 0.0))
        return;
    currentResult = std::move (result);
    // The result itself decides whether the views fit their axes.
    refreshPlots (currentResult->autoScaleViews);
}

void PlotPanel::setLibraryCurves (std::vector<VisibleCurve> curves)
{
    // Replaces any pending list. keepReadsOf names the reads the summariser should hold, and the
    // list is then checked at once in case every curve is already read.
    requestedCurves = std::move (curves);
    readingCurves = true;
    summariser->keepReadsOf (requestedCurves);
    showRequestedCurvesIfRead();
}

void PlotPanel::curvesPrepared()
{
    // Each curve read arrives on its own: the list is looked at once the last has arrived.
    if (readingCurves && ! summariser->isReading())
        showRequestedCurvesIfRead();
}

void PlotPanel::showRequestedCurvesIfRead()
{
    // Every curve is asked for, so that all the missing ones are queued at once.
    std::vector<VisibleCurve> shown, read;
    bool allRead = true;
    for (const auto& curve : requestedCurves)
    {
        // Curves that need no reading are shown as given.
        if (! curve.needsReading())
        {
            shown.push_back (curve);
            continue;
        }
        const auto outcome = summariser->read (curve);
        if (! outcome.done)
        {
            allRead = false;
            continue;
        }
        // A finished read without a result is an unreadable curve. It is not shown, but it is
        // still passed to onLibraryCurveRead.
        auto completed = curve;
        completed.result = outcome.result;
        if (completed.result != nullptr)
            shown.push_back (completed);
        read.push_back (std::move (completed));
    }
    if (! allRead)
        return; // the plots keep what they show

    // The pending state is cleared before showLibraryCurves and the callbacks, so a list handed
    // over from a callback starts from a clean state.
    readingCurves = false;
    requestedCurves.clear();
    summariser->keepReadsOf ({});
    showLibraryCurves (std::move (shown));

    // Last: a listener may hand over another list. The curves read come first, so that a
    // list handed over after hearing of an unreadable one finds them read.
    std::stable_partition (read.begin(), read.end(), [] (const VisibleCurve& c) { return c.result != nullptr; });
    if (onLibraryCurveRead)
        for (const auto& curve : read)
            onLibraryCurveRead (curve);
}

// With a result or curves to show, the plots refresh without rescaling. With neither, the
// summariser drops its prepared data.
void PlotPanel::showLibraryCurves (std::vector<VisibleCurve> curves)
{
    const auto oldCount = visibleCurves.size();
    const auto newCount = curves.size();
    visibleCurves = std::move (curves);

    if (currentResult != nullptr || ! visibleCurves.empty())
    {
        refreshPlots (0);
        return;
    }
    summariser->keepOnly ({}); // nothing is shown: what was prepared goes
    // newCount is zero in this branch, so the plots are rebuilt whenever any curve was shown
    // before or the plots held data. populated then starts false, so the next curves fit the axes.
    if (newCount < oldCount || populated)
    {
        populated = false;
        distortionPlotStale = false;
        distortionPlotAutoScale = 0;
        createFrequencyPlot();
        createDistortionPlot();
        createTimePlot();
        resized();
    }
}

bool PlotPanel::isUpToDate() const
{
    // Returns false while library reads are pending or any plot is still preparing curves.
    return ! readingCurves && ! frequencyPlot->isPreparingCurves() && ! distortionPlot->isPreparingCurves()
           && ! timePlot->isPreparingCurves();
}

void PlotPanel::setMaxOrder (int order)
{
    // Example: 9 becomes 6 and 0 becomes 1. An unchanged order skips the refresh.
    order = juce::jlimit (1, 6, order);
    if (order == maxOrder)
        return;
    maxOrder = order;
    refreshPlots (0);
}

void PlotPanel::setShowThd (bool shouldShow)
{
    // Stored so that rebuilt plots keep it. No refresh runs here.
    showThd = shouldShow;
    frequencyPlot->setShowThd (shouldShow);
    distortionPlot->setShowThd (shouldShow);
}

void PlotPanel::setUpperView (int view)
{
    // Unknown ids fall back to levels, and the level series view is refused while no series is
    // set.
    view = view == DistortionView                             ? DistortionView
           : view == LevelSeriesUpperView && levelSeriesShown ? LevelSeriesUpperView
                                                              : LevelsView;
    if (view == upperView)
        return;
    upperView = view;
    // A stale distortion plot gets its data before it becomes visible.
    if (view == DistortionView)
        refreshDistortionPlot();
    frequencyCard.title.setText (view == DistortionView         ? "Harmonic Distortion"
                                 : view == LevelSeriesUpperView ? "Level Series"
                                                                : "Frecuency Responses",
                                 juce::dontSendNotification);
    frequencyPlot->setVisible (view == LevelsView);
    distortionPlot->setVisible (view == DistortionView);
    levelSeriesView.setVisible (view == LevelSeriesUpperView);
    frequencyCard.resized();
    frequencyCard.repaint();
}

void PlotPanel::setLevelSeries (std::optional<LevelSeries> series)
{
    // With no series, a visible level series view falls back to levels.
    levelSeriesShown = series.has_value();
    if (series)
        levelSeriesView.setSeries (std::move (*series));
    else if (upperView == LevelSeriesUpperView)
        setUpperView (LevelsView);
}

void PlotPanel::setDistortionUnits (DistortionUnits units)
{
    if (units == distortionUnits)
        return;
    // If the plots hold data, the rebuilt plot is marked stale with auto-scale 1, because its Y
    // range now matches the new units. It is refreshed at once only if it is visible.
    distortionUnits = units;
    createDistortionPlot();
    if (populated)
        markDistortionPlotStale (1);
    frequencyCard.resized();
}

juce::PopupMenu PlotPanel::createUpperCardMenu() const
{
    juce::PopupMenu menu;
    const auto distortion = upperView == DistortionView;
    // Ids 1 to 4 are mapped back to views by applyUpperCardMenuChoice. Distortion appears twice,
    // and the entry for the current units is ticked. Item 4 exists only while a level series is
    // set.
    menu.addItem (1, "Levels (dB)", true, upperView == LevelsView);
    menu.addItem (2, "Distortion (%)", true, distortion && distortionUnits == DistortionUnits::percent);
    menu.addItem (3, "Distortion (dB)", true, distortion && distortionUnits == DistortionUnits::decibels);
    if (levelSeriesShown)
        menu.addItem (4, "Level series", true, upperView == LevelSeriesUpperView);
    menu.addSeparator();
    menu.addItem (legendMenuItemId, legendVisible ? "Hide legend" : "Show legend");
    return menu;
}

juce::PopupMenu PlotPanel::createLowerCardMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (legendMenuItemId, legendVisible ? "Hide legend" : "Show legend");
    return menu;
}

void PlotPanel::applyLowerCardMenuChoice (int itemId)
{
    // Ids other than the legend item do nothing, including 0 from a dismissed menu.
    if (itemId != legendMenuItemId)
        return;
    setLegendVisible (! legendVisible);
    if (onLegendVisibilityChanged)
        onLegendVisibilityChanged();
}

void PlotPanel::setLegendVisible (bool shouldBeVisible)
{
    // Stored so that rebuilt plots get it as well.
    legendVisible = shouldBeVisible;
    for (auto* plot : { static_cast<cmp::Plot*> (frequencyPlot.get()), static_cast<cmp::Plot*> (distortionPlot.get()),
                        static_cast<cmp::Plot*> (timePlot.get()) })
        if (plot != nullptr)
            plot->setLegendVisible (shouldBeVisible);
}

void PlotPanel::applyUpperCardMenuChoice (int itemId)
{
    if (itemId == legendMenuItemId)
    {
        applyLowerCardMenuChoice (itemId);
        return;
    }
    if (itemId < 1 || itemId > 4)
        return;
    const auto oldView = upperView;
    const auto oldUnits = distortionUnits;
    // Units are set before the view, so choosing distortion in the other units rebuilds that plot
    // before it is shown.
    if (itemId == 2 || itemId == 3)
        setDistortionUnits (itemId == 2 ? DistortionUnits::percent : DistortionUnits::decibels);
    setUpperView (itemId == 1 ? LevelsView : itemId == 4 ? LevelSeriesUpperView : DistortionView);
    // The callback fires only on a real change. For example, item 4 without a series resolves to
    // levels and fires only if levels were not already shown.
    if ((oldView != upperView || oldUnits != distortionUnits) && onUpperViewChanged)
        onUpperViewChanged();
}

void PlotPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        return;
    // The constructor listens to both cards including their children, so a click on a plot counts
    // for the card that contains it.
    const auto on = [&] (PlotCard& card) { return e.eventComponent == &card || card.isParentOf (e.eventComponent); };
    const auto upper = on (frequencyCard);
    if (! upper && ! on (timeCard))
        return;
    (upper ? createUpperCardMenu() : createLowerCardMenu())
        .showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (upper ? &frequencyCard : &timeCard).withMousePosition(),
            [panel = juce::Component::SafePointer<PlotPanel> (this), upper] (int itemId)
            {
                // The SafePointer turns the asynchronous callback into a no-op if the panel was
                // deleted while the menu was open.
                if (panel == nullptr)
                    return;
                if (upper)
                    panel->applyUpperCardMenuChoice (itemId);
                else
                    panel->applyLowerCardMenuChoice (itemId);
            });
}

void PlotPanel::setSmoothing (int fraction)
{
    // Negative fractions become 0. Only the two upper plots get smoothing, and then all three are
    // refreshed.
    fraction = std::max (0, fraction);
    if (fraction == smoothing)
        return;
    smoothing = fraction;
    frequencyPlot->setSmoothing (fraction);
    distortionPlot->setSmoothing (fraction);
    refreshPlots (0);
}

void PlotPanel::setViewMode (int mode)
{
    if (mode == viewMode)
        return;
    viewMode = mode;
    // The single modes hide the other card, and any other mode shows both.
    frequencyCard.setVisible (mode != TimeOnly);
    timeCard.setVisible (mode != FrequencyOnly);
    resized();
}

void PlotPanel::setTimeScale (TimePlot::Scale scale)
{
    if (scale == timeScale)
        return;
    timeScale = scale;
    // Before any data, the time plot is simply rebuilt with the new scale's axes. Once populated,
    // it keeps its data and is set again with auto-scale 1.
    if (! populated)
    {
        createTimePlot();
        resized();
        return;
    }
    // The other scale's y range means nothing on this one.
    timePlot->setScale (scale);
    timePlot->setData (currentResult, visibleCurves, maxOrder, 1);
}

void PlotPanel::setTimeAxisLength (int numSamples, double sampleRate)
{
    auto length = 1.0f;
    // The length runs from the first sample to the last in milliseconds, at least 1. For example,
    // 48001 samples at 48000 Hz give 1000 ms.
    if (numSamples >= 1 && sampleRate > 0.0)
        length = std::max (1.0f, (float) (numSamples - 1) * 1000.0f / (float) sampleRate);
    timeAxisMs = length;
    // Once populated, only the stored length changes, for the next rebuild, and the current X
    // range is left alone.
    if (populated)
        return;
    if (timePlot != nullptr)
        timePlot->xLim (0.0f, length);
}

void PlotPanel::resized()
{
    ++layoutCount;
    // Leaves a 12-pixel border all round, with sizes clamped at zero.
    const auto content = getLocalBounds()
                             .reduced (12)
                             .withWidth (std::max (0, getWidth() - 24))
                             .withHeight (std::max (0, getHeight() - 24));

    if (viewMode == FrequencyOnly)
        frequencyCard.setBounds (content);
    else if (viewMode == TimeOnly)
        timeCard.setBounds (content);
    else
    {
        const auto h = content.getHeight();
        // With both cards shown, the upper card takes 65% of the inner height. For example, a
        // height of 424 gives content 400, upper 260, gap 12 and lower 128.
        const auto fh = getHeight() > 24 ? std::min (h, (getHeight() - 24) * 65 / 100) : 0;
        const auto gap = std::min (12, h - fh);
        frequencyCard.setBounds (12, 12, content.getWidth(), fh);
        timeCard.setBounds (12, 12 + fh + gap, content.getWidth(), h - fh - gap);
    }

    // Cards that kept their size do not lay out again by themselves.
    frequencyCard.resized();
    timeCard.resized();
}
