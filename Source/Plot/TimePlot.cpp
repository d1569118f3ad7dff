/*
 * Draws impulse responses against time in milliseconds: the live result as a solid line, library
 * curves dashed and dimmer, on a linear or a dB scale. A request waits in pending until the shared
 * CurveSummariser has the summaries or dB lines it needs, and new library lines may first be laid
 * on a worker; curvesPrepared and linesLaidAhead replay the held request through show. Lines are
 * cached per result, so an unchanged result keeps its line across refreshes. Beneath the lines the
 * live result's order windows are shaded and labelled, their labels spread over two rows.
 */
#include "TimePlot.h"
#include "Palette.h"

#include "CurveStyles.h"
#include "FrequencyPlot.h"
#include "ResultSummary.h"

#include <algorithm>
#include <cmath>

namespace
{

// Results without a positive rate or without samples are skipped everywhere.
bool isUsable (const DeconvolutionResult* r) { return r != nullptr && r->sampleRateHz > 0.0 && ! r->hFull.empty(); }

const juce::Font labelFont() { return juce::Font (11.0f, juce::Font::plain); }
constexpr float labelRowHeight = 14.0f;
// On and off lengths of the dashed centre line of each window.
constexpr float centreLineDashes[] = { 4.0f, 3.0f };
// The dB axis ends this far above the highest peak.
constexpr float decibelHeadroom = 6.0f;
} // namespace

TimePlot::TimePlot (std::shared_ptr<CurveSummariser> shared)
    : ZoomablePlot (cmp::Scaling::linear, cmp::Scaling::linear, lookAndFeel)
    , summariser (shared != nullptr ? std::move (shared) : std::make_shared<CurveSummariser>())
{
    setLookAndFeel (&lookAndFeel);
    summariser->addListener (this);
}

TimePlot::~TimePlot()
{
    // Unregistered before the look-and-feel is cleared, so no summariser callback reaches a plot
    // being torn down.
    summariser->removeListener (this);
    setLookAndFeel (nullptr);
}

void TimePlot::curvesPrepared()
{
    // Any held request is taken out and shown again; show may hold it once more if something is
    // still missing.
    if (const auto request = pending.release())
        show (std::move (*request));
}

void TimePlot::linesLaidAhead()
{
    if (const auto request = pending.release())
    {
        // Marks the lines as already laid, so show does not hand them back to the worker.
        request->laidAhead = true;
        show (std::move (*request));
    }
}

std::vector<float> TimePlot::timeAxisValues (int count, double sampleRate)
{
    // Example: count 4 at 48 kHz gives 0, 0.0208, 0.0417 and 0.0625 ms.
    if (count < 1 || ! (sampleRate > 0.0))
        return {};
    std::vector<float> ms ((size_t) count);
    const auto step = (float) (1000.0 / sampleRate);
    for (int i = 0; i < count; ++i)
        ms[(size_t) i] = (float) i * step;
    return ms;
}

std::vector<TimePlot::WindowOverlay> TimePlot::buildWindowOverlays (const DeconvolutionResult& result, int n,
                                                                    int maxOrder)
{
    std::vector<WindowOverlay> list;
    if (n <= 0 || result.windows.size() < 2)
        return list;

    // Index 0 is skipped; orders 1..m follow, m capped by the windows given, by 6 and by maxOrder.
    // Example: 4 windows with maxOrder 6 give orders 1..3.
    const auto m = std::min ({ (int) result.windows.size() - 1, 6, maxOrder });
    for (int i = 1; i <= m; ++i)
    {
        const auto& w = result.windows[(size_t) i];
        const auto clampIndex = [n] (int v) { return juce::jlimit (0, n - 1, v); };
        // Bounds are clamped into 0..n−1 and swapped if given reversed.
        const auto left = clampIndex (w.left), right = clampIndex (w.right);
        list.push_back ({ std::min (left, right), clampIndex (w.center), std::max (left, right), orderColour (i),
                          orderLabels[(size_t) i] });
    }
    return list;
}

std::vector<float> TimePlot::decibelValues (const std::vector<float>& samples)
{
    std::vector<float> db (samples.size());
    // Below the floor, 20 log10 |h| is clamped; log10 (0) would give minus infinity.
    const auto floorAmplitude = std::pow (10.0f, decibelFloor / 20.0f);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // The magnitude is used, so a negative sample reads like its positive twin.
        const auto a = std::abs (samples[i]);
        db[i] = a > floorAmplitude ? 20.0f * std::log10 (a) : decibelFloor;
    }
    return db;
}

