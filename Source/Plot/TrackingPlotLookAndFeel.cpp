/*
 * Supplies the tracking plots' look and feel: it sets the palette colours, lays out the graph,
 * legend and tick areas, and draws lines, legend swatches and label boxes. Solid patterns are
 * stroked directly. Dashed graph lines are built by a dash walker that keeps the pattern's phase
 * across segments that are covered or clipped away, so dashes do not restart at each gap. A
 * pattern that cannot be walked draws nothing in graph lines, line samples and legend swatches
 * alike. computeXTicks and computeYTicks record the latest axis limits before handing the work to
 * the base class.
 */
#include "TrackingPlotLookAndFeel.h"
#include "Palette.h"
#include "SegmentClip.h"

#include <cmath>

namespace
{
/** Dash lists the dash generator can walk: every length finite and not negative, and a
    positive total. Anything else would stall the walk, so such lines draw nothing.
*/
bool isWalkablePattern (const std::vector<float>& dashLengths)
{
    double total = 0.0;
    for (auto d : dashLengths)
    {
        if (! std::isfinite (d) || d < 0.0f)
            return false;
        total += d;
    }
    // Example: {0, 0} passes every length check yet totals 0, so it is rejected; {5, 0} totals 5
    // and is accepted.
    return total > 0.0;
}

/** Walks one polyline through a dash pattern, adding the dash parts to a path. */
class DashWalker
{
public:
    // Holds references to the pattern and the path, so both must outlive the walker; the pattern
    // must already be walkable, since front() needs at least one length.
    DashWalker (const std::vector<float>& lengths, juce::Path& target)
        : d (lengths)
        , path (target)
    {
        for (auto x : d)
            total += x;
        // Starts at the first entry, a dash: even indices draw and odd ones are gaps.
        remaining = d.front();
    }

    /** Walks the stretch a → b through the pattern, drawing its dash parts. */
    void walk (juce::Point<float> a, juce::Point<float> b)
    {
        const auto length = (double) a.getDistanceFrom (b);
        // The negated comparison also returns on a NaN length.
        if (! (length > 0.0))
            return;

        double pos = 0.0;
        while (pos < length)
        {
            // Each step ends at whichever comes first, the end of the stretch or of the current
            // entry. Example: pattern {4, 2}, stretch 10 from the start: dash 0..4, gap 4..6, dash
            // 6..10, which uses up the dash and advances to the gap.
            const auto step = std::min (remaining, length - pos);
            if (index % 2 == 0)
            {
                // The pen stays down across stretches while a dash continues, so a dash crossing a
                // vertex stays one subpath and joins at the corner.
                if (! penDown)
                {
                    path.startNewSubPath (pointAt (a, b, pos / length));
                    penDown = true;
                }
                path.lineTo (pointAt (a, b, (pos + step) / length));
            }
            remaining -= step;
            pos += step;
            // The tolerance absorbs rounding, so an entry left with a tiny remainder is treated as
            // used up.
            if (remaining <= 1.0e-4)
                advance();
        }
    }

    /** Moves the pattern on by x without drawing. */
    void skip (double x)
    {
        // Every skip, even of zero length, lifts the pen, so the next dash starts a new subpath
        // rather than joining across the skipped part.
        penDown = false;
        if (! (x > 0.0))
            return;
        if (x < remaining)
        {
            remaining -= x;
            return;
        }

        // A longer skip first finishes the current entry and then drops whole cycles with fmod.
        // Example: pattern {4, 2}, in the dash with 3 left, skip 10: rest = fmod(7, 6) = 1; the
        // index moves to the gap of 2, and since 1 < 2, 1 remains in that gap.
        auto rest = std::fmod (x - remaining, total);
        index = (index + 1) % d.size();
        // Zero-length entries are always passed over here, because rest is never negative.
        while (rest >= (double) d[index])
        {
            rest -= (double) d[index];
            index = (index + 1) % d.size();
        }
        remaining = (double) d[index] - rest;
    }

private:
    static juce::Point<float> pointAt (juce::Point<float> a, juce::Point<float> b, double t)
    {
        return { (float) (a.x + (b.x - a.x) * t), (float) (a.y + (b.y - a.y) * t) };
    }

