#pragma once

#include "CurveLibrary.h"
#include "DeconvolutionResult.h"
#include "Plot.h"
#include "TrackingPlotLookAndFeel.h"

#include <memory>
#include <vector>

/** The whole impulse response (hFull) of the measurement ("Live") and of the visible library
    curves over milliseconds, with the measurement's extraction windows as tinted bands,
    bounded zoom by keys, wheel and drag selection, and a double-click trace point toggle.
    Message thread only.
*/
class TimePlot final : public cmp::Plot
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

    /** Zooms both chosen axes linearly about their centres; refused, changing nothing, when
        the x span would leave 0.3..60000 ms or the y span 1e−6..10. True when applied.
    */
    bool zoomBy (float factor, bool zoomX, bool zoomY);

    /** Whether a drag from a to b (plot coordinates) selects a range the plot may zoom to. */
    [[nodiscard]] bool acceptsSelection (juce::Point<int> a, juce::Point<int> b) const;

    /** x pixel of a sample index in the current view, clamped to the visible range. */
    [[nodiscard]] float sampleToPixel (int sample, juce::Rectangle<int> area) const;

    [[nodiscard]] const std::vector<WindowOverlay>& getOverlays() const { return overlays; }
    [[nodiscard]] double getOverlaySampleRate() const { return overlaySampleRate; }
    [[nodiscard]] bool hasPlottedData() const { return hasData; }
    [[nodiscard]] bool isTracePointShown() const { return tracePointShown; }
    [[nodiscard]] const TrackingPlotLookAndFeel& getTrackingLookAndFeel() const { return lookAndFeel; }

    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    [[nodiscard]] bool viewKnown() const;

    OverlayLookAndFeel lookAndFeel;
    std::vector<WindowOverlay> overlays;
    double overlaySampleRate = 0.0;
    juce::Point<int> mouseDownPosition;
    juce::Point<int> lastMousePosition;
    bool hasData = false;
    bool tracePointShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimePlot)
};
