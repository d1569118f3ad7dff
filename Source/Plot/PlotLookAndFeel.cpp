/*
 * Gives the chart a dark look. The constructor loads the fixed colour table for ids 0 up to
 * selectionColourId and the graph palette from firstGraphColourId upward, and defaultColour reads
 * the same two tables without needing an instance. Line drawing resolves each graph's optional
 * colour, opacity, stroke and dash pattern, falling back to the first graph colour and a one-pixel
 * stroke, and getLineStyle reports that same resolution without drawing. Layout methods cut the
 * graph rectangle out of the plot bounds using the fonts and margins, and they put the legend in
 * the graph's upper right corner. Tick placement is handed to layoutTicks.
 */
#include "PlotLookAndFeel.h"

#include <cmath>

namespace cmp
{
namespace
{
// Holds one colour per graph slot, set from firstGraphColourId upward. Its length,
// numGraphColours, is the bound used by both the constructor loop and defaultColour.
constexpr juce::uint32 graphPalette[numGraphColours] { 0xffec7063, 0xffa569bd, 0xff85c1e9,
                                                       0xff73c6b6, 0xfff4d03f, 0xffeb984e };

// The colours of backgroundColourId..selectionColourId, in id order.
constexpr juce::uint32 kitColours[] { 0xff1d2027, 0xff4a505c, 0xff30343c, 0xffc8ccd4, 0xffc8ccd4, 0xff6f7683,
                                      0xffdadde3, 0xffdadde3, 0xffdadde3, 0xff2a2e36, 0xff6f7683, 0xffecf0f1,
                                      0xffec7063, 0xffecf0f1, 0xffecf0f1, 0xff2a2e36, 0xffffffff };

// Returns true when the pattern cannot be dashed: it is absent, empty, has any negative or
// non-finite length, or sums to zero, so both callers fall back to a solid stroke. For example,
// {4, 2} gives false, while {0, 0} and {3, -1} both give true.
bool hasSolidDashes (const std::optional<std::vector<float>>& dashes)
{
    if (! dashes.has_value() || dashes->empty())
        return true;
    double total = 0.0;
    for (auto d : *dashes)
    {
        if (! std::isfinite (d) || d < 0.0f)
            return true;
        total += d;
    }
    // A zero total means every length is zero, which would leave no visible dash.
    return ! (total > 0.0);
}
} // namespace

// Ids 0 to selectionColourId index kitColours directly, so the table's order must match the id
// order. The graph colours follow at their own base id.
PlotLookAndFeel::PlotLookAndFeel()
{
    for (int id = 0; id <= selectionColourId; ++id)
        setColour (id, juce::Colour (kitColours[id]));
    for (int i = 0; i < numGraphColours; ++i)
        setColour (firstGraphColourId + i, juce::Colour (graphPalette[i]));
}

// Reads the same two tables as the constructor, so it gives the colour an id starts with even
// after setColour has changed it on an instance.
juce::Colour PlotLookAndFeel::defaultColour (int colourId)
{
    if (colourId >= 0 && colourId <= selectionColourId)
        return juce::Colour (kitColours[colourId]);
    if (colourId >= firstGraphColourId && colourId < firstGraphColourId + numGraphColours)
        return juce::Colour (graphPalette[colourId - firstGraphColourId]);
    return juce::Colours::transparentBlack;
}

// A line with fewer than two points draws nothing. A set opacity replaces the colour's alpha,
// whether the colour came from the attributes or from the first graph colour.
void PlotLookAndFeel::drawGraphLine (juce::Graphics& g, const Plot::GraphLineDrawData& line)
{
    if (line.points.size() < 2)
        return;

    const auto& a = line.attributes;
    auto colour = a.colour.value_or (findColour (firstGraphColourId));
    if (a.opacity.has_value())
        colour = colour.withAlpha (*a.opacity);
    const auto stroke = a.stroke.value_or (juce::PathStrokeType (1.0f));

    // Spans are filled as outlines of the stroke's thickness on top of the line in both branches
    // below.
    const auto path = Plot::createUncoveredPath (line);

    g.setColour (colour);
    // A solid pattern is stroked directly. Otherwise createDashedStroke turns the path into a
    // dashed outline, which is filled rather than stroked.
    if (hasSolidDashes (a.dashLengths))
    {
        g.strokePath (path, stroke);
        if (! line.spans.empty())
            g.fillPath (Plot::createSpanOutline (line.spans, stroke.getStrokeThickness()));
        return;
    }

    juce::Path dashed;
    // Reached only when hasSolidDashes was false, so dashLengths holds a non-empty pattern with a
    // positive finite total here.
    stroke.createDashedStroke (dashed, path, a.dashLengths->data(), (int) a.dashLengths->size());
    g.fillPath (dashed);
    if (! line.spans.empty())
        g.fillPath (Plot::createSpanOutline (line.spans, stroke.getStrokeThickness()));
}

// Resolves the attributes the same way drawGraphLine does. A solid pattern is reported as an empty
// dash vector, and a value is always returned.
std::optional<LineStyle> PlotLookAndFeel::getLineStyle (const GraphAttribute& a)
{
    auto colour = a.colour.value_or (findColour (firstGraphColourId));
    if (a.opacity.has_value())
        colour = colour.withAlpha (*a.opacity);
    const auto thickness = a.stroke.has_value() ? a.stroke->getStrokeThickness() : 1.0f;
    return LineStyle { colour, thickness, hasSolidDashes (a.dashLengths) ? std::vector<float>() : *a.dashLengths };
}

// Each labelled row gets a 26-pixel swatch from x+5 to x+31 at the row's vertical centre, then its
// label from x+36 in a box that ends 5 pixels short of the right edge. Entries flagged more get
// text only.
void PlotLookAndFeel::drawLegend (juce::Graphics& g, const std::vector<LegendEntry>& entries,
                                  juce::Rectangle<int> bounds)
{
    drawLegendRows (g, entries, bounds,
                    [&] (size_t, const LegendEntry& entry, int top, const juce::Font& font)
                    {
                        // Example: with the 14-point legend font and a row starting at top 20, the
                        // swatch lies at y 27.
                        const auto swatchY = (float) top + font.getHeight() / 2.0f;
                        g.setColour (entry.colour);
                        if (! entry.more)
                            g.drawLine ((float) bounds.getX() + 5.0f, swatchY, (float) bounds.getX() + 31.0f, swatchY,
                                        2.0f);
                        g.setColour (findColour (legendTextColourId));
                        g.drawText (entry.label, bounds.getX() + 36, top, bounds.getWidth() - 41,
                                    (int) font.getHeight(), juce::Justification::centredLeft, true);
                    });
}

// Fills the area and then draws a one-pixel frame. drawLegendRows calls this before the rows, so
// the rows paint over it.
void PlotLookAndFeel::drawLegendBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.setColour (findColour (legendBackgroundColourId));
    g.fillRect (bounds);
    g.setColour (findColour (frameColourId));
    g.drawRect (bounds, 1);
}

