/*
 * Draws harmonic distortion against fundamental frequency from a DistortionTable and paints its
 * shading and 1 kHz markers over the graph. setData first asks the shared CurveSummariser whether
 * the summary (smoothing off) or smoothed curves (smoothing on) of every shown result are ready.
 * If not, the request is held in pending and curvesPrepared replays it once the worker's results
 * arrive. A ready request builds the measurement's order, THD and noise lines, then one THD line
 * per library curve, reused through storedThdLines. The resulting unresolved ranges, markers and
 * THD are stored for paintOverChildren to draw.
 */
#include "DistortionPlot.h"
#include "ResultSummary.h"

#include "CurveStyles.h"
#include "FrequencyGrid.h"
#include "NoiseFloor.h"
#include "Palette.h"

#include <cmath>
#include <limits>

const std::vector<float> DistortionPlot::noiseFloorDashes { 6.0f, 4.0f };

namespace
{
/** The 1 kHz row of the distortion table from unsmoothed levels L[1..6] at k x 1 kHz: the
    same orders counted (2..maxOrder, k x 1 kHz within the band), the same THD.
*/
DistortionTable::Row unsmoothedRowAt1kHz (std::array<float, 7> levels, int maxOrder, double bandEndHz)
{
    // Orders above maxOrder are set to noLevelDb so rowFromLevels leaves them out of the row and
    // its THD; with maxOrder 4, k runs 5..6, and with maxOrder 1 every order 2..6 is cleared.
    for (int k = std::max (2, maxOrder + 1); k <= 6; ++k)
        levels[(size_t) k] = noLevelDb;
    return DistortionTable::rowFromLevels (1000.0, levels, bandEndHz);
}

const juce::Colour libraryLegendColour (Palette::primaryText);

/** Fundamental ranges of the rows not resolved, each reaching halfway (in log frequency)
    to its resolved neighbours. Where an order leaves the band its row counts as resolved
    again until the next order enters the fade-out; such slivers, narrower than a sixth of
    an octave, are shaded with their neighbours rather than striping the graph. A range that
    takes the last row reaches the end of the grid, half the band's end.
*/
std::vector<cmp::Lim> unresolvedRanges (const std::vector<DistortionTable::Row>& rows, double gridEnd)
{
    std::vector<cmp::Lim> ranges;
    const auto n = rows.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (rows[i].resolved)
            continue;
        auto j = i;
        while (j + 1 < n && ! rows[j + 1].resolved)
            ++j;
        // A run starts at its own frequency when it is the first row, else at the geometric mean
        // with the resolved row before it, halfway in log frequency: rows at 800 and 1250 Hz give
        // 1000 Hz.
        const auto lo = i == 0 ? rows[i].frequencyHz : std::sqrt (rows[i - 1].frequencyHz * rows[i].frequencyHz);
        // A run that ends on the last row reaches gridEnd, or the row's own frequency if that lies
        // beyond gridEnd.
        const auto hi = j + 1 == n ? std::max (gridEnd, rows[j].frequencyHz)
                                   : std::sqrt (rows[j].frequencyHz * rows[j + 1].frequencyHz);
        // A gap narrower than a sixth of an octave (ratio about 1.122) is absorbed into the
        // previous range: a range ending at 5000 Hz and the next starting at 5400 Hz (ratio 1.08)
        // become one.
        if (! ranges.empty() && lo / ranges.back().max < std::pow (2.0, 1.0 / 6.0))
            ranges.back().max = (float) hi;
        else
            ranges.push_back ({ (float) lo, (float) hi });
        // Skips the run; the loop's ++i then lands on the resolved row after it, or ends.
        i = j;
    }
    return ranges;
}
} // namespace

// The x axis is always logarithmic; y is logarithmic for percent and linear for dB, and cannot
// change afterwards.
DistortionPlot::DistortionPlot (DistortionUnits u, std::shared_ptr<CurveSummariser> shared)
    : ZoomablePlot (cmp::Scaling::logarithmic,
                    u == DistortionUnits::percent ? cmp::Scaling::logarithmic : cmp::Scaling::linear, lookAndFeel)
    , units (u)
    , summariser (shared != nullptr ? std::move (shared) : std::make_shared<CurveSummariser>())
{
    setLookAndFeel (&lookAndFeel);
    // Registered so that curvesPrepared can replay a held request; the destructor removes it
    // before resetting the look and feel.
    summariser->addListener (this);
}

