/*
 * Owns the measurement panel, sizes itself to the panel's own size when made, and stretches the
 * panel over its whole area on each resize.
 */
#include "MainContentComponent.h"

#include "Gui.h"

MainContentComponent::MainContentComponent()
    : gui (std::make_unique<Gui>())
{
    addAndMakeVisible (*gui);
    setSize (gui->getWidth(), gui->getHeight());
}

MainContentComponent::~MainContentComponent() { gui = nullptr; }

void MainContentComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff001f36)); }

void MainContentComponent::resized()
{
    if (gui != nullptr)
        gui->setBounds (0, 0, getWidth(), getHeight());
}
