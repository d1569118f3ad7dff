#pragma once

#include "DeconvolutionResult.h"

#include <juce_core/juce_core.h>

#include <memory>

/** A library curve to draw: its name without ".orvcurve", the loaded result (never
    changed after loading) and the style index that picks its dash pattern.
*/
struct VisibleCurve
{
    juce::String name;
    std::shared_ptr<const DeconvolutionResult> result;
    int styleIndex = 0;
};
