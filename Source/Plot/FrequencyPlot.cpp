/*
 * Draws the magnitude of each harmonic order over frequency for the live measurement and for the
 * visible library curves, taking every line from a shared CurveSummariser. setData packs its
 * arguments into a PlotRequest for show. show either leaves the request held in pending until the
 * summariser is ready, or builds lines, attributes, labels and legend styles, plots them, refits
 * the axes on request and recomputes the markers, THD and noise floor. Unsmoothed lines come from
 * spectrumCache, which syncSpectrumCache rebuilds on each unsmoothed show so that lines persist
 * while their result stays shown; smoothed lines are built anew each time. paintOverChildren draws
 * the noise floor, markers and THD box from the state show left behind.
 */
#include "FrequencyPlot.h"
#include "Palette.h"

#include "CurveStyles.h"
#include "DistortionPlot.h"
#include "ResultSummary.h"

#include <cmath>

// Orders 1 to 5 each get a fixed colour; every other value, including 6 (the residual), 0 and
// negatives, falls to the default.
juce::Colour orderColour (int order)
{
    switch (order)
    {
        case 1:
            return juce::Colour (0xff63b3ed);
        case 2:
            return juce::Colour (0xfff08a6c);
        case 3:
            return juce::Colour (0xffe9c46a);
        case 4:
            return juce::Colour (0xff7ccf9a);
        case 5:
            return juce::Colour (0xffb59cff);
        default:
            return juce::Colour (0xffa7b4c7);
    }
}

namespace
{
// Library curves share this one legend swatch colour and are told apart in the legend by their
// dash pattern.
const juce::Colour libraryLegendColour (Palette::primaryText);
} // namespace

// With no summariser passed in, a private one is made, so summariser is never null after
// construction.
FrequencyPlot::FrequencyPlot (std::shared_ptr<CurveSummariser> shared)
    : ZoomablePlot (cmp::Scaling::logarithmic, cmp::Scaling::linear, lookAndFeel)
    , summariser (shared != nullptr ? std::move (shared) : std::make_shared<CurveSummariser>())
{
    setLookAndFeel (&lookAndFeel);
    // Registering makes the summariser call curvesPrepared, which retries a held request.
    summariser->addListener (this);
}

FrequencyPlot::~FrequencyPlot()
{
    // Unregistering first keeps a shared summariser, which can outlive this plot, from calling
    // back into a destroyed listener.
    summariser->removeListener (this);
    // The look-and-feel is a member of this object, so it is detached before it is destroyed.
    setLookAndFeel (nullptr);
}

// Index 0 always stays null, and so does every order above min(limit, 6) or without magnitudes.
// Each line is a view into the order's frequency and magnitude arrays plus its summary pyramid,
// kept alive by owner. For example, limit 3 fills indexes 1 to 3 only.
std::array<cmp::LinePointer, 7> FrequencyPlot::linesOf (const HarmonicCurves& curves,
                                                        const std::array<MinMaxPyramid, 7>& summaries,
                                                        const std::shared_ptr<const void>& owner, int limit)
{
    std::array<cmp::LinePointer, 7> lines;
    for (int k = 1; k <= std::min (limit, 6); ++k)
    {
        const auto& mags = curves.magnitudesDb[(size_t) k];
        if (! mags.empty())
            lines[(size_t) k] = cmp::LineData::view (curves.frequencies[(size_t) k].data(), mags.data(), mags.size(),
                                                     summaries[(size_t) k], owner);
    }
    return lines;
}

