#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's dark blue-grey colour scheme on top of JUCE's dark V4 scheme. It only sets
    colours: every control is drawn by juce::LookAndFeel_V4 itself.
*/
class ORVLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ORVLookAndFeel();
    ~ORVLookAndFeel() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ORVLookAndFeel)
};
