#pragma once

#include "LevelSeries.h"

#include <juce_core/juce_core.h>

#include <optional>

/** A folder of curve files read as a level series: the curves directly inside it (not in
    its sub-folders), of one sweep design at different levels, as kalvor measure
    --level-series and the window's level series store them. Any thread.
*/
namespace LevelSeriesFolder
{
/** The series read at atHz, steps in ascending level; nothing, with problem saying why,
    when the folder holds fewer than two curves, a curve cannot be read, the designs differ
    in more than their level or two curves share a level. Loads one curve at a time: a series
    of long sweeps never sits in memory whole. Curve files do not keep whether an input
    clipped, so no step of a loaded series counts as clipped.
*/
[[nodiscard]] std::optional<LevelSeries> load (const juce::File& folder, double atHz, juce::String& problem);
} // namespace LevelSeriesFolder