DistortionPlot::~DistortionPlot()
{
    summariser->removeListener (this);
    setLookAndFeel (nullptr);
}

float DistortionPlot::toAxis (double percent, DistortionUnits units)
{
    if (units == DistortionUnits::percent)
        return (float) percent;
    // 1 % gives 20 log10(0.01) = -40 dB; zero or negative percentages map to noLevelDb rather than
    // taking the log of them.
    return percent > 0.0 ? (float) (20.0 * std::log10 (percent / 100.0)) : noLevelDb;
}

cmp::Lim DistortionPlot::fullRange (DistortionUnits units)
{
    return units == DistortionUnits::percent ? cmp::Lim { 0.001f, 100.0f } : cmp::Lim { -140.0f, 0.0f };
}

juce::String DistortionPlot::formatLevel (double percent, DistortionUnits units)
{
    if (units == DistortionUnits::decibels)
        return juce::String (toAxis (percent, units), 1) + " dB";
    // Three significant digits: 12.3 %, 1.06 %, 0.125 %, 0.00123 %.
    const auto digits = percent > 0.0 ? juce::jlimit (1, 6, 2 - (int) std::floor (std::log10 (percent))) : 3;
    return juce::String (percent, digits) + " %";
}

// A negative fraction counts as 0, which is off; only the next setData uses the new value.
void DistortionPlot::setSmoothing (int fraction) { smoothing = std::max (0, fraction); }

void DistortionPlot::curvesPrepared()
{
    // release empties pending, so each held request is replayed at most once; if something is
    // still missing, setData holds it again.
    if (const auto request = pending.release())
        setData (request->result, request->curves, request->maxOrder, request->autoScale);
}

