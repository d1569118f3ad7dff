/*
 * Builds five curve value trees: two hand-made results with different harmonic counts, a sparse
 * copy of one of them, and loop-back analyses of short Farina and Novak sweeps. writeSeeds stores
 * each tree under its name, and the leading mode byte picks the fuzzer's path for each copy.
 */
#include "CurveFile.h"
#include "DeconvolutionAnalysis.h"

#include <cstdio>

// Writes the fuzzer's seed corpus into the folder given: each seed curve once as a whole
// file (mode byte 0) and once as a bare payload (mode byte 1).

namespace
{
// hFull has 32 samples with linearPeakIndex 24. Harmonic entry k holds k+1 samples of 1/k, and its
// window starts at 24-3k, so for k=6 the window is {6, 7, 8}, inside hFull. Entry 0 keeps an empty
// IR and a default window.
DeconvolutionResult handMade (int harmonicCount)
{
    DeconvolutionResult r;
    r.sampleRateHz = 48000.0;
    r.linearPeakIndex = 24;
    r.sweepTotalSamples = 30;
    r.hFull = { 0.0f, 0.25f, -0.5f, 1.0f, 0.125f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                0.0f, 0.0f,  0.0f,  0.0f, 0.0f,   0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    r.harmonicIrs.assign ((size_t) harmonicCount, {});
    for (int k = 1; k < harmonicCount; ++k)
        r.harmonicIrs[(size_t) k].assign ((size_t) k + 1, 1.0f / (float) k);
    r.windows.assign ((size_t) harmonicCount, {});
    for (int k = 1; k < harmonicCount; ++k)
        r.windows[(size_t) k] = { 24 - 3 * k, 25 - 3 * k, 26 - 3 * k };
    return r;
}

// Analyses a 50 ms sweep at 8 kHz with the sweep itself as the recording; the Novak variant gets
// no fade-out.
DeconvolutionResult shortLoopBack (int sweepType)
{
    auto p = defaultParameters();
    p.sweepType = sweepType;
    p.sampleRate = 8000.0;
    p.startFrequencyHz = 100.0;
    p.endFrequencyHz = 2000.0;
    p.sweepTimeSec = 0.05;
    p.fadeInSec = 0.005;
    p.fadeOutSec = sweepType == NovakSss ? 0.0 : 0.005;
    p.irWindowFadeSec = 0.001;
    const auto sweeps = SweepGenerator::generate (p);
    return DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, sweeps.sweep.getReadPointer (0),
                                                            sweeps.sweep.getNumSamples());
}

bool writeSeed (const juce::File& folder, const juce::String& name, juce::uint8 mode, const juce::MemoryBlock& bytes)
{
    juce::MemoryBlock seed (&mode, 1);
    seed.append (bytes.getData(), bytes.getSize());
    return folder.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
}

// The same serialized payload is stored twice: with a header as "name.file" under mode 0, and bare
// as "name.payload" under mode 1.
bool writeSeeds (const juce::File& folder, const juce::String& name, const juce::ValueTree& tree)
{
    juce::MemoryBlock payload;
    {
        juce::MemoryOutputStream out (payload, false);
        tree.writeToStream (out);
    }
    return writeSeed (folder, name + ".file", 0, CurveFile::withHeader (payload))
           && writeSeed (folder, name + ".payload", 1, payload);
}
} // namespace

int main (int argc, char* argv[])
{
    // Returns 2 for a wrong argument count and 1 when the folder or any seed cannot be written.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: curve_file_seeds FOLDER\n");
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (folder.createDirectory().failed())
        return 1;

    // This tree has an empty IR3 block and no SweepParameters child.
    auto sparse = CurveFile::toValueTree (handMade (7));
    sparse.setProperty ("IR3", juce::MemoryBlock(), nullptr);
    sparse.removeChild (sparse.getChildWithName ("SweepParameters"), nullptr);

    const std::pair<const char*, juce::ValueTree> seeds[] = {
        { "hand-made", CurveFile::toValueTree (handMade (7)) },
        { "two-entries", CurveFile::toValueTree (handMade (2)) },
        { "sparse", sparse },
        { "farina-loop-back", CurveFile::toValueTree (shortLoopBack (FarinaEss)) },
        { "novak-loop-back", CurveFile::toValueTree (shortLoopBack (NovakSss)) },
    };

    for (const auto& [name, tree] : seeds)
        if (! writeSeeds (folder, name, tree))
        {
            std::fprintf (stderr, "cannot write the seed %s\n", name);
            return 1;
        }

    return 0;
}