    // Runs when an entry is used up; reaching a gap lifts the pen, while reaching a dash leaves
    // the pen up until walk draws into it.
    void advance()
    {
        index = (index + 1) % d.size();
        remaining = (double) d[index];
        if (index % 2 == 1)
            penDown = false;
    }

    const std::vector<float>& d;
    juce::Path& path;
    double total = 0.0;
    size_t index = 0;
    double remaining = 0.0;
    bool penDown = false;
};
} // namespace

bool TrackingPlotLookAndFeel::isSolidPattern (const std::vector<float>& dashLengths)
{
    // Empty, or one huge dash followed by no gap, counts as solid. Example: {1e6, 0} is solid;
    // {1e6, 1} is not.
    return dashLengths.empty() || (dashLengths.size() == 2 && dashLengths[0] >= 1000000.0f && dashLengths[1] <= 0.0f);
}

juce::Path TrackingPlotLookAndFeel::createDashedPath (const std::vector<juce::Point<float>>& points,
                                                      const std::vector<float>& dashLengths,
                                                      juce::Rectangle<float> clip,
                                                      const std::vector<uint8_t>& coveredSegments)
{
    juce::Path path;
    if (points.size() < 2 || ! isWalkablePattern (dashLengths))
        return path;

    DashWalker walker (dashLengths, path);
    // A clip with no positive width and height turns clipping off, so each uncovered segment is
    // walked whole.
    const auto unclipped = ! (clip.getWidth() > 0.0f && clip.getHeight() > 0.0f);

    for (size_t k = 1; k < points.size(); ++k)
    {
        const auto a = points[k - 1], b = points[k];
        const auto length = (double) a.getDistanceFrom (b);
        // Zero-length and NaN segments are passed over without moving the pattern.
        if (! (length > 0.0))
            continue;

        // Covered segments draw nothing yet still move the pattern, so the dashes after them stay
        // in phase; a cover list shorter than the segment list counts the remaining segments as
        // uncovered.
        if (k - 1 < coveredSegments.size() && coveredSegments[k - 1] != 0)
        {
            walker.skip (length);
            continue;
        }

        if (unclipped)
        {
            walker.walk (a, b);
            continue;
        }

        double t0 = 0.0, t1 = 1.0;
        // clipToBox narrows the segment to parameters t0..t1 inside the box; a segment wholly
        // outside is skipped at its full length.
        if (! cmp::clipToBox (a, b, clip.getX(), clip.getY(), clip.getRight(), clip.getBottom(), t0, t1))
        {
            walker.skip (length);
            continue;
        }

        const auto at = [&] (double t)
        { return juce::Point<float> ((float) (a.x + (b.x - a.x) * t), (float) (a.y + (b.y - a.y) * t)); };

        // The clipped-off ends are skipped before and after the walk, so the phase matches walking
        // the whole segment. Example: length 10, t0 0.2, t1 0.7: skip 2, walk 5, skip 3.
        if (t0 > 0.0)
            walker.skip (t0 * length);
        walker.walk (at (t0), at (t1));
        if (t1 < 1.0)
            walker.skip ((1.0 - t1) * length);
    }
    return path;
}

