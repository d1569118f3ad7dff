#pragma once

#include "DeconvolutionResult.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>

/** One version of a file: its modification time in ns since the epoch and its size. */
struct FileVersion
{
    juce::int64 modifiedNs = 0;
    juce::int64 size = -1;

    bool operator== (const FileVersion& o) const { return modifiedNs == o.modifiedNs && size == o.size; }
    bool operator!= (const FileVersion& o) const { return ! operator== (o); }
};

/** A library curve to draw: its name without ".orvcurve", the loaded result (never
    changed after loading) and the style index that picks its dash pattern.

    A curve listed before it was read comes with a null result and the file, in the version
    it was listed in, to read it from: the plot panel reads it off the message thread.
*/
struct VisibleCurve
{
    VisibleCurve() = default;
    VisibleCurve (juce::String curveName, std::shared_ptr<const DeconvolutionResult> loaded, int style,
                  juce::File storedIn = {}, FileVersion storedVersion = {})
        : name (std::move (curveName))
        , result (std::move (loaded))
        , styleIndex (style)
        , file (std::move (storedIn))
        , version (storedVersion)
    {
    }

    juce::String name;
    std::shared_ptr<const DeconvolutionResult> result;
    int styleIndex = 0;
    juce::File file; // empty for a curve that was never stored
    FileVersion version;

    /** True when the result is still to be read from file. */
    [[nodiscard]] bool needsReading() const { return result == nullptr && file != juce::File(); }
};
