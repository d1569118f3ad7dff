#pragma once

#include "CurveLibrary.h"
#include "DeconvolutionResult.h"
#include "TrackingPlotLookAndFeel.h"
#include "ZoomablePlot.h"

#include <memory>
#include <vector>

/** The whole impulse response (hFull) of the measurement ("Live") and of the visible library
    curves over milliseconds, with the measurement's extraction windows as tinted bands,
    bounded zoom by keys, wheel and drag selection, and a double-click trace point toggle.
    Message thread only.
*/
class TimePlot final : public ZoomablePlot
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

    TimePlot();
    ~TimePlot() override;

    /** Same arguments as FrequencyPlot::setData. */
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

    void paintOverChildren (juce::Graphics& g) override;

private:
    /** Zoom and selections stay within 0.3..60000 ms as x span and 1e−6..10 as y span. */
    [[nodiscard]] bool zoomAllowed (cmp::Lim x, cmp::Lim y) const override;
    [[nodiscard]] bool selectionAllowed (double xLo, double xHi, double ySpan) const override;

    OverlayLookAndFeel lookAndFeel;
    std::vector<WindowOverlay> overlays;
    double overlaySampleRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimePlot)
};