void TrackingPlotLookAndFeel::drawLineSample (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour,
                                              const std::vector<float>& dashLengths, float thickness)
{
    const auto y = bounds.getCentreY();
    juce::Path line;
    line.startNewSubPath (bounds.getX(), y);
    line.lineTo (bounds.getRight(), y);

    const juce::PathStrokeType stroke (thickness);
    g.setColour (colour);

    if (isSolidPattern (dashLengths))
    {
        g.strokePath (line, stroke);
        return;
    }

    // JUCE's dasher never finishes on a pattern without a positive total.
    if (! isWalkablePattern (dashLengths))
        return;

    juce::Path dashed;
    // JUCE's dasher serves here because the sample is a single straight segment with nothing
    // covered or clipped.
    stroke.createDashedStroke (dashed, line, dashLengths.data(), (int) dashLengths.size(), juce::AffineTransform(),
                               1.0f);
    g.fillPath (dashed);
}

TrackingPlotLookAndFeel::TrackingPlotLookAndFeel()
{
    // The colour ids are set once here; drawing code reads them back with findColour.
    const juce::Colour text (Palette::secondaryText), frame (Palette::secondaryOutline), panel (Palette::button);
    setColour (cmp::backgroundColourId, juce::Colour (Palette::list));
    setColour (cmp::gridColourId, frame.withAlpha (0.42f));
    setColour (cmp::fineGridColourId, juce::Colour (Palette::outline).withAlpha (0.18f));
    setColour (cmp::xTickLabelColourId, text);
    setColour (cmp::yTickLabelColourId, text);
    setColour (cmp::frameColourId, frame.withAlpha (0.85f));
    setColour (cmp::xLabelColourId, text);
    setColour (cmp::yLabelColourId, text);
    setColour (cmp::titleColourId, text);
    setColour (cmp::traceLabelBackgroundColourId, panel.withAlpha (0.94f));
    setColour (cmp::traceLabelFrameColourId, frame);
    setColour (cmp::traceLabelTextColourId, juce::Colour (Palette::primaryText));
    setColour (cmp::legendBackgroundColourId, panel.withAlpha (0.92f));
    setColour (cmp::selectionColourId, juce::Colour (Palette::accent).withAlpha (0.85f));
    setColour (juce::Label::textColourId, text);
}

