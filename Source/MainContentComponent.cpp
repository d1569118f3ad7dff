/*
 * Draws a dark placeholder at the panel's starting size and lays out nothing.
 */
#include "MainContentComponent.h"

MainContentComponent::MainContentComponent() { setSize (initialWidth, initialHeight); }

void MainContentComponent::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff001f36)); }

void MainContentComponent::resized() {}