std::vector<TimePlot::LabelPlacement> TimePlot::placeLabels (const std::vector<float>& centres,
                                                             const std::vector<float>& widths, float graphLeft,
                                                             float graphRight)
{
    constexpr int rows = 2;
    std::vector<LabelPlacement> placed (centres.size());
    std::vector<std::vector<juce::Range<float>>> taken (rows);
    // Each label tries four spots in turn: right of its centre on its preferred row, then on the
    // other row, then left of its centre on each row. The first spot clear of that row's boxes
    // (widened by labelGap) wins; with none clear, the label keeps its default-constructed
    // placement.
    for (size_t j = 0; j < centres.size() && j < widths.size(); ++j)
    {
        const auto width = widths[j];
        const auto clampLeft = [&] (float left)
        { return juce::jlimit (graphLeft, std::max (graphLeft, graphRight - width), left); };
        // Even-indexed labels prefer row 0 and odd ones row 1, so neighbours start apart.
        const auto preferred = (int) (j % 2);
        const LabelPlacement candidates[] = { { preferred, clampLeft (centres[j] + 4.0f) },
                                              { 1 - preferred, clampLeft (centres[j] + 4.0f) },
                                              { preferred, clampLeft (centres[j] - 4.0f - width) },
                                              { 1 - preferred, clampLeft (centres[j] - 4.0f - width) } };
        for (const auto& candidate : candidates)
        {
            const juce::Range<float> box (candidate.left, candidate.left + width);
            auto& row = taken[(size_t) candidate.row];
            const auto clear =
                std::none_of (row.begin(), row.end(),
                              [&] (juce::Range<float> other) { return other.expanded (labelGap).intersects (box); });
            if (clear)
            {
                row.push_back (box);
                placed[j] = candidate;
                break;
            }
        }
    }
    return placed;
}

cmp::LinePointer TimePlot::impulseLine (const std::shared_ptr<const DeconvolutionResult>& result,
                                        std::map<const DeconvolutionResult*, CachedImpulse>& next)
{
    // next is built afresh on each show and replaces impulseCache, so the cache keeps only the
    // lines last plotted.
    auto& entry = next[result.get()];
    // The raw pointer key could be reused by a newer result; the weak owner tells the two apart.
    if (entry.owner.lock() != result)
    {
        const auto old = impulseCache.find (result.get());
        // Reuses the previous show's entry only if it still belongs to this very result.
        entry = (old != impulseCache.end() && old->second.owner.lock() == result) ? old->second
                                                                                  : CachedImpulse { result, {}, {} };
    }

    if (scale == Scale::decibels)
    {
        // Each result's dB and linear lines are made on first need and reused while the result
        // stays shown.
        if (entry.decibels == nullptr)
            entry.decibels = summariser->findDecibelLine (result);
        return entry.decibels;
    }
    if (entry.linear == nullptr)
    {
        // Example: at 48 kHz each sample advances 0.0208 ms from 0.
        const auto step = (float) (1000.0 / result->sampleRateHz);
        const auto summary = summariser->findSummary (result);
        // The line keeps the result (its samples) and the summary (their pyramid) alive.
        auto owner = std::make_shared<
            std::pair<std::shared_ptr<const DeconvolutionResult>, std::shared_ptr<const ResultSummary>>> (result,
                                                                                                          summary);
        entry.linear =
            cmp::LineData::viewUniform (0.0f, step, result->hFull.data(), result->hFull.size(), std::move (owner),
                                        summary != nullptr ? &summary->impulseSummary : nullptr);
    }
    return entry.linear;
}

void TimePlot::setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                        int maxOrder, int autoScale)
{
    show ({ std::move (result), curves, maxOrder, autoScale });
}