void DistortionPlot::setData (std::shared_ptr<const DeconvolutionResult> result,
                              const std::vector<VisibleCurve>& curves, int maxOrder, int autoScale)
{
    const auto kind = smoothing > 0 ? CurveSummariser::Kind::smoothed : CurveSummariser::Kind::summary;
    // When the summariser lacks something, the request is held and the plot keeps its current
    // lines, markers and shading untouched.
    if (! pending.readyOrHold (*summariser, { result, curves, maxOrder, autoScale }, kind, smoothing))
        return;
    // Orders are clamped to 1..6; with c = 1 no order line is drawn, only THD and noise.
    const auto c = juce::jlimit (1, 6, maxOrder);

    std::vector<cmp::LinePointer> lines;
    cmp::GraphAttributeList attributes;
    cmp::StringVector labels;
    std::vector<TrackingPlotLookAndFeel::LegendStyle> styles;
    const DeconvolutionResult* reference = nullptr;
    std::vector<cmp::Lim> ranges;
    std::vector<DistortionMarker> newMarkers;
    float newThd = 0.0f;

    // One line through the rows that have a value; lines of fewer than two points are left out.
    const auto lineThrough = [&] (const std::vector<DistortionTable::Row>& rows, auto&& valueOf) -> cmp::LinePointer
    {
        std::vector<float> x, y;
        for (const auto& row : rows)
        {
            const double v = valueOf (row);
            // NaN and non-positive values are skipped: the percent axis is logarithmic and toAxis
            // would turn them into noLevelDb.
            if (! std::isnan (v) && v > 0.0)
            {
                x.push_back ((float) row.frequencyHz);
                y.push_back (toAxis (v, units));
            }
        }
        if (x.size() < 2)
            return {};
        return cmp::LineData::make (std::move (x), std::move (y));
    };
    const auto addLine = [&] (cmp::LinePointer line, cmp::GraphAttribute a, const juce::String& label,
                              TrackingPlotLookAndFeel::LegendStyle style)
    {
        // A null line adds nothing, which keeps lines, attributes, labels and styles the same
        // length and aligned by index.
        if (line == nullptr)
            return false;
        lines.push_back (std::move (line));
        attributes.push_back (std::move (a));
        labels.push_back (label.toStdString());
        styles.push_back (std::move (style));
        return true;
    };
    const auto thdOf = [] (const DistortionTable::Row& row) { return row.thdPercent; };
    const auto solid = [] (juce::Colour colour, float thickness, float opacity)
    {
        cmp::GraphAttribute a;
        a.colour = colour;
        a.stroke = juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
        a.dashLengths = solidDashPattern;
        a.opacity = opacity;
        return a;
    };

    if (result != nullptr && result->sampleRateHz > 0.0)
    {
        // Smoothed curves when smoothing is on, else the result's summary: no pass over the bins here.
        const auto smoothed = smoothing > 0 ? summariser->findSmoothed (result, smoothing) : nullptr;
        const auto summary = smoothing > 0 ? nullptr : summariser->findSummary (result);
        // Smoothed curves take precedence, then the summary; with neither, the empty table has no
        // rows and the measurement draws nothing.
        const auto table =
            smoothed != nullptr
                ? DistortionTable::compute (*result, smoothed->curves, smoothed->noiseFloor, pointsPerOctave, c)
            : summary != nullptr
                ? DistortionTable::compute (*result, summary->curves, summary->noiseFloor, pointsPerOctave, c)
                : DistortionTable {};
        if (! table.rows.empty())
        {
            reference = result.get();
            // The grid ends at half the band's end, matching the x fit below.
            ranges = unresolvedRanges (table.rows, table.bandEndHz / 2.0);

            for (int k = 2; k <= c; ++k)
                addLine (
                    lineThrough (table.rows, [k] (const DistortionTable::Row& row) { return row.percent[(size_t) k]; }),
                    solid (orderColour (k), 1.0f, 0.85f), orderLabels[(size_t) k], { orderColour (k), {} });
            // Over the orders: where one order makes all of the distortion the THD hides it.
            addLine (lineThrough (table.rows, thdOf), solid (juce::Colour (thdColour), 2.5f, 1.0f), "THD",
                     { juce::Colour (thdColour), {} });

            cmp::GraphAttribute noise;
            noise.colour = juce::Colour (noiseFloorColour);
            noise.stroke = juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
            noise.dashLengths = noiseFloorDashes;
            noise.opacity = 0.9f;
            addLine (lineThrough (table.rows, [] (const DistortionTable::Row& row) { return row.noisePercent; }), noise,
                     "Noise floor", { juce::Colour (noiseFloorColour), noiseFloorDashes });

            // Each row is copied, so replacing it with the unsmoothed one leaves the table intact;
            // only the row at exactly 1000 Hz yields markers and newThd.
            for (auto row : table.rows)
                if (row.frequencyHz == 1000.0)
                {
                    // The markers read the unsmoothed levels exactly, as the levels view's do.
                    if (smoothed != nullptr)
                        row = unsmoothedRowAt1kHz (smoothed->levelsAt1kHz, c, table.bandEndHz);
                    else if (summary != nullptr)
                        row = unsmoothedRowAt1kHz (summary->levels, c, table.bandEndHz);
                    for (int k = 2; k <= c; ++k)
                        if (const auto p = row.percent[(size_t) k]; ! std::isnan (p) && p > 0.0)
                            newMarkers.push_back ({ toAxis (p, units), orderColour (k),
                                                    orderLabels[(size_t) k] + ": " + formatLevel (p, units) });
                    if (row.thdPercent > 0.0)
                        newMarkers.push_back ({ toAxis (row.thdPercent, units), juce::Colour (thdColour),
                                                "THD: " + formatLevel (row.thdPercent, units) });
                    newThd = (float) row.thdPercent;
                }
        }
    }

    // Number of legend entries that belong to the measurement; the library entries follow them,
    // and setLegend is told where they start.
    const auto liveLines = labels.size();
    // Library curves show their THD only, so that the card stays readable. Each one's line is
    // worked out once for as long as it stays shown with the same smoothing and orders, so a
    // new result costs its own lines only and the plot keeps the stored ones laid.
    std::map<const DeconvolutionResult*, StoredThdLine> nextStored;
    for (const auto& curve : curves)
    {
        if (curve.result == nullptr)
            continue;
        // operator[] makes a default entry. When the same result appears twice in curves, the
        // second visit finds the entry already owned by it and skips recomputing.
        auto& entry = nextStored[curve.result.get()];
        const auto old = storedThdLines.find (curve.result.get());
        // A stored line is reused only if its owner still locks to this very result, which guards
        // against a new result at a freed address, and the smoothing and orders match.
        if (old != storedThdLines.end() && old->second.owner.lock() == curve.result
            && old->second.smoothing == smoothing && old->second.orders == c)
        {
            entry = old->second;
        }
        else if (entry.owner.lock() != curve.result)
        {
            const HarmonicCurves* libraryCurves = nullptr;
            std::shared_ptr<const SmoothedCurves> smoothed;
            std::shared_ptr<const ResultSummary> summary;
            if (smoothing > 0)
            {
                if ((smoothed = summariser->findSmoothed (curve.result, smoothing)) != nullptr)
                    libraryCurves = &smoothed->curves;
            }
            else if ((summary = summariser->findSummary (curve.result)) != nullptr)
            {
                libraryCurves = &summary->curves;
            }
            if (libraryCurves == nullptr)
            {
                // Not prepared yet: the curve gets no line this time and nothing is stored, so a
                // later setData computes it.
                nextStored.erase (curve.result.get());
                continue;
            }
            const auto table =
                DistortionTable::compute (*curve.result, *libraryCurves, NoiseFloor {}, pointsPerOctave, c);
            entry = { curve.result, smoothing, c, lineThrough (table.rows, thdOf),
                      unresolvedRanges (table.rows, table.bandEndHz / 2.0) };
        }

        const auto& dashes = dashPatternForStyle (curve.styleIndex);
        cmp::GraphAttribute a;
        a.colour = juce::Colour (thdColour);
        a.stroke = juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        a.dashLengths = dashes;
        a.opacity = 0.7f;
        // The first library curve that yields a line supplies the x fit and the shading when the
        // measurement drew nothing.
        if (addLine (entry.line, a, curve.name, { libraryLegendColour, dashes }) && reference == nullptr)
        {
            reference = curve.result.get();
            ranges = entry.unresolved;
        }
    }
    // Replacing the map drops stored lines of curves no longer shown.
    storedThdLines = std::move (nextStored);

    // With no lines the previous plot, markers, shading and THD stay as they were, though
    // storedThdLines has already been updated.
    if (lines.empty())
        return;

    hideTracePoint();
    lookAndFeel.legendStyles = std::move (styles);
    // Must be read before markDataPlotted, which makes hasPlottedData true.
    const auto fit = autoScale == 1 || ! hasPlottedData();
    plot (std::move (lines), std::move (attributes));
    setLegend (labels, liveLines);
    markDataPlotted();

    if (fit)
    {
        const auto [fStart, fEnd] = FrequencyGrid::bandHz (*reference);
        // x is fitted only when the band starts above zero and below half its end.
        if (fStart > 0.0 && fStart < fEnd / 2.0)
            xLim ((float) fStart, (float) (fEnd / 2.0));
        const auto y = fullRange (units);
        yLim (y.min, y.max);
    }

    unresolved = std::move (ranges);
    markers = std::move (newMarkers);
    thdPercent = newThd;
    repaint();
}