void FrequencyPlot::syncSpectrumCache (const std::shared_ptr<const DeconvolutionResult>& live,
                                       const std::vector<VisibleCurve>& curves)
{
    // A fresh map that holds only the live result and the shown library results, so entries for
    // results no longer shown drop out when it replaces spectrumCache.
    std::map<const DeconvolutionResult*, CachedCurves> next;
    const auto keep = [&] (const std::shared_ptr<const DeconvolutionResult>& result)
    {
        const auto* key = result.get();
        // Null results are skipped, and so are keys already handled (a library curve that is also
        // the live result, or one listed twice), so each result is looked at once.
        if (key == nullptr || next.count (key) > 0)
            return;

        const auto old = spectrumCache.find (key);
        // The cached lines are moved out of the old map, which is discarded at the end anyway.
        if (old != spectrumCache.end() && old->second.owner.lock() == result)
            next.emplace (key, std::move (old->second));
        else if (const auto summary = summariser->findSummary (result))
            next.emplace (key,
                          CachedCurves { result, linesOf (summary->curves, summary->magnitudeSummaries, summary, 6) });
        else
            next.emplace (key, CachedCurves { result, {} }); // a result that draws nothing needs no summary
    };
    // The live result goes in first, so show's spectrumCache.at lookup for it finds an entry
    // whenever it had a summary.
    keep (live);
    for (const auto& curve : curves)
        keep (curve.result);
    spectrumCache = std::move (next);
}

void FrequencyPlot::setSmoothing (int fraction)
{
    // A negative fraction clamps to 0, which means off. Turning smoothing off keeps the cache, so
    // the next unsmoothed show can reuse it.
    smoothing = std::max (0, fraction);
    if (smoothing > 0)
        spectrumCache.clear(); // the summariser keeps what is shown meanwhile
}

void FrequencyPlot::curvesPrepared()
{
    // The summariser has finished preparing something. The held request, if any, goes back through
    // show, which may hold it again.
    if (const auto request = pending.release())
        show (std::move (*request));
}

void FrequencyPlot::linesLaidAhead()
{
    if (const auto request = pending.release())
    {
        // Setting laidAhead keeps show from starting layAhead a second time for the same request.
        request->laidAhead = true;
        show (std::move (*request));
    }
}

void FrequencyPlot::setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                             int maxOrder, int autoScale)
{
    show ({ std::move (result), curves, maxOrder, autoScale });
}

