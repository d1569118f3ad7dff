#pragma once

#include "ConvolutionEngine.h"
#include "HarmonicCurves.h"
#include "IOProcessor.h"
#include "MessageLoop.h"
#include "VirtualLoopbackDevice.h"

#include <cmath>
#include <memory>
#include <vector>

namespace testutils
{
/** Everything a processor and its engine report, collected on the message thread. */
class RunRecorder final : public IOProcessor::Listener, public ConvolutionEngine::Listener
{
public:
    explicit RunRecorder (IOProcessor& p)
        : processor (p)
    {
        processor.setListener (this);
        processor.addEngineListener (this);
    }

    ~RunRecorder() override
    {
        processor.removeEngineListener (this);
        processor.setListener (nullptr);
    }

    void ioProcessorError (const juce::String& message) override { errors.add (message); }
    void latencyCalibrationReady (int latency) override { latencies.push_back (latency); }

    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result) override
    {
        (result->isAmplitudeCalibration != 0 ? calibrations : captures).push_back (std::move (result));
    }

    /** Pumps messages until `done` or an error; false on time-out or error. */
    bool waitFor (const std::function<bool()>& done, int timeoutMs)
    {
        return runMessageLoopUntil ([&] { return ! errors.isEmpty() || done(); }, timeoutMs) && errors.isEmpty();
    }

    bool waitForLatency (int timeoutMs = 20000)
    {
        const auto before = latencies.size();
        return waitFor ([&] { return latencies.size() > before; }, timeoutMs);
    }

    bool waitForCalibration (int timeoutMs = 20000)
    {
        const auto before = calibrations.size();
        return waitFor ([&] { return calibrations.size() > before; }, timeoutMs);
    }

    bool waitForCaptures (size_t count, int timeoutMs)
    {
        return waitFor ([&] { return captures.size() >= count; }, timeoutMs);
    }

    IOProcessor& processor;
    juce::StringArray errors;
    std::vector<int> latencies;
    std::vector<std::shared_ptr<const DeconvolutionResult>> captures, calibrations;
};

/** A second device callback beside the processor: it plays silence (the device manager adds
    the callbacks' outputs) and counts the input samples that carry signal, above -40 dBFS.
    A test waits on it until the sweep really comes back through the chain, rather than
    guessing how long a device takes to start.
*/
class InputSignalProbe final : public juce::AudioIODeviceCallback
{
public:
    explicit InputSignalProbe (juce::AudioDeviceManager& m)
        : manager (m)
    {
        manager.addAudioCallback (this);
    }

    ~InputSignalProbe() override { manager.removeAudioCallback (this); }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        if (numInputs < 1 || inputs[0] == nullptr)
            return;
        int loud = 0;
        for (int i = 0; i < numSamples; ++i)
            loud += std::abs (inputs[0][i]) > 0.01f ? 1 : 0;
        signalSamples += loud;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    /** Pumps messages until `samples` input samples with signal have arrived since the call;
        false after timeoutMs.
    */
    bool waitForSignal (int samples, int timeoutMs = 20000)
    {
        const auto target = signalSamples.load() + samples;
        return runMessageLoopUntil ([&] { return signalSamples.load() >= target; }, timeoutMs);
    }

    std::atomic<juce::int64> signalSamples { 0 };

private:
    juce::AudioDeviceManager& manager;
};

/** Lets posted calls and timers run for a while. */
inline void pumpMessages (int ms)
{
    runMessageLoopUntil ([] { return false; }, ms);
}

/** Level of h_k (k = 1..3) as the frequency plot reads it, for a memoryless chain
    y = g · (x + a2·x² + a3·x³) driven by a sweep of peak A: the k-th harmonic's amplitude
    relative to A.
*/
inline double theoreticalLevelDb (int k, double A, double a2, double a3, double g = 1.0)
{
    const double c[] = { 0.0, A + 0.75 * a3 * A * A * A, 0.5 * a2 * A * A, 0.25 * a3 * A * A * A };
    return 20.0 * std::log10 (g * c[k] / A);
}

/** The shipped virtual chain with its noise at -120 dBFS instead of -100, for tests that hold
    h3 of one result to 0.05 dB. At -100 dBFS the h3 (-58 dB) of one 0.5 s period scatters by
    0.013 dB (standard deviation), so among the dozens of results such tests check one now and
    then strays past the bound with nothing wrong; at -120 dBFS it scatters by 0.0013 dB.
*/
constexpr double quietChainNoiseDbfs = -120.0;

inline VirtualLoopbackChain quietChain()
{
    VirtualLoopbackChain chain;
    chain.noiseRms = std::pow (10.0, quietChainNoiseDbfs / 20.0);
    return chain;
}

/** quietChain() as kalvor measure --virtual-chain takes it: A2,A3,NOISE_DBFS. */
inline juce::String quietChainOption()
{
    const auto chain = quietChain();
    return juce::String (chain.a2) + "," + juce::String (chain.a3) + "," + juce::String (quietChainNoiseDbfs);
}

inline double sweepPeak (const SweepParameters& p) { return std::pow (10.0, p.levelDbfs / 20.0); }

/** First index of the largest |sample|. */
inline int peakIndex (const std::vector<float>& h)
{
    int index = -1;
    float largest = -1.0f;
    for (size_t i = 0; i < h.size(); ++i)
        if (std::abs (h[i]) > largest)
        {
            largest = std::abs (h[i]);
            index = (int) i;
        }
    return index;
}

/** The h1 level at f as the frequency plot reads it, in dB (0 dB = unit gain). */
inline double h1LevelAt (const DeconvolutionResult& r, double f)
{
    const auto curves = HarmonicCurves::compute (r, 1);
    return levelAt (curves.frequencies[1], curves.magnitudesDb[1], f);
}

inline std::array<float, 7> levelsAt1k (const DeconvolutionResult& r)
{
    return harmonicLevels (HarmonicCurves::compute (r, 6), 6, 1000.0);
}
} // namespace testutils