void DistortionPlot::setShowThd (bool shouldShow)
{
    showThd = shouldShow;
    repaint();
}

bool DistortionPlot::zoomAllowed (cmp::Lim x, cmp::Lim y) const
{
    const auto ratio = x.max / x.min;
    // In percent mode the y span is taken in dB as 20 log10(max/min): 0.001..100 % gives 100 dB,
    // the same span as the -100..0 dB range in dB mode.
    const auto span = units == DistortionUnits::percent ? 20.0f * std::log10 (y.max / y.min) : y.max - y.min;
    // Percent mode also needs a positive y minimum, since its axis is logarithmic.
    return x.min > 0.0f && x.min < x.max && (units == DistortionUnits::decibels || y.min > 0.0f)
           && ! (ratio < 1.1f || ratio > 48000.0f || span < 6.0f || span > 400.0f);
}

bool DistortionPlot::selectionAllowed (double xLo, double xHi, double ySpan) const
{
    return xLo > 0.0 && xLo < xHi && xHi / xLo >= 1.1 && xHi / xLo <= 48000.0 && ySpan >= 6.0 && ySpan <= 400.0;
}

void DistortionPlot::paintOverChildren (juce::Graphics& g)
{
    if (! viewKnown())
        return;
    const auto area = currentGraphBounds();
    if (area.isEmpty())
        return;
    const auto graph = area.toFloat();

    // Unresolved ranges are dimmed, curves and all, except under the legend.
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.excludeClipRegion (getLegendBounds());

        g.setFont (juce::Font (12.0f, juce::Font::plain));
        for (const auto& range : unresolved)
        {
            // Both edges are clamped to the graph; a band narrower than half a pixel is not drawn.
            const auto x0 = juce::jlimit (graph.getX(), graph.getRight(), xToPixel (range.min));
            const auto x1 = juce::jlimit (graph.getX(), graph.getRight(), xToPixel (range.max));
            if (x1 - x0 < 0.5f)
                continue;
            const juce::Rectangle<float> band (x0, graph.getY(), x1 - x0, graph.getHeight());
            g.setColour (juce::Colour (Palette::background).withAlpha (0.5f));
            g.fillRect (band);
            // Hatched as well, so the range reads as shaded even where no curve runs.
            {
                juce::Graphics::ScopedSaveState hatchState (g);
                g.reduceClipRegion (band.getSmallestIntegerContainer());
                g.setColour (juce::Colour (Palette::secondaryOutline).withAlpha (0.22f));
                // Lines rise at 45 degrees, 10 px apart, starting one band height to the left so
                // the band's lower left corner is hatched too.
                for (auto x = x0 - band.getHeight(); x < x1; x += 10.0f)
                    g.drawLine (x, band.getBottom(), x + band.getHeight(), band.getY(), 1.0f);
            }
            // The "unresolved" label is drawn only where the band is at least 70 px wide.
            if (x1 - x0 >= 70.0f)
            {
                g.setColour (juce::Colour (Palette::secondaryText).withAlpha (0.8f));
                g.drawText ("unresolved", juce::Rectangle<float> (x0, graph.getY() + 4.0f, x1 - x0, 16.0f),
                            juce::Justification::centred, false);
            }
        }
    }

    if (! showThd || markers.empty())
        return;
    const auto px = xToPixel (1000.0f);
    // Markers are drawn only while 1 kHz lies within the visible x range.
    if (px < graph.getX() || px > graph.getRight())
        return;

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (area);
        g.setColour (juce::Colours::white.withAlpha (0.25f));
        g.drawLine (px, graph.getY(), px, graph.getBottom(), 1.0f);
        for (const auto& m : markers)
        {
            const auto py = juce::jlimit (graph.getY(), graph.getBottom(), yToPixel (m.axisValue));
            g.setColour (m.colour.withAlpha (0.9f));
            g.fillEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f);
        }
    }

    // Every label beside its dot, pushed apart where the levels lie close together.
    const juce::Font font (15.0f, juce::Font::plain);
    constexpr float height = 22.0f, gap = 2.0f;
    std::vector<std::pair<float, const DistortionMarker*>> placed;
    // Each label's top starts half its height above its dot, with the dot clamped into the graph.
    for (const auto& m : markers)
        placed.emplace_back (juce::jlimit (graph.getY(), graph.getBottom(), yToPixel (m.axisValue)) - height / 2.0f,
                             &m);
    std::sort (placed.begin(), placed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    // Downward pass: labels sorted by top are pushed so each starts at least height + gap below
    // the one above; tops at 100 and 105 become 100 and 124.
    for (size_t i = 1; i < placed.size(); ++i)
        placed[i].first = std::max (placed[i].first, placed[i - 1].first + height + gap);
    auto bottom = graph.getBottom() - height;
    // Upward pass from the last label: each top is kept at or above the graph's bottom minus a
    // label height and at least height + gap above the label below, so the labels stay inside at
    // the bottom.
    for (auto i = placed.size(); i-- > 0;)
    {
        placed[i].first = std::min (placed[i].first, bottom);
        bottom = placed[i].first - height - gap;
    }

    g.setFont (font);
    for (const auto& [top, m] : placed)
    {
        const auto width = std::ceil (font.getStringWidthFloat (m->text)) + 12.0f;
        // Right of the line, or left of it where the graph ends too soon.
        auto left = px + 8.0f;
        // The box flips to the left of the line when it would run past the graph's right edge.
        if (left + width > graph.getRight())
            left = px - 8.0f - width;
        // The top is clamped to the graph, since the upward pass can push labels above it.
        const juce::Rectangle<float> box (left, std::max (graph.getY(), top), width, height);
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (m->colour);
        g.fillRect (box.withWidth (3.0f).reduced (0.0f, 3.0f));
        g.setColour (juce::Colours::white.withAlpha (0.92f));
        g.drawText (m->text, box.toNearestInt().withTrimmedLeft (4), juce::Justification::centred, false);
    }
}