void FrequencyPlot::show (PlotRequest request)
{
    // The kind and smoothing tell pending what the summariser must have ready before anything is
    // drawn.
    const auto kind = smoothing > 0 ? CurveSummariser::Kind::smoothed : CurveSummariser::Kind::summary;
    // On false the request stays with pending and the previous plot remains. curvesPrepared later
    // releases it and calls show again.
    if (! pending.readyOrHold (*summariser, request, kind, smoothing))
        return;
    const auto& result = request.result;
    const auto& curves = request.curves;
    const auto maxOrder = request.maxOrder;
    const auto autoScale = request.autoScale;

    std::shared_ptr<const SmoothedCurves> smoothedLive;
    std::shared_ptr<const ResultSummary> summary;
    // Smoothing reads only the smoothed curves. Unsmoothed, the cache is synced here before any
    // lines are read from it below.
    if (smoothing > 0)
        smoothedLive = summariser->findSmoothed (result, smoothing);
    else
    {
        summary = summariser->findSummary (result);
        syncSpectrumCache (result, curves);
    }

    // Clamps the order count: maxOrder 0 draws order 1 only, and 9 draws orders up to 6.
    const auto c = juce::jlimit (1, 6, maxOrder);
    std::array<float, 7> levels;
    // Orders that get no line keep noLevelDb, so hasLevel later gives them no marker.
    levels.fill (noLevelDb);

    std::vector<cmp::LinePointer> lines;
    cmp::GraphAttributeList attributes;
    cmp::StringVector labels;
    std::vector<TrackingPlotLookAndFeel::LegendStyle> styles;
    bool measured = false;

    if (smoothedLive != nullptr || summary != nullptr)
    {
        // Unsmoothed, the same lines while the result stays, so that they stay laid.
        const auto live = smoothedLive != nullptr
                              ? linesOf (smoothedLive->curves, smoothedLive->magnitudeSummaries, smoothedLive, c)
                              : spectrumCache.at (result.get()).lines;
        // Live lines are pushed first, so they form the leading liveLines entries of every list.
        for (int k = 1; k <= c; ++k)
        {
            const auto& line = live[(size_t) k];
            if (line == nullptr || line->size() == 0)
                continue;
            // Levels are taken only for orders that actually have a drawn line.
            levels[(size_t) k] =
                smoothedLive != nullptr ? smoothedLive->levelsAt1kHz[(size_t) k] : summary->levels[(size_t) k];

            cmp::GraphAttribute a;
            a.colour = orderColour (k);
            a.stroke = juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
            a.dashLengths = solidDashPattern;
            a.opacity = 0.85f;

            lines.push_back (line);
            attributes.push_back (std::move (a));
            labels.push_back (orderLabels[(size_t) k].toStdString());
            styles.push_back ({ orderColour (k), {} });
            measured = true;
        }
    }

    // The count of leading live lines, which layAhead and setLegend get in order to tell them from
    // library lines.
    const auto liveLines = lines.size();
    for (const auto& curve : curves)
    {
        // Views into what the summariser made: nothing per point here.
        std::array<cmp::LinePointer, 7> libraryLines;
        // A library curve without a result is skipped.
        if (curve.result == nullptr)
            continue;
        if (smoothing > 0)
        {
            if (const auto smoothed = summariser->findSmoothed (curve.result, smoothing))
                libraryLines = linesOf (smoothed->curves, smoothed->magnitudeSummaries, smoothed, c);
            else
                continue;
        }
        else if (const auto cached = spectrumCache.find (curve.result.get()); cached != spectrumCache.end())
            libraryLines = cached->second.lines;
        else
            continue;

        const auto& dashes = dashPatternForStyle (curve.styleIndex);
        // Only the first drawn order of each curve carries its name. The rest get empty labels,
        // which the legend skips, so each library curve takes one legend row.
        bool first = true;
        for (int k = 1; k <= c; ++k)
        {
            const auto& line = libraryLines[(size_t) k];
            if (line == nullptr || line->size() == 0)
                continue;

            cmp::GraphAttribute a;
            a.colour = orderColour (k);
            a.stroke = juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
            a.dashLengths = dashes;
            a.opacity = 0.7f;

            lines.push_back (line);
            attributes.push_back (std::move (a));
            labels.push_back (first ? curve.name.toStdString() : std::string());
            styles.push_back ({ libraryLegendColour, dashes });
            first = false;
        }
    }

    // With nothing to draw, the function returns before touching the legend, axes or markers, so
    // the previous plot stays.
    if (lines.empty())
        return;
    // Library curves new to the view are laid on a worker, so that showing them costs this
    // thread a blit. A refit changes the view, and smoothed lines are made anew each time.
    if (autoScale != 1 && smoothing == 0 && ! request.laidAhead
        && ! layAhead (lines, attributes, liveLines, [this] { linesLaidAhead(); }))
    {
        // Held until linesLaidAhead calls show again with laidAhead set.
        pending.hold (std::move (request));
        return;
    }

    hideTracePoint();
    lookAndFeel.legendStyles = std::move (styles);

    // The range must be computed here, because plot then takes ownership of lines.
    const auto range = autoScale == 1 ? fitRange (lines) : cmp::Lim {};
    plot (std::move (lines), std::move (attributes));
    setLegend (labels, liveLines);
    markDataPlotted();

    if (autoScale == 1)
    {
        // Auto-scaling fixes x to the audible band of 20 Hz to 20 kHz and y to the fitted range.
        xLim (20.0f, 20000.0f);
        yLim (range.min, range.max);
    }

    // The markers and THD are reset on every drawn show and refilled only when a live curve was
    // drawn.
    markers.clear();
    thdPercent = 0.0f;
    if (! measured)
        noiseFloor = {};
    else
        noiseFloor = smoothedLive != nullptr ? smoothedLive->noiseFloor : summary->noiseFloor;
    if (measured)
    {
        // Orders without a level (above the limit, or without data) get no marker.
        for (int k = 1; k <= 6; ++k)
            if (hasLevel (levels[(size_t) k]))
                markers.push_back (
                    { (float) k * 1000.0f, levels[(size_t) k], orderColour (k), orderLabels[(size_t) k] });
        // Qualified so that it calls the free function, not the member of the same name.
        thdPercent = (float) ::thdPercent (levels);
    }
    repaint();
}