void TimePlot::show (PlotRequest request)
{
    const auto kind = scale == Scale::decibels ? CurveSummariser::Kind::decibels : CurveSummariser::Kind::summary;
    // Held until the summariser has the kind this scale needs; curvesPrepared replays it.
    if (! pending.readyOrHold (*summariser, request, kind))
        return;
    const auto& result = request.result;
    const auto& curves = request.curves;
    const auto maxOrder = request.maxOrder;
    const auto autoScale = request.autoScale;

    std::map<const DeconvolutionResult*, CachedImpulse> next;
    std::vector<cmp::LinePointer> lines;
    cmp::GraphAttributeList attributes;
    cmp::StringVector labels;
    std::vector<TrackingPlotLookAndFeel::LegendStyle> styles;
    const auto lineColour = lookAndFeel.findColour (cmp::firstGraphColourId);
    const juce::PathStrokeType stroke (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    // Whose sweep length sets the x axis on a refit: the live result, else the first usable
    // library curve.
    const DeconvolutionResult* reference = nullptr;

    if (isUsable (result.get()))
    {
        const auto n = (int) result->hFull.size();
        // Window overlays come from the live result only; repaint because paintUnderLines draws
        // them.
        overlays = buildWindowOverlays (*result, n, maxOrder);
        overlaySampleRate = result->sampleRateHz;
        repaint();

        cmp::GraphAttribute a;
        a.colour = lineColour;
        a.stroke = stroke;
        a.dashLengths = solidDashPattern;
        a.opacity = 1.0f;
        lines.push_back (impulseLine (result, next));
        attributes.push_back (std::move (a));
        labels.push_back ("Live");
        styles.push_back ({ lineColour, {} });
        reference = result.get();
    }
    else
    {
        overlays.clear();
        overlaySampleRate = 0.0;
        repaint();
    }

    // 0 or 1: splits the live line from the library lines for layAhead and setLegend.
    const auto liveLines = lines.size();
    for (const auto& curve : curves)
    {
        if (! isUsable (curve.result.get()))
            continue;
        const auto& dashes = dashPatternForStyle (curve.styleIndex);
        cmp::GraphAttribute a;
        a.colour = lineColour;
        a.stroke = stroke;
        a.dashLengths = dashes;
        a.opacity = 0.7f;
        lines.push_back (impulseLine (curve.result, next));
        attributes.push_back (std::move (a));
        labels.push_back (curve.name.toStdString());
        styles.push_back ({ juce::Colour (Palette::primaryText), dashes });
        if (reference == nullptr)
            reference = curve.result.get();
    }

    // With nothing usable the lines shown stay as they are and the cache is left untouched.
    if (lines.empty())
        return;
    impulseCache = std::move (next);
    // Library curves new to the view are laid on a worker (the cache above keeps their lines
    // the same when the request comes back), so that showing them costs this thread a blit.
    if (autoScale != 1 && ! request.laidAhead
        && ! layAhead (lines, attributes, liveLines, [this] { linesLaidAhead(); }))
    {
        // When the worker takes the lines, the request waits here; linesLaidAhead replays it with
        // laidAhead set. Refits never go to the worker.
        pending.hold (std::move (request));
        return;
    }

    // A lone "Live" line needs no legend.
    if (curves.empty())
        for (auto& label : labels)
            label.clear();

    hideTracePoint();
    // Legend styles follow the order of lines: live first, then library curves.
    lookAndFeel.legendStyles = std::move (styles);

    // The fallback y range when a refit finds no finite span.
    cmp::Lim range { -1.0f, 1.0f };
    if (autoScale == 1)
    {
        // The extremes of every line from its summary, not from its samples.
        auto lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        bool nan = false;
        for (const auto& line : lines)
        {
            if (line == nullptr || line->size() == 0)
                continue;
            // Only each line's min and max samples are read, located through its summary.
            const auto e = line->getSummary().extremes (line->yData(), 0, line->size());
            for (const auto x : { line->yAt (e.minIndex), line->yAt (e.maxIndex) })
            {
                nan = nan || std::isnan (x);
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
        }
        if (scale == Scale::decibels)
        {
            // From the floor, where silence lies, to a little above the highest peak.
            range = { decibelFloor, 0.0f };
            // Example: a peak at −20 dB gives decibelFloor..−14 dB; with no peak above the floor
            // the range stays decibelFloor..0.
            if (! nan && std::isfinite (hi) && hi > decibelFloor)
                range.max = hi + decibelHeadroom;
        }
        else if (! nan && std::isfinite (lo) && std::isfinite (hi) && lo < hi)
        {
            // A 5% margin on each side: −0.5..1.0 gives m 0.075, so −0.575..1.075.
            auto m = (hi - lo) / 20.0f;
            if (! (m > 0.0f))
                m = std::max (1.0e-6f, std::abs (hi) * 0.05f);
            range = { lo - m, hi + m };
        }
    }

    plot (std::move (lines), std::move (attributes));
    setLegend (labels, liveLines);
    markDataPlotted();
    // zoomAllowed and selectionAllowed read the scale actually plotted, which may differ from
    // scale while a request is held.
    shownScale = scale;

    if (autoScale == 1 && reference != nullptr)
    {
        // Example: a 96000-sample sweep at 48 kHz gives (96000 + 2400) × 1000 / 48000 = 2050 ms.
        const auto lengthMs = (float) ((reference->sweepTotalSamples + 2400) * 1000.0 / reference->sampleRateHz);
        if (lengthMs > 0.0f)
            xLim (0.0f, lengthMs);
        // The y range is refitted even when the length is not positive.
        yLim (range.min, range.max);
    }

    setXLabel ("Time (ms)");
    setYLabel (scale == Scale::decibels ? "Amplitude (dB)" : "Amplitude");
}

bool TimePlot::zoomAllowed (cmp::Lim x, cmp::Lim y) const
{
    const auto xSpan = x.max - x.min, ySpan = y.max - y.min;
    const auto decibels = shownScale == Scale::decibels;
    // Allowed spans: x 0.3..60000 ms; y 0.1..400 dB, or 1e-6..10 on the linear scale.
    const auto minYSpan = decibels ? 0.1f : 1.0e-6f, maxYSpan = decibels ? 400.0f : 10.0f;
    return x.min < x.max && ! (xSpan < 0.3f || xSpan > 60000.0f || ySpan < minYSpan || ySpan > maxYSpan);
}

bool TimePlot::selectionAllowed (double xLo, double xHi, double ySpan) const
{
    const auto decibels = shownScale == Scale::decibels;
    const auto minYSpan = decibels ? 0.1 : 1.0e-6, maxYSpan = decibels ? 400.0 : 10.0;
    // The same limits as zoomAllowed, checked for a drag selection in double.
    return xLo < xHi && xHi - xLo >= 0.3 && xHi - xLo <= 60000.0 && ySpan >= minYSpan && ySpan <= maxYSpan;
}

float TimePlot::sampleToPixel (int sample, juce::Rectangle<int> area) const
{
    const auto x = lookAndFeel.xLimits;
    // Samples outside the visible range pin to its edges. Example: sample 480 at 48 kHz is 10 ms;
    // with x 0..20 ms on a 400 px area it lands 200 px in.
    const auto ms = juce::jlimit (x.min, x.max, (float) sample * 1000.0f / (float) overlaySampleRate);
    return (float) area.getX() + (float) area.getWidth() * (ms - x.min) / (x.max - x.min);
}

void TimePlot::paintUnderLines (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto x = lookAndFeel.xLimits;
    // Nothing is drawn without overlays, a rate, a valid x range and a non-empty area.
    if (overlays.empty() || ! (overlaySampleRate > 0.0) || ! (x.min < x.max) || area.isEmpty())
        return;

    const auto gx = (float) area.getX(), gy = (float) area.getY();
    const auto gw = (float) area.getWidth(), gh = (float) area.getHeight();

    // Restores the clip once the overlays are drawn, so the lines drawn after are not clipped by
    // it.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area);
    for (const auto& o : overlays)
    {
        const auto xs = sampleToPixel (o.startSample, area), xe = sampleToPixel (o.endSample, area);
        const auto xp = sampleToPixel (o.peakSample, area);
        const auto left = std::min (xs, xe), right = std::max (xs, xe);
        g.setColour (o.colour.withAlpha (0.12f));
        // At least 1 px wide, so a window of a single sample stays visible.
        g.fillRect (left, gy, std::max (right - left, 1.0f), gh);
        g.setColour (o.colour.withAlpha (0.45f));
        g.drawLine (left, gy, left, gy + gh, 1.0f);
        g.drawLine (right, gy, right, gy + gh, 1.0f);
        // Dashed, so that an impulse at the window's centre (h2 shares the live line's hue)
        // still stands out as the one solid line there.
        g.setColour (o.colour.withAlpha (0.85f));
        g.drawDashedLine ({ xp, gy, xp, gy + gh }, centreLineDashes, 2, 1.6f);
    }

    const auto font = labelFont();
    g.setFont (font);
    std::vector<float> centres, widths;
    for (const auto& o : overlays)
    {
        centres.push_back (sampleToPixel (o.peakSample, area));
        // Rounded up, so placeLabels reserves the width the text actually takes.
        widths.push_back (std::ceil (font.getStringWidthFloat (o.label)));
    }

    const auto places = placeLabels (centres, widths, gx, gx + gw);
    for (size_t j = 0; j < overlays.size(); ++j)
    {
        // Labels left without a clear spot are not drawn.
        if (places[j].row < 0)
            continue;
        g.setColour (overlays[j].colour.withAlpha (0.95f));
        // Row 0 starts 4 px below the graph's top, row 1 a row lower at 18 px.
        const auto top = gy + 4.0f + labelRowHeight * (float) places[j].row;
        g.drawText (overlays[j].label, juce::Rectangle<float> (places[j].left, top, widths[j] + 2.0f, labelRowHeight),
                    juce::Justification::centredLeft, false);
    }
}
