#pragma once

#include "LevelSeries.h"
#include "LevelSeriesPlot.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The "Level series" view: the THD and h2 .. h5 against level and the compression against
    level at a chosen frequency side by side, the level at 1, 3 and 10 % THD against
    frequency below them, and the choice of the frequency (the series' own, then each
    third-octave frequency of its table). It draws no background: it lies on the upper card.
    Message thread only.
*/
class LevelSeriesView final : public juce::Component
{
public:
    LevelSeriesView();
    ~LevelSeriesView() override;

    /** Shows series at its atHz. */
    void setSeries (LevelSeries series);

    /** Shows the first two charts at series.frequencies[index], or at atHz for -1. */
    void setFrequencyIndex (int index);

    [[nodiscard]] int getFrequencyIndex() const { return frequencyIndex; }
    [[nodiscard]] const LevelSeries& getSeries() const { return series; }
    [[nodiscard]] LevelSeriesPlot& getPlot (LevelSeriesPlot::Kind kind);
    [[nodiscard]] juce::ComboBox& getFrequencyChoice() { return frequencyChoice; }

    /** "Level series at 1000 Hz: 14 steps, -40 ... -1 dBFS". */
    [[nodiscard]] juce::String describe() const;

    void resized() override;

private:
    void showFrequency();

    LevelSeries series;
    int frequencyIndex = -1;
    juce::Label heading;
    juce::ComboBox frequencyChoice;
    LevelSeriesPlot distortionPlot { LevelSeriesPlot::Kind::distortion };
    LevelSeriesPlot compressionPlot { LevelSeriesPlot::Kind::compression };
    LevelSeriesPlot maxLevelPlot { LevelSeriesPlot::Kind::maxLevel };
    juce::Label distortionTitle, compressionTitle, maxLevelTitle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelSeriesView)
};
