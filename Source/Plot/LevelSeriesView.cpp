/*
 * Keeps a copy of a level series and shows it in three charts, with a combo box that picks the
 * frequency of the distortion and compression charts. The box lists the series' own frequency and
 * then each frequency of its table, with item id = frequency index + 2. A choice made in the box
 * goes through setFrequencyIndex to showFrequency, which redraws the first two charts and the
 * heading. The level chart depends only on the series, so only setSeries redraws it. Selections
 * made from code send no notification, so onChange fires only on a user's choice.
 */
#include "LevelSeriesView.h"

#include "Palette.h"

namespace
{
juce::String hertz (double f)
{
    // Below 100 Hz one decimal is kept and above it the value is rounded: 31.5 gives "31.5 Hz" and
    // 1000.4 gives "1000 Hz".
    return (f < 100.0 ? juce::String (f, 1) : juce::String (juce::roundToInt (f))) + " Hz";
}

void styleTitle (juce::Label& label, const juce::String& text, float size)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (Palette::secondaryText));
    label.setFont (juce::Font (size, juce::Font::bold));
}
} // namespace

LevelSeriesView::LevelSeriesView()
{
    styleTitle (heading, "Level series", 15.0f);
    styleTitle (distortionTitle, "Distortion against level", 13.0f);
    styleTitle (compressionTitle, "Compression against level", 13.0f);
    styleTitle (maxLevelTitle, "Level at 1, 3 and 10 % THD against frequency", 13.0f);
    for (auto* c :
         std::initializer_list<juce::Component*> { &heading, &frequencyChoice, &distortionPlot, &compressionPlot,
                                                   &maxLevelPlot, &distortionTitle, &compressionTitle, &maxLevelTitle })
        addAndMakeVisible (c);

    frequencyChoice.setTooltip ("The frequency of the distortion and compression charts");
    // Id 1 maps to -1 (atHz) and id 2 to index 0. With nothing selected, getSelectedId returns 0,
    // which gives -2, and setFrequencyIndex rejects it.
    frequencyChoice.onChange = [this] { setFrequencyIndex (frequencyChoice.getSelectedId() - 2); };
}

LevelSeriesView::~LevelSeriesView() = default;

void LevelSeriesView::setSeries (LevelSeries newSeries)
{
    series = std::move (newSeries);
    // Clearing without a notification keeps onChange from firing for the old series.
    frequencyChoice.clear (juce::dontSendNotification);
    // Item id = index + 2: the series' own frequency first (-1), then the table's.
    frequencyChoice.addItem ("at " + hertz (series.atHz), 1);
    for (size_t i = 0; i < series.frequencies.size(); ++i)
        frequencyChoice.addItem ("at " + hertz (series.frequencies[i]), (int) i + 2);
    // Reset before the plots are drawn, since an index from the old table may lie past the end of
    // the new one.
    frequencyIndex = -1;
    frequencyChoice.setSelectedId (1, juce::dontSendNotification);
    maxLevelPlot.setSeries (series, -1);
    showFrequency();
}

void LevelSeriesView::setFrequencyIndex (int index)
{
    // Only -1 up to size − 1 is accepted; anything else leaves the view as it was.
    if (index < -1 || index >= (int) series.frequencies.size())
        return;
    frequencyIndex = index;
    // Without a notification, so that onChange does not call back into this method.
    frequencyChoice.setSelectedId (index + 2, juce::dontSendNotification);
    showFrequency();
}

void LevelSeriesView::showFrequency()
{
    distortionPlot.setSeries (series, frequencyIndex);
    compressionPlot.setSeries (series, frequencyIndex);
    heading.setText (describe(), juce::dontSendNotification);
}

LevelSeriesPlot& LevelSeriesView::getPlot (LevelSeriesPlot::Kind kind)
{
    return kind == LevelSeriesPlot::Kind::distortion    ? distortionPlot
           : kind == LevelSeriesPlot::Kind::compression ? compressionPlot
                                                        : maxLevelPlot;
}

juce::String LevelSeriesView::describe() const
{
    // frequencyIndex is kept in range by setFrequencyIndex and reset by setSeries, so the table
    // index is valid here.
    const auto f = frequencyIndex < 0 ? series.atHz : series.frequencies[(size_t) frequencyIndex];
    auto text = "Level series at " + hertz (f);
    // With no steps the text stops after the frequency.
    if (! series.steps.empty())
        text << ": " << (int) series.steps.size() << " steps, " << juce::String (series.steps.front().levelDbfs, 1)
             << " ... " << juce::String (series.steps.back().levelDbfs, 1) << " dBFS";
    return text;
}

void LevelSeriesView::resized()
{
    // A 26 px top row holds the heading and a 150 px combo box. The upper half is split into two
    // charts, and the lower half holds the level chart; each chart sits under a 20 px title.
    auto area = getLocalBounds().reduced (10, 4);
    auto top = area.removeFromTop (26);
    frequencyChoice.setBounds (top.removeFromRight (150).reduced (0, 1));
    heading.setBounds (top);
    area.removeFromTop (4);

    auto upper = area.removeFromTop (area.getHeight() / 2);
    auto left = upper.removeFromLeft (upper.getWidth() / 2);
    distortionTitle.setBounds (left.removeFromTop (20));
    distortionPlot.setBounds (left);
    compressionTitle.setBounds (upper.removeFromTop (20));
    compressionPlot.setBounds (upper);
    maxLevelTitle.setBounds (area.removeFromTop (20));
    maxLevelPlot.setBounds (area);
}
