#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Gui;

/** Hosts the measurement panel and gives it the whole window. */
class MainContentComponent final : public juce::Component
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    [[nodiscard]] Gui& getGui() { return *gui; }

private:
    std::unique_ptr<Gui> gui;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
