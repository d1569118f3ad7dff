/*
 * Keeps the result, the library curves and the view settings that the main panel passes in and
 * reads back. It paints only a rounded dark background, and none of the stored values affect
 * painting.
 */
#pragma once

#include "CurveLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Throwaway stand-in until the real plot panel lands; keeps only what the main panel calls.
enum PlotViewMode
{
    Both = 0,
    FrequencyOnly = 1,
    TimeOnly = 2
};

class PlotPanel final : public juce::Component
{
public:
    PlotPanel() = default;

    void setResult (std::shared_ptr<const DeconvolutionResult> result)
    {
        // A null result, or one whose sample rate is not positive, is ignored and the previous
        // result is kept, but the panel still repaints.
        if (result != nullptr && result->sampleRateHz > 0.0)
            currentResult = std::move (result);
        repaint();
    }
    void setLibraryCurves (std::vector<VisibleCurve> curves)
    {
        visibleCurves = std::move (curves);
        repaint();
    }
    // Orders outside 1..6 are clamped to the nearest end.
    void setMaxOrder (int order) { maxOrder = juce::jlimit (1, 6, order); }
    void setShowThd (bool show) { showThd = show; }
    // Stores any int, including values outside PlotViewMode.
    void setViewMode (int mode) { viewMode = mode; }
    void setTimeAxisLength (int samples, double sampleRate)
    {
        // Span from the first to the last sample in ms, at least 1. For example, 48001 samples at
        // 48000 Hz give 1000 ms, and a single sample gives 0, which becomes 1.
        timeAxisMs = (samples >= 1 && sampleRate > 0.0) ? juce::jmax (1.0f, (float) ((samples - 1) * 1000.0 / sampleRate))
                                                        : 1.0f;
    }

    [[nodiscard]] int getMaxOrder() const { return maxOrder; }
    [[nodiscard]] bool isShowingThd() const { return showThd; }
    [[nodiscard]] int getViewMode() const { return viewMode; }
    [[nodiscard]] const std::shared_ptr<const DeconvolutionResult>& getCurrentResult() const { return currentResult; }
    [[nodiscard]] const std::vector<VisibleCurve>& getLibraryCurves() const { return visibleCurves; }

    void paint (juce::Graphics& g) override
    {
        g.setColour (juce::Colour (0xff1a2232));
        // Inset 12 px from each edge, with a corner radius of 10.
        g.fillRoundedRectangle (getLocalBounds().reduced (12).toFloat(), 10.0f);
    }

    std::shared_ptr<const DeconvolutionResult> currentResult;
    std::vector<VisibleCurve> visibleCurves;
    int maxOrder = 6;
    bool showThd = false;
    int viewMode = Both;
    float timeAxisMs = 1.0f;
};