void PlotLookAndFeel::drawTraceLabelBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.setColour (findColour (traceLabelBackgroundColourId));
    g.fillRect (bounds);
}

// Works in plot-local coordinates and translates at the end. With this class's margins of 15 and
// 5, the 20-point title font, a Y label and a widest Y tick label of 40, left is 20 + 30 + 40 + 5
// = 95.
juce::Rectangle<int> PlotLookAndFeel::getGraphBounds (juce::Rectangle<int> plotBounds, const Plot& plot) const
{
    const auto margin = getMargin(), small = getSmallMargin();
    const auto labelHeight = (int) getXYTitleFont().getHeight();
    const auto tickHeight = (int) getTickLabelFont().getHeight();

    const auto left =
        (plot.getYLabel().isNotEmpty() ? labelHeight + 2 * margin : margin) + plot.getMaxYTickLabelWidth() + small;
    // Leaves room for half the widest X tick label, or the margin if that is larger, so the last
    // tick label fits.
    const auto right = plotBounds.getWidth() - std::max (plot.getMaxXTickLabelWidth() / 2, margin);
    const auto top = margin + small + (plot.getTitle().isNotEmpty() ? labelHeight + margin : 0);
    // Reserves the tick label row, and also the X label row when an X label is set.
    const auto bottom = plotBounds.getHeight() - (margin + tickHeight + small)
                        - (plot.getXLabel().isNotEmpty() ? labelHeight + margin : 0);

    // Right and bottom are raised to at least left and top, so a plot too small for its labels
    // gives an empty rectangle rather than a negative size.
    return juce::Rectangle<int>::leftTopRightBottom (left, top, std::max (left, right), std::max (top, bottom))
        .translated (plotBounds.getX(), plotBounds.getY());
}

juce::Point<int> PlotLookAndFeel::getLegendPosition (juce::Rectangle<int> graphBounds,
                                                     juce::Rectangle<int> legendBounds) const
{
    // Inset 5 pixels from the graph's right and top edges.
    return { graphBounds.getRight() - legendBounds.getWidth() - 5, graphBounds.getY() + 5 };
}

juce::Rectangle<int> PlotLookAndFeel::getLegendBounds (juce::Rectangle<int> graphBounds,
                                                       const std::vector<LegendEntry>& entries) const
{
    return legendBoundsFor (graphBounds, entries, true);
}

juce::Rectangle<int> PlotLookAndFeel::legendBoundsFor (juce::Rectangle<int> graphBounds,
                                                       const std::vector<LegendEntry>& entries, bool roundUp) const
{
    auto size = legendSize (entries, getLegendFont(), roundUp);
    if (size.isEmpty())
        return {};
    // The width is clamped before positioning, so getLegendPosition uses the clamped width and the
    // right edge stays 5 pixels inside the graph.
    size.setWidth (std::min (size.getWidth(), legendMaxWidth (graphBounds)));
    return size.withPosition (getLegendPosition (graphBounds, size));
}

juce::Font PlotLookAndFeel::getXYTitleFont() const { return juce::Font (20.0f, juce::Font::plain); }

// The kit's tick-label face, "Arial Rounded MT", is a Windows font; Linux draws the
// default sans-serif in its place.
juce::Font PlotLookAndFeel::getTickLabelFont() const
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 16.0f, juce::Font::plain);
}

juce::Font PlotLookAndFeel::getLegendFont() const { return juce::Font (14.0f, juce::Font::plain); }

Ticks PlotLookAndFeel::computeXTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits)
{
    // Asks layoutTicks for a spacing of 80 pixels per tick across the width. The Y axis below uses
    // 40 pixels down its height.
    return computeTicks (limits, plot.getXScaling(), graphBounds.getWidth(), 80);
}

Ticks PlotLookAndFeel::computeYTicks (juce::Rectangle<int> graphBounds, const Plot& plot, Lim limits)
{
    return computeTicks (limits, plot.getYScaling(), graphBounds.getHeight(), 40);
}

Ticks PlotLookAndFeel::computeTicks (Lim limits, Scaling scaling, int lengthPixels, int spacingPixels)
{
    return layoutTicks (limits, scaling, lengthPixels, spacingPixels);
}
} // namespace cmp
