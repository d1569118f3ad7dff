#pragma once

#include "CurveSummariser.h"
#include "DeconvolutionResult.h"
#include "TrackingPlotLookAndFeel.h"
#include "VisibleCurve.h"
#include "ZoomablePlot.h"

#include <map>
#include <memory>
#include <vector>

/** The whole impulse response (hFull) of the measurement ("Live") and of the visible library
    curves over milliseconds, linear or in dB, with the measurement's extraction windows as
    tinted bands under the lines,
    bounded zoom by keys, wheel and drag selection, and a double-click trace point toggle.
    Message thread only.
*/
class TimePlot final : public ZoomablePlot, private CurveSummariser::Listener
{
public:
    /** The time plot's own look and feel; it changes nothing of its base. */
    class OverlayLookAndFeel final : public TrackingPlotLookAndFeel
    {
    };

    /** One extraction window in samples of hFull, with its order's colour and label. */
    struct WindowOverlay
    {
        int startSample = 0;
        int peakSample = 0;
        int endSample = 0;
        juce::Colour colour;
        juce::String label;
    };

    /** How the y axis shows the responses: as stored, or as 20 log10 |h| in dB. */
    enum class Scale
    {
        linear,
        decibels
    };

    /** The dB scale's floor: quieter samples (and silence) are drawn at it. */
    static constexpr float decibelFloor = -160.0f;

    /** Shares summariser with the panel's other plots; without one the plot makes its own. */
    explicit TimePlot (std::shared_ptr<CurveSummariser> summariser = nullptr);
    ~TimePlot() override;

    /** Takes effect at the next setData. */
    void setScale (Scale newScale)
    {
        scale = newScale;
        if (! hasPlottedData())
            shownScale = newScale;
    }
    [[nodiscard]] Scale getScale() const { return scale; }
    /** The scale of the lines shown; it follows getScale once they have been drawn. */
    [[nodiscard]] Scale getShownScale() const { return shownScale; }

    /** 20 log10 |h| of every sample, never below decibelFloor. */
    [[nodiscard]] static std::vector<float> decibelValues (const std::vector<float>& samples);

    /** Where a window's label is drawn: its row (0 or 1; -1 when left out) and left edge. */
    struct LabelPlacement
    {
        int row = -1;
        float left = 0.0f;
    };

    /** Lays out the labels of windows whose centre lines lie at x pixels centres, with the
        given text widths, inside graphLeft..graphRight, so that no two overlap. In list
        order (h1 first) each label takes the first free place of: right of its line in row
        j mod 2, right of it in the other row, left of its line in row j mod 2, left of it in
        the other row; a place is free when it keeps labelGap pixels from every label already
        in its row. A label with no free place is left out.
    */
    [[nodiscard]] static std::vector<LabelPlacement> placeLabels (const std::vector<float>& centres,
                                                                  const std::vector<float>& widths, float graphLeft,
                                                                  float graphRight);
    static constexpr float labelGap = 6.0f;

    /** Same arguments as FrequencyPlot::setData. The summaries of results that came without
        one, the dB lines and the pixels of library curves new to the view are prepared off the
        message thread; until they have arrived the plot keeps what it shows, then redraws by
        itself.
    */
    void setData (std::shared_ptr<const DeconvolutionResult> result, const std::vector<VisibleCurve>& curves,
                  int maxOrder, int autoScale);

    /** i × 1000 / sampleRate ms for i = 0..count − 1; empty without samples or rate. */
    [[nodiscard]] static std::vector<float> timeAxisValues (int count, double sampleRate);

    /** Windows 1..min(windows − 1, 6, maxOrder), indices clamped into 0..n − 1. */
    [[nodiscard]] static std::vector<WindowOverlay> buildWindowOverlays (const DeconvolutionResult& result, int n,
                                                                         int maxOrder);

    /** x pixel of a sample index in the current view, clamped to the visible range. */
    [[nodiscard]] float sampleToPixel (int sample, juce::Rectangle<int> area) const;

    [[nodiscard]] const std::vector<WindowOverlay>& getOverlays() const { return overlays; }
    [[nodiscard]] double getOverlaySampleRate() const { return overlaySampleRate; }

    /** True while a setData waits for what is prepared off the message thread. */
    [[nodiscard]] bool isPreparingCurves() const { return pending.isHolding(); }

private:
    /** The bands, centre lines and labels, under the lines so that the responses stay on top. */
    void paintUnderLines (juce::Graphics& g, juce::Rectangle<int> graphArea) override;

    /** Zoom and selections stay within 0.3..60000 ms as x span and 1e−6..10 as y span
        (0.1..400 dB on the dB scale).
    */
    [[nodiscard]] bool zoomAllowed (cmp::Lim x, cmp::Lim y) const override;
    [[nodiscard]] bool selectionAllowed (double xLo, double xHi, double ySpan) const override;

    /** The hFull lines of one result, made once while it stays shown (the dB line only once
        the dB scale asks for it). The owner check catches a freed result whose address a
        newer one has taken.
    */
    struct CachedImpulse
    {
        std::weak_ptr<const DeconvolutionResult> owner;
        cmp::LinePointer linear, decibels;
    };

    /** The line of result on the current scale, from cache or made into next: a view into
        hFull with its summary, or the dB line the summariser made.
    */
    cmp::LinePointer impulseLine (const std::shared_ptr<const DeconvolutionResult>& result,
                                  std::map<const DeconvolutionResult*, CachedImpulse>& next);

    void curvesPrepared() override;
    void show (PlotRequest request);
    /** Shows the held request, whose library lines were laid ahead. */
    void linesLaidAhead();

    OverlayLookAndFeel lookAndFeel;
    std::map<const DeconvolutionResult*, CachedImpulse> impulseCache;
    std::vector<WindowOverlay> overlays;
    double overlaySampleRate = 0.0;
    Scale scale = Scale::linear;
    Scale shownScale = Scale::linear;
    HeldPlotRequest pending; // a setData that waits for the summariser
    std::shared_ptr<CurveSummariser> summariser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimePlot)
};