void TrackingPlotLookAndFeel::drawGraphLine (juce::Graphics& g, const cmp::Plot::GraphLineDrawData& line)
{
    const auto& points = line.points;
    if (points.size() < 2)
        return;

    const auto& a = line.attributes;
    // Unset attributes fall back to the first graph colour, a 1 px mitered stroke with rounded
    // ends, and no dashes; an opacity replaces the colour's alpha.
    auto colour = a.colour.value_or (findColour (cmp::firstGraphColourId));
    if (a.opacity.has_value())
        colour = colour.withAlpha (*a.opacity);
    g.setColour (colour);

    const auto stroke =
        a.stroke.value_or (juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    const auto& dashes = a.dashLengths.has_value() ? *a.dashLengths : std::vector<float>();

    const auto thickness = stroke.getStrokeThickness();
    if (isSolidPattern (dashes))
    {
        // Solid lines keep the caller's stroke and leave covered segments out; spans then get
        // their outline on top.
        g.strokePath (cmp::Plot::createUncoveredPath (line), stroke);
        if (! line.spans.empty())
            g.fillPath (cmp::Plot::createSpanOutline (line.spans, thickness));
        return;
    }

    // The clip box grows the graph by the thickness plus one pixel on each side, so dashes that
    // end just past the border still draw; anything further out is skipped, not walked.
    const auto e = thickness + 1.0f;
    const auto area = line.graphBounds.toFloat();
    const juce::Rectangle<float> clip (area.getX() - e, area.getY() - e, std::max (0.0f, area.getWidth() + 2.0f * e),
                                       std::max (0.0f, area.getHeight() + 2.0f * e));
    const auto dashed = createDashedPath (points, dashes, clip, line.coveredSegments);
    // Butt ends keep each dash at exactly its pattern length.
    g.strokePath (dashed, juce::PathStrokeType (thickness, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    // Spans are outlined only when the pattern draws at all, matching the transparent style that
    // getLineStyle gives unwalkable patterns.
    if (! line.spans.empty() && isWalkablePattern (dashes))
        g.fillPath (cmp::Plot::createSpanOutline (line.spans, thickness));
}

std::optional<cmp::LineStyle> TrackingPlotLookAndFeel::getLineStyle (const cmp::GraphAttribute& a)
{
    auto colour = a.colour.value_or (findColour (cmp::firstGraphColourId));
    if (a.opacity.has_value())
        colour = colour.withAlpha (*a.opacity);
    const auto thickness = a.stroke.has_value() ? a.stroke->getStrokeThickness() : 1.0f;
    const auto& dashes = a.dashLengths.has_value() ? *a.dashLengths : std::vector<float>();

    // Resolves colour, thickness and dashes exactly as drawGraphLine does, so a style matches the
    // line drawn.
    if (isSolidPattern (dashes))
        return cmp::LineStyle { colour, thickness, {} };
    // A pattern the dash walk would stall on draws nothing, as drawGraphLine does.
    if (! isWalkablePattern (dashes))
        return cmp::LineStyle { colour.withAlpha ((juce::uint8) 0), thickness, {} };
    return cmp::LineStyle { colour, thickness, dashes };
}

void TrackingPlotLookAndFeel::drawLegend (juce::Graphics& g, const std::vector<cmp::LegendEntry>& entries,
                                          juce::Rectangle<int> bounds)
{
    drawLegendRows (
        g, entries, bounds,
        [&] (size_t k, const cmp::LegendEntry& entry, int top, const juce::Font& font)
        {
            // Names too long for the legend end in an ellipsis before the swatch.
            const auto room = std::max (0.0f, (float) (bounds.getWidth() - cmp::legendSwatchAndGaps));
            const auto textWidth = std::min (font.getStringWidthFloat (entry.label), room);
            g.setColour (findColour (cmp::legendTextColourId));
            g.drawText (entry.label,
                        juce::Rectangle<float> ((float) bounds.getX() + 5.0f, (float) top, textWidth, font.getHeight()),
                        juce::Justification::centredLeft, true);

            // A more entry shows its text but no swatch.
            if (entry.more)
                return;
            // The swatch starts 10 px after the capped text width, so it stays inside the legend.
            const auto swatchX = (float) bounds.getX() + textWidth + 10.0f;
            const auto swatchY = (float) top + font.getHeight() / 2.0f;
            // A style stored at the same index overrides the entry's colour and adds its dashes;
            // entries beyond legendStyles draw solid in their own colour.
            const auto hasStyle = k < legendStyles.size();
            const auto colour = hasStyle ? legendStyles[k].colour : entry.colour;
            const auto dashes = hasStyle ? legendStyles[k].dashLengths : std::vector<float>();

            juce::Path swatch;
            swatch.startNewSubPath (swatchX, swatchY);
            swatch.lineTo (swatchX + 26.0f, swatchY);
            g.setColour (colour);
            const juce::PathStrokeType stroke (2.0f);
            // An unwalkable pattern gets no swatch, just as its line draws nothing.
            if (dashes.empty())
                g.strokePath (swatch, stroke);
            else if (isWalkablePattern (dashes))
            {
                juce::Path dashed;
                stroke.createDashedStroke (dashed, swatch, dashes.data(), (int) dashes.size(), juce::AffineTransform(),
                                           1.0f);
                g.fillPath (dashed);
            }
        });
}

void TrackingPlotLookAndFeel::drawLegendBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    const auto r = bounds.toFloat();
    g.setColour (findColour (cmp::legendBackgroundColourId));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (juce::Colour (Palette::secondaryOutline).withAlpha (0.9f));
    // The outline is inset half a pixel so that its 1 px stroke lies inside the filled box; the
    // size is kept from going negative.
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f),
                            std::max (0.0f, r.getHeight() - 1.0f), 6.0f, 1.0f);
}

