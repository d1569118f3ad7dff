#include "AudioDeviceSelection.h"
#include "IOProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
/** The longest sweep the settings allow, at the highest rate; level tells two pairs apart. */
SweepGenerator::GeneratedSweeps largestPair (double levelDbfs)
{
    auto p = defaultParameters();
    p.sampleRate = 192000.0;
    p.preSilenceSec = 1.0;
    p.sweepTimeSec = 5.0;
    p.postSilenceSec = 3.0;
    p.levelDbfs = levelDbfs;
    return SweepGenerator::generate (p);
}

/** The message thread's time in "Start Capture": IOProcessor::startCapture until it returns,
    on the virtual loop-back device at 192 kHz. Argument 0 starts every run with the pair of
    the run before (unchanged), 1 alternates between two pairs, so every run has a new one.
    Stopping the previous run is not timed.
*/
void BM_StartCaptureMessageThread (benchmark::State& state)
{
    const auto newPairEachRun = state.range (0) == 1;
    static const auto first = largestPair (-3.0);
    static const auto second = largestPair (-6.0);

    juce::AudioDeviceManager manager;
    addVirtualLoopbackDeviceType (manager);
    const auto error = openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, 192000.0, 2, 2);
    if (error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    {
        IOProcessor processor (manager);
        processor.startCapture (first);
        bool useFirst = true;

        for (auto _ : state)
        {
            state.PauseTiming();
            processor.stop();
            if (newPairEachRun)
                useFirst = ! useFirst;
            const auto& pair = useFirst ? first : second;
            state.ResumeTiming();

            processor.startCapture (pair);
        }
        processor.stop();
        state.SetLabel (newPairEachRun ? "new pair" : "unchanged pair");
    }
    manager.closeAudioDevice();
}
BENCHMARK (BM_StartCaptureMessageThread)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
