#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Hosts the measurement panel; until that exists it is a dark, empty placeholder of
    the panel's size.
*/
class MainContentComponent final : public juce::Component
{
public:
    MainContentComponent();

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int initialWidth = 1450;
    static constexpr int initialHeight = 1000;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