void FrequencyPlot::setShowThd (bool shouldShow)
{
    showThd = shouldShow;
    repaint();
}

cmp::Lim FrequencyPlot::fitRange (const std::vector<cmp::LinePointer>& lines)
{
    std::vector<std::vector<float>> extremes;
    for (const auto& line : lines)
        if (line != nullptr && line->size() > 0)
        {
            // The summary yields the indexes of the minimum and maximum over the whole line, so
            // each line adds only two values.
            const auto e = line->getSummary().extremes (line->yData(), 0, line->size());
            extremes.push_back ({ line->yAt (e.minIndex), line->yAt (e.maxIndex) });
        }
    return fitRange (extremes);
}

cmp::Lim FrequencyPlot::fitRange (const std::vector<std::vector<float>>& vectors)
{
    // Starting at +∞ and −∞ means that empty input leaves them infinite and takes the fallback
    // below.
    auto lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
    bool invalid = false;
    for (const auto& v : vectors)
        for (auto x : v)
        {
            if (std::isnan (x))
                invalid = true;
            lo = std::min (lo, x);
            hi = std::max (hi, x);
        }
    // Any NaN, no values, an infinite value or no spread (lo == hi) gives the fixed −120 to 20 dB
    // range.
    if (invalid || ! std::isfinite (lo) || ! std::isfinite (hi) || ! (lo < hi))
        return { -120.0f, 20.0f };

    // A 5 % margin on each side: −90 to 10 dB gives a margin of 5 and a range of −95 to 15.
    auto margin = (hi - lo) / 20.0f;
    // This is reached only when the spread is so small that dividing it by 20 gives zero.
    if (! (margin > 0.0f))
        margin = std::max (1.0e-6f, std::abs (hi) * 0.05f);
    return { lo - margin, hi + margin };
}

bool FrequencyPlot::zoomAllowed (cmp::Lim x, cmp::Lim y) const
{
    const auto ratio = x.max / x.min, span = y.max - y.min;
    // The x bounds are a ratio because the axis is logarithmic. For example, 20 to 20000 Hz has a
    // ratio of 1000 and is allowed, while a y span under 6 dB is refused.
    return x.min > 0.0f && x.min < x.max && ! (ratio < 1.1f || ratio > 48000.0f || span < 6.0f || span > 400.0f);
}

bool FrequencyPlot::selectionAllowed (double xLo, double xHi, double ySpan) const
{
    return xLo > 0.0 && xLo < xHi && xHi / xLo >= 1.1 && xHi / xLo <= 48000.0 && ySpan >= 6.0 && ySpan <= 400.0;
}

