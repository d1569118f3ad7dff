#pragma once

#include "LevelSeries.h"
#include "TrackingPlotLookAndFeel.h"
#include "ZoomablePlot.h"

/** One chart of a level series: the THD and h2 .. h5 in percent (logarithmic axis) against
    the drive level at one frequency, the compression of the fundamental against the drive
    level at that frequency, or the drive level at 1, 3 and 10 % THD against frequency.
    Zoom and the trace point as on the result plots. Message thread only.
*/
class LevelSeriesPlot final : public ZoomablePlot
{
public:
    enum class Kind
    {
        distortion,
        compression,
        maxLevel
    };

    explicit LevelSeriesPlot (Kind kind);
    ~LevelSeriesPlot() override;

    /** Draws series, the first two kinds at frequencies[frequencyIndex] (atHz for a negative
        index), and fits the axes to it. Steps or frequencies without a value are left out of
        their line; a line of fewer than two points is not drawn.
    */
    void setSeries (const LevelSeries& series, int frequencyIndex);

    [[nodiscard]] Kind getKind() const { return kind; }

    static constexpr juce::uint32 limitColours[3] { 0xff6fcf7a, 0xffe8b04a, 0xffe05d5d };

private:
    [[nodiscard]] bool zoomAllowed (cmp::Lim x, cmp::Lim y) const override;
    [[nodiscard]] bool selectionAllowed (double xLo, double xHi, double ySpan) const override;

    const Kind kind;
    TrackingPlotLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelSeriesPlot)
};
