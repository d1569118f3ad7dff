#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The look and feel of both result plots: the program's dark palette, graph lines with a
    dash generator clipped to the graph area, a compact legend in the lower left corner and
    the axis limits the plot last laid its ticks out with.
*/
class TrackingPlotLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Swatch of one legend row or library curve: empty dashLengths draw solid. */
    struct LegendStyle
    {
        juce::Colour colour;
        std::vector<float> dashLengths;
    };

    TrackingPlotLookAndFeel() = default;

    /** A horizontal line through the vertical centre of bounds, dashed with a non-empty
        dashLengths. The library tree draws its swatches with this.
    */
    static void drawLineSample (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour,
                                const std::vector<float>& dashLengths, float thickness);

    /** True for an empty list and for the measurement's {1000000, 0}: drawn as one solid line. */
    [[nodiscard]] static bool isSolidPattern (const std::vector<float>& dashLengths);

    /** The dashes of the polyline through points, each clipped to clip, as sub-paths of one
        path. The pattern's phase runs on across joints and across clipped-away stretches,
        so a line looks the same whether or not part of it lies outside clip. A clip
        without area draws the whole line.
    */
    [[nodiscard]] static juce::Path createDashedPath (const std::vector<juce::Point<float>>& points,
                                                      const std::vector<float>& dashLengths,
                                                      juce::Rectangle<float> clip);

    std::vector<LegendStyle> legendStyles;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackingPlotLookAndFeel)
};