void FrequencyPlot::paintOverChildren (juce::Graphics& g)
{
    // The overlay appears only when THD display is on and the view's limits are known.
    if (! showThd || ! viewKnown())
        return;
    const auto area = currentGraphBounds();
    if (area.isEmpty())
        return;

    if (! noiseFloor.empty())
    {
        // One point per pixel column is plenty for a line this smooth.
        std::vector<juce::Point<float>> points;
        for (size_t i = 0; i < noiseFloor.frequencies.size(); ++i)
        {
            const juce::Point<float> p (xToPixel (noiseFloor.frequencies[i]), yToPixel (noiseFloor.magnitudesDb[i]));
            // Points less than one pixel right of the last kept one are dropped, except the final
            // point, so the line still reaches its end.
            if (points.empty() || p.x >= points.back().x + 1.0f || i + 1 == noiseFloor.frequencies.size())
                points.push_back (p);
        }
        const auto graph = area.toFloat();
        g.setColour (juce::Colour (DistortionPlot::noiseFloorColour).withAlpha (0.9f));
        g.strokePath (
            TrackingPlotLookAndFeel::createDashedPath (points, DistortionPlot::noiseFloorDashes, graph.expanded (2.5f)),
            juce::PathStrokeType (1.5f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));

        // Named at its right end inside the graph, where no legend row says what it is.
        const auto last =
            std::find_if (points.rbegin(), points.rend(), [&] (juce::Point<float> p) { return graph.contains (p); });
        if (last != points.rend())
        {
            // The box ends 4 px left of the point and sits above it. constrainedWithin keeps it
            // inside the graph.
            const juce::Rectangle<float> label (last->x - 84.0f, last->y - 17.0f, 80.0f, 14.0f);
            g.setFont (juce::Font (12.0f, juce::Font::plain));
            g.drawText ("noise floor", label.constrainedWithin (graph), juce::Justification::centredRight, false);
        }
    }

    if (markers.empty())
        return;

    const auto gx = (float) area.getX(), gy = (float) area.getY();
    const auto gw = (float) area.getWidth(), gh = (float) area.getHeight();
    const auto x = lookAndFeel.xLimits, y = lookAndFeel.yLimits;

    // The same logarithmic mapping as the axis. With x from 20 to 20000, 1 kHz lands at
    // log(50)/log(1000), about 57 % of the width.
    const auto xOf = [&] (float f)
    { return gx + gw * (float) (std::log ((double) f / x.min) / std::log ((double) x.max / x.min)); };
    // Levels outside the y limits are clamped, so their markers sit on the graph's top or bottom
    // edge.
    const auto yOf = [&] (float level)
    { return juce::jlimit (gy, gy + gh, gy + gh * (y.max - level) / (y.max - y.min)); };
    // Markers whose frequency lies outside the view are not drawn at all.
    const auto forEachShownMarker = [&] (auto&& draw)
    {
        for (const auto& m : markers)
        {
            const auto px = xOf (m.frequencyHz);
            if (px >= gx && px <= gx + gw)
                draw (m, px, yOf (m.levelDb));
        }
    };

    {
        juce::Graphics::ScopedSaveState state (g);
        // The clip applies only to the dots and stems. The labels below are drawn after the state
        // is restored and are kept inside the graph by jlimit instead.
        g.reduceClipRegion (area);
        forEachShownMarker (
            [&] (const HarmonicMarker& m, float px, float py)
            {
                g.setColour (m.colour.withAlpha (0.78f));
                g.fillEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f);
                g.setColour (m.colour.withAlpha (0.45f));
                g.drawLine (px, py, px, gy + gh, 4.0f);
            });
    }

    const juce::Font labelFont (15.0f, juce::Font::plain);
    g.setFont (labelFont);
    forEachShownMarker (
        [&] (const HarmonicMarker& m, float px, float py)
        {
            const auto text = m.label + ": " + juce::String (m.levelDb, 1) + " dB";
            // 106 px, wider when the text needs it: a cut label would show a wrong level.
            const auto width = std::max (106.0f, std::ceil (labelFont.getStringWidthFloat (text)) + 8.0f);
            // The std::max keeps the upper bound at or above gx when the graph is narrower than
            // the box, so jlimit gets a valid range.
            const auto left = juce::jlimit (gx, std::max (gx, gx + gw - width), px + 4.0f);
            const auto top = juce::jlimit (gy, std::max (gy, gy + gh - 22.0f), py - 24.0f);
            const juce::Rectangle<float> box (left, top, width, 22.0f);
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (juce::Colours::white.withAlpha (0.92f));
            g.drawText (text, box.toNearestInt(), juce::Justification::centred, false);
        });

    // The THD box sits 5 px in from the graph's top-left corner, on whole pixels, and shows three
    // decimals.
    const juce::Rectangle<float> thdBox ((float) ((int) gx + 5), (float) ((int) gy + 5), 150.0f, 26.0f);
    g.setColour (juce::Colours::black.withAlpha (0.52f));
    g.fillRoundedRectangle (thdBox, 4.0f);
    g.setColour (juce::Colours::white.withAlpha (0.92f));
    g.drawText ("THD: " + juce::String (thdPercent, 3) + " %", thdBox.toNearestInt(), juce::Justification::centred,
                false);
}
