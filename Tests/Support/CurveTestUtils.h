#pragma once

#include "CurveFile.h"
#include "DeconvolutionAnalysis.h"
#include "SweepGenerator.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace testutils
{
/** The analysis of a loop-back capture: the sweep recorded exactly as played. */
inline std::shared_ptr<const DeconvolutionResult> loopBackResult (const SweepParameters& p = defaultParameters())
{
    const auto sweeps = SweepGenerator::generate (p);
    return std::make_shared<const DeconvolutionResult> (DeconvolutionAnalysis::buildDeconvolutionResult (
        sweeps, sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples()));
}

/** The default loop-back result, analysed once per test program. */
inline std::shared_ptr<const DeconvolutionResult> defaultLoopBack()
{
    static const auto result = loopBackResult();
    return result;
}

/** A small hand-made result: h1 a unit impulse, h2 half of one, the rest short ramps. */
inline DeconvolutionResult smallResult()
{
    DeconvolutionResult r;
    r.sampleRateHz = 48000.0;
    r.linearPeakIndex = 40;
    r.sweepTotalSamples = 48;
    r.hFull.assign (64, 0.0f);
    r.hFull[40] = 1.0f;
    r.harmonicIrs.assign (7, {});
    r.harmonicIrs[1] = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    r.harmonicIrs[2] = { 0.5f, 0.0f, 0.0f, 0.0f };
    for (size_t k = 3; k < 7; ++k)
        r.harmonicIrs[k] = { 0.25f, -0.125f, 0.0625f, (float) k };
    r.windows.assign (7, {});
    for (int k = 1; k < 7; ++k)
        r.windows[(size_t) k] = { 40 - 5 * k, 42 - 5 * k, 44 - 5 * k };
    r.computeHarmonicSpectra();
    return r;
}

inline bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.deleteFile();
    if (bytes.isEmpty())
        return file.create().wasOk(); // replaceWithData would write no file at all
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

inline juce::MemoryBlock payloadOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock payload;
    juce::MemoryOutputStream out (payload, false);
    tree.writeToStream (out);
    out.flush();
    return payload;
}

/** A curve file holding an arbitrary tree under a correct header. */
inline juce::MemoryBlock curveBytesFor (const juce::ValueTree& tree)
{
    return CurveFile::withHeader (payloadOf (tree));
}

inline bool writeCurve (const juce::File& file, const DeconvolutionResult& result = smallResult())
{
    return result.saveToFile (file);
}
} // namespace testutils

namespace juce
{
// Readable StringArray values in test failures.
inline void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "[" << strings.joinIntoString (" | ") << "]";
}
} // namespace juce
