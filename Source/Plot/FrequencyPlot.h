#pragma once

#include "CurveSummariser.h"
#include "DeconvolutionResult.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"
#include "TrackingPlotLookAndFeel.h"
#include "VisibleCurve.h"
#include "ZoomablePlot.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

/** Colour of harmonic order k on both plots; orders outside 1..5 get the residual's. */
[[nodiscard]] juce::Colour orderColour (int order);

/** Label of order k, index 0 unused. */
inline const std::array<juce::String, 7> orderLabels { "", "h1 (linear)", "h2", "h3", "h4", "h5", "h6+ residual" };

/** The level of one order at k × 1 kHz, drawn with the THD display. */
struct HarmonicMarker
{
    float frequencyHz = 0.0f;
    float levelDb = noLevelDb;
    juce::Colour colour;
    juce::String label;
};

/** Magnitude per harmonic order in dB over a logarithmic frequency axis, for the current
    measurement (solid) and the visible library curves (dashed by style index), with THD
    markers at k × 1 kHz, the THD box and the measurement's noise floor, bounded zoom by
    keys, wheel and drag selection, and a double-click trace point toggle. Message thread only.
*/
class FrequencyPlot final : public ZoomablePlot, private CurveSummariser::Listener
{
public:
    /** Shares summariser with the panel's other plots; without one the plot makes its own. */
    explicit FrequencyPlot (std::shared_ptr<CurveSummariser> summariser = nullptr);
    ~FrequencyPlot() override;

    /** Rebuilds every line, the legend, the markers and the THD. Orders 1..maxOrder (clamped
        to 1..6); the axes are refitted only when autoScale is 1. When nothing can be drawn
        the plot keeps what it showed. What depends on the number of points (the summaries of
        results that came without one, smoothed curves) is prepared off the message thread,
        and so are the pixels of library curves new to the view: until they have arrived the
        plot keeps what it shows, then redraws by itself.
    */
    void setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                  int maxOrder, int autoScale);
    void setShowThd (bool shouldShow);

    /** Smooths every curve to 1/fraction octave (0: off) from the next setData on. The THD
        markers and the THD box keep the unsmoothed levels.
    */
    void setSmoothing (int fraction);
    [[nodiscard]] int getSmoothing() const { return smoothing; }

    /** True while a setData waits for curves prepared off the message thread. */
    [[nodiscard]] bool isPreparingCurves() const { return pending.isHolding(); }

    /** The y range that shows every value with a 5 % margin; −120..20 dB without spread. */
    [[nodiscard]] static cmp::Lim fitRange (const std::vector<std::vector<float>>& vectors);
    /** The same over lines, from their summaries. */
    [[nodiscard]] static cmp::Lim fitRange (const std::vector<cmp::LinePointer>& lines);

    [[nodiscard]] const std::vector<HarmonicMarker>& getMarkers() const { return markers; }
    [[nodiscard]] float getThdPercent() const { return thdPercent; }
    [[nodiscard]] bool isShowingThd() const { return showThd; }
    [[nodiscard]] size_t getSpectrumCacheSize() const { return spectrumCache.size(); }
    /** The measurement's noise floor, drawn grey and dashed with the THD display. */
    [[nodiscard]] const NoiseFloor& getNoiseFloor() const { return noiseFloor; }

    void paintOverChildren (juce::Graphics& g) override;

private:
    /** The lines of orders 1..6 of one result shown unsmoothed (the live one or a library
        curve's), made once while it stays shown. The
        owner check catches a freed result whose address a newer one has taken.
    */
    struct CachedCurves
    {
        std::weak_ptr<const DeconvolutionResult> owner;
        std::array<cmp::LinePointer, 7> lines;
    };

    /** Lines of orders 1..limit as views into curves and their pyramids, which owner keeps
        alive: nothing per point.
    */
    [[nodiscard]] static std::array<cmp::LinePointer, 7> linesOf (const HarmonicCurves& curves,
                                                                  const std::array<MinMaxPyramid, 7>& summaries,
                                                                  const std::shared_ptr<const void>& owner, int limit);

    /** Zoom and selections stay within 1.1..48000 as x ratio and 6..400 dB as y span. */
    [[nodiscard]] bool zoomAllowed (cmp::Lim x, cmp::Lim y) const override;
    [[nodiscard]] bool selectionAllowed (double xLo, double xHi, double ySpan) const override;
    void syncSpectrumCache (const std::shared_ptr<const DeconvolutionResult>& live,
                            const std::vector<VisibleCurve>& curves);

    void curvesPrepared() override;
    void show (PlotRequest request);
    /** Shows the held request, whose library lines were laid ahead. */
    void linesLaidAhead();

    TrackingPlotLookAndFeel lookAndFeel;
    std::map<const DeconvolutionResult*, CachedCurves> spectrumCache;
    std::vector<HarmonicMarker> markers;
    NoiseFloor noiseFloor;
    float thdPercent = 0.0f;
    bool showThd = false;
    int smoothing = 0;
    HeldPlotRequest pending; // a setData that waits for the summariser
    std::shared_ptr<CurveSummariser> summariser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FrequencyPlot)
};
