#pragma once

#include "CurveSummariser.h"

#include "DeconvolutionResult.h"
#include "DistortionTable.h"
#include "FrequencyPlot.h"
#include "TrackingPlotLookAndFeel.h"
#include "VisibleCurve.h"
#include "ZoomablePlot.h"

#include <map>
#include <memory>
#include <vector>

/** How the distortion view states a level relative to the fundamental. */
enum class DistortionUnits
{
    percent = 0, // logarithmic axis in percent over DistortionPlot::fullRange
    decibels = 1 // linear axis in dB over DistortionPlot::fullRange
};

/** One level at 1 kHz drawn with the THD display: where on the y axis, in what colour, and
    the text of its label ("h2: 1.06 %").
*/
struct DistortionMarker
{
    float axisValue = 0.0f;
    juce::Colour colour;
    juce::String text;
};

/** Harmonic distortion against the fundamental's frequency, the rule of the distortion CSV
    at pointsPerOctave points per octave: h2 .. h6+ of the measurement in the order colours,
    its THD in a colour of its own and a heavier line, its noise floor (read as h2 is read)
    grey and dashed; the THD of each visible library curve dashed in its style. Ranges where the
    harmonics are not resolved are shaded. With the THD display on, the level of every
    order and of the THD at 1 kHz is marked. The y scaling is fixed at construction: the
    panel makes a new plot when the units change. Message thread only.
*/
class DistortionPlot final : public ZoomablePlot, private CurveSummariser::Listener
{
public:
    /** Shares summariser with the panel's other plots; without one the plot makes its own. */
    explicit DistortionPlot (DistortionUnits units, std::shared_ptr<CurveSummariser> summariser = nullptr);
    ~DistortionPlot() override;

    /** Rebuilds every line, the shading and the markers from the measurement and the library
        curves, orders 2..maxOrder (clamped to 1..6). The x axis is fitted to the band of the
        measurement (else the first library curve) from its start to half its end when
        autoScale is 1 or nothing was plotted yet; the y axis then returns to its full range.
        When nothing can be drawn the plot keeps what it showed. The summaries of results that
        came without one and smoothed curves are prepared off the message thread; until they
        have arrived the plot keeps what it shows, then redraws by itself.
    */
    void setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                  int maxOrder, int autoScale);
    void setShowThd (bool shouldShow);

    /** Smooths every order and the noise floor to 1/fraction octave (0: off) before they are
        divided by the smoothed h1, from the next setData on. The THD markers keep the
        unsmoothed levels at 1 kHz.
    */
    void setSmoothing (int fraction);
    [[nodiscard]] int getSmoothing() const { return smoothing; }
    [[nodiscard]] bool isPreparingCurves() const { return pending.isHolding(); }

    [[nodiscard]] DistortionUnits getUnits() const { return units; }
    [[nodiscard]] bool isShowingThd() const { return showThd; }
    /** Fundamental frequency ranges whose harmonics are not resolved, low to high. */
    [[nodiscard]] const std::vector<cmp::Lim>& getUnresolvedRanges() const { return unresolved; }
    [[nodiscard]] const std::vector<DistortionMarker>& getMarkers() const { return markers; }
    [[nodiscard]] float getThdPercent() const { return thdPercent; }

    /** A percentage of the fundamental as the y axis plots it. */
    [[nodiscard]] static float toAxis (double percent, DistortionUnits units);
    /** The y axis's whole range. */
    [[nodiscard]] static cmp::Lim fullRange (DistortionUnits units);
    /** "1.06 %" or "-39.5 dB". */
    [[nodiscard]] static juce::String formatLevel (double percent, DistortionUnits units);

    static constexpr juce::uint32 thdColour = 0xff3fd8d0;
    static constexpr juce::uint32 noiseFloorColour = 0xff8e8e8e;
    static const std::vector<float> noiseFloorDashes;
    static constexpr int pointsPerOctave = 96;

    void paintOverChildren (juce::Graphics& g) override;

private:
    /** Zoom and selections stay within 1.1..48000 as x ratio and 6..400 dB as y span. */
    [[nodiscard]] bool zoomAllowed (cmp::Lim x, cmp::Lim y) const override;
    [[nodiscard]] bool selectionAllowed (double xLo, double xHi, double ySpan) const override;

    void curvesPrepared() override;

    const DistortionUnits units;
    TrackingPlotLookAndFeel lookAndFeel;
    std::vector<cmp::Lim> unresolved;
    std::vector<DistortionMarker> markers;
    float thdPercent = 0.0f;
    bool showThd = false;

    /** A stored curve's THD line as worked out for a smoothing and a number of orders. */
    struct StoredThdLine
    {
        std::weak_ptr<const DeconvolutionResult> owner;
        int smoothing = 0, orders = 0;
        cmp::LinePointer line; // null when fewer than two rows have a THD
        std::vector<cmp::Lim> unresolved;
    };
    std::map<const DeconvolutionResult*, StoredThdLine> storedThdLines;

    int smoothing = 0;
    HeldPlotRequest pending; // a setData that waits for the summariser
    std::shared_ptr<CurveSummariser> summariser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DistortionPlot)
};