void TrackingPlotLookAndFeel::drawTraceLabelBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    const auto r = bounds.toFloat();
    g.setColour (findColour (cmp::traceLabelBackgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (findColour (cmp::traceLabelFrameColourId));
    g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, std::max (0.0f, r.getWidth() - 1.0f),
                            std::max (0.0f, r.getHeight() - 1.0f), 5.0f, 1.0f);
}

juce::Rectangle<int> TrackingPlotLookAndFeel::getGraphBounds (juce::Rectangle<int> plotBounds,
                                                              const cmp::Plot& plot) const
{
    constexpr int margin = 15, small = 5;
    const auto tickFont = getTickLabelFont();
    const auto labelFont = getXYTitleFont();
    const auto labelHeight = (int) labelFont.getHeight();
    const auto tickHeight = (int) tickFont.getHeight();

    const auto zeros = (int) tickFont.getStringWidthFloat ("000000");
    const auto wides = (int) tickFont.getStringWidthFloat ("WWWWWW");
    const auto widestX = plot.getMaxXTickLabelWidth();
    const auto widestY = plot.getMaxYTickLabelWidth();

    auto left = plot.getYLabel().isNotEmpty() ? labelHeight + 2 * margin : margin;
    // The left margin fits the y label, when there is one, plus the widest y tick label, at least
    // six zeros wide.
    left += widestY != 0 ? std::max (widestY + small, zeros + small) : zeros + small;
    // Example: width 400, widest x tick label 60 px, six W's 48 px: right = 400 − max(30, 24) =
    // 370.
    const auto right = plotBounds.getWidth() - (widestX != 0 ? std::max (widestX / 2, wides / 2) : wides / 2);
    auto top = margin + small;
    if (plot.getTitle().isNotEmpty())
        top += labelHeight + margin;
    auto bottom = plotBounds.getHeight() - (margin + tickHeight + small);
    if (plot.getXLabel().isNotEmpty())
        bottom -= labelHeight + margin;

    // When the margins cross on a small plot, the min gives a zero-sized rectangle at the smaller
    // edge instead of a negative one.
    const auto gx = std::min (right, left), gy = std::min (bottom, top);
    return juce::Rectangle<int> (gx, gy, right - gx, bottom - gy).translated (plotBounds.getX(), plotBounds.getY());
}

juce::Point<int> TrackingPlotLookAndFeel::getLegendPosition (juce::Rectangle<int> graphBounds,
                                                             juce::Rectangle<int> legendBounds) const
{
    // The legend sits in the graph's lower-left corner, 5 px in from both edges.
    return { graphBounds.getX() + 5, graphBounds.getY() + graphBounds.getHeight() - legendBounds.getHeight() - 5 };
}

juce::Rectangle<int> TrackingPlotLookAndFeel::getLegendBounds (juce::Rectangle<int> graphBounds,
                                                               const std::vector<cmp::LegendEntry>& entries) const
{
    return legendBoundsFor (graphBounds, entries, false);
}

juce::Font TrackingPlotLookAndFeel::getXYTitleFont() const { return juce::Font (15.0f, juce::Font::plain); }

cmp::Ticks TrackingPlotLookAndFeel::computeXTicks (juce::Rectangle<int> graphBounds, const cmp::Plot& plot,
                                                   cmp::Lim limits)
{
    // The limits are stored before the base computes the ticks; the known flag shows whether any x
    // limits have been seen yet.
    xLimits = limits;
    xLimitsKnown = true;
    return cmp::PlotLookAndFeel::computeXTicks (graphBounds, plot, limits);
}

cmp::Ticks TrackingPlotLookAndFeel::computeYTicks (juce::Rectangle<int> graphBounds, const cmp::Plot& plot,
                                                   cmp::Lim limits)
{
    // Same as for x: the latest y limits are kept, and the flag marks them as known.
    yLimits = limits;
    yLimitsKnown = true;
    return cmp::PlotLookAndFeel::computeYTicks (graphBounds, plot, limits);
}
