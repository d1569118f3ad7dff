#include "ConvolutionEngine.h"
#include "ResultSummary.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{
std::mutex& reporterMutex()
{
    static std::mutex m;
    return m;
}

ConvolutionEngine::ErrorReporter& errorReporter()
{
    static ConvolutionEngine::ErrorReporter reporter;
    return reporter;
}
} // namespace

//==============================================================================
class ConvolutionEngine::EngineThread final : public juce::Thread
{
public:
    explicit EngineThread (ConvolutionEngine& e)
        : juce::Thread ("ConvolutionEngine")
        , engine (e)
    {
    }

    void run() override
    {
        juce::AudioBuffer<float> capture;

        while (! threadShouldExit())
        {
            engine.prepareHandedOverPair();

            CaptureStamp stamp;
            if (engine.copyPendingCapture (capture, stamp))
            {
                engine.processCapture (capture, stamp);
                continue;
            }

            // Armed, the slot is looked at every armedPollMs, asleep in between. Spinning on
            // yield took a whole core and, on an EEVDF scheduler, pushed the worker one time
            // slice back per yield, so that beside busy processes a handed-over block waited
            // up to 362 ms for it. The audio thread cannot wake it: that would take a lock.
            // What a loaded machine still delays, the processor's block queue absorbs.
            wait (engine.anyModeArmed() ? armedPollMs : idleWaitMs);
        }
        NoiseFloor::releaseThreadWork(); // the floors of the results' summaries
    }

private:
    static constexpr int armedPollMs = 2;
    static constexpr int idleWaitMs = 100;

    ConvolutionEngine& engine;
};

//==============================================================================
ConvolutionEngine::ConvolutionEngine (std::atomic<juce::AudioBuffer<float>*>& slot)
    : pendingCapture (slot)
{
    auto initial = std::make_shared<SweepGenerator::GeneratedSweeps>();
    initial->deconvolutionScale = 1.0;
    sweeps = std::move (initial);
    analysisCache = std::make_unique<AnalysisCache>();
    thread = std::make_unique<EngineThread> (*this);
    thread->startThread();
}

ConvolutionEngine::~ConvolutionEngine()
{
    alive->store (false);
    // Without a time-out: a worker stopped by force in the middle of preparing a pair (up to
    // a few hundred milliseconds, more on a loaded machine) would leave this engine's locks in
    // use while they are destroyed. Every loop of the worker looks at threadShouldExit.
    thread->stopThread (-1);
    thread.reset();
}

void ConvolutionEngine::setGeneratedSweeps (const SweepGenerator::GeneratedSweeps& newSweeps)
{
    // Copied and prepared outside the lock, so the worker waits only for the swap. The
    // shared pair keeps its sample buffers, so the prepared inverse spectrum stays its own.
    std::shared_ptr<const SweepGenerator::GeneratedSweeps> copy =
        std::make_shared<SweepGenerator::GeneratedSweeps> (newSweeps);
    auto prepared = std::make_unique<AnalysisCache>();
    prepared->prepare (*copy);
    ++preparations;

    const juce::ScopedLock handOver (handOverLock);
    handedOver.reset();
    const auto number = ++handOversRequested;
    {
        const juce::ScopedLock sl (sweepsLock);
        std::swap (sweeps, copy);
        std::swap (analysisCache, prepared);
        ++averageGeneration; // periods of another pair do not add up
    }
    handOversDone.store (number);
} // the old pair and its cache are released after the locks

void ConvolutionEngine::handOverSweeps (std::shared_ptr<const SweepGenerator::GeneratedSweeps> pair)
{
    if (pair == nullptr)
        return;
    {
        const juce::ScopedLock sl (handOverLock);
        handedOver = std::move (pair);
        ++handOversRequested;
    }
    thread->notify();
}

void ConvolutionEngine::prepareHandedOverPair()
{
    std::shared_ptr<const SweepGenerator::GeneratedSweeps> pair;
    int number = 0;
    {
        const juce::ScopedLock sl (handOverLock);
        if (handedOver == nullptr)
            return;
        pair = std::move (handedOver);
        handedOver.reset();
        number = handOversRequested.load();
    }

    if (preparationHook)
        preparationHook();

    auto prepared = std::make_unique<AnalysisCache>();
    prepared->prepare (*pair);
    ++preparations;

    const juce::ScopedLock handOver (handOverLock);
    if (number != handOversRequested.load())
        return; // superseded meanwhile; the newer pair is prepared on the next turn
    {
        const juce::ScopedLock sl (sweepsLock);
        std::swap (sweeps, pair);
        std::swap (analysisCache, prepared);
        ++averageGeneration;
    }
    handOversDone.store (number);
}

bool ConvolutionEngine::isAnalysisPrepared() const
{
    const juce::ScopedLock sl (sweepsLock);
    return analysisCache->isPreparedFor (*sweeps);
}

void ConvolutionEngine::withdrawCapture()
{
    pendingCapture.store (nullptr);
    ++handOverCount; // whatever the worker took before is stale now
    const juce::ScopedLock sl (copyLock); // waits while the worker copies
}

void ConvolutionEngine::setConvolutionRequested (bool shouldConvolve)
{
    ++averageGeneration;
    convolutionRequested.exchange (shouldConvolve);
    if (shouldConvolve)
        thread->notify();
}

void ConvolutionEngine::setPeriodsPerResult (int periods)
{
    periodsPerResult.exchange (juce::jlimit (1, maxPeriodsPerResult, periods));
    ++averageGeneration;
}

void ConvolutionEngine::setLatencyCalibrationRequested (bool shouldCalibrate)
{
    latencyCalibrationRequested.exchange (shouldCalibrate);
    if (shouldCalibrate)
        thread->notify();
}

void ConvolutionEngine::setAmplitudeCalibrationRequested (bool shouldCalibrate)
{
    amplitudeCalibrationRequested.exchange (shouldCalibrate);
    if (shouldCalibrate)
        thread->notify();
}

void ConvolutionEngine::resetAmplitudeCalibration()
{
    amplitudeCalibrated.exchange (false);
    calibrationGain.exchange (1.0f);
}

void ConvolutionEngine::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;
    const juce::ScopedLock sl (listenerLock);
    listeners.push_back (listener);
}

void ConvolutionEngine::removeListener (Listener* listener)
{
    if (listener == nullptr)
        return;
    const juce::ScopedLock sl (listenerLock);
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

bool ConvolutionEngine::anyModeArmed() const
{
    return convolutionRequested.load() || amplitudeCalibrationRequested.load() || latencyCalibrationRequested.load();
}

void ConvolutionEngine::setErrorReporter (ErrorReporter reporter)
{
    const std::lock_guard<std::mutex> lock (reporterMutex());
    errorReporter() = std::move (reporter);
}

//==============================================================================
bool ConvolutionEngine::copyPendingCapture (juce::AudioBuffer<float>& copy, CaptureStamp& stamp)
{
    if (pendingCapture.load() == nullptr)
        return false;

    const juce::ScopedLock sl (copyLock);
    // Read first: a withdrawal or a restart after this comes after the capture was recorded.
    stamp.handOver = handOverCount.load();
    stamp.averageGeneration = averageGeneration.load();
    auto* taken = pendingCapture.load();
    if (taken == nullptr)
        return false; // withdrawn meanwhile

    if (captureTakenHook)
        captureTakenHook();

    copy.setSize (1, taken->getNumSamples(), false, false, true);
    if (taken->getNumChannels() > 0)
        copy.copyFrom (0, 0, *taken, 0, 0, taken->getNumSamples());
    else
        copy.clear();

    pendingCapture.store (nullptr); // copied: the buffer goes back to its owner
    return true;
}

void ConvolutionEngine::processCapture (const juce::AudioBuffer<float>& capture, CaptureStamp stamp)
{
    const juce::ScopedLock sl (sweepsLock);
    if (stamp.handOver != handOverCount.load())
        return; // taken before a withdrawal: it belongs to a run that has ended
    const auto* data = capture.getReadPointer (0);
    const auto length = capture.getNumSamples();
    const auto clipped = DeconvolutionResult::reachesClipping (data, length);

    if (convolutionRequested.load())
        runMeasurement (data, length, clipped, stamp.averageGeneration);
    else if (amplitudeCalibrationRequested.load())
        runAmplitudeCalibration (data, length, clipped);
    else if (latencyCalibrationRequested.load())
        runLatencyCalibration (data, length, clipped);
}

void ConvolutionEngine::runMeasurement (const float* capture, int length, bool clipped,
                                        juce::uint32 averageGenerationAtCopy)
{
    const auto generation = averageGeneration.load(); // read first: a change after this restarts the next one
    const auto periods = periodsPerResult.load();
    if (periods > 1 && averageGenerationAtCopy != generation)
        return; // recorded before the change that restarted the average: a period of the dropped one
    if (generation != averagerGeneration || periods != averager.getPeriods())
    {
        averager.setPeriods (periods);
        averagerGeneration = generation;
    }

    bool inverseMissing = false;
    auto hFull = DeconvolutionAnalysis::deconvolve (*sweeps, capture, length, &inverseMissing, analysisCache.get());
    if (inverseMissing)
        postError();

    // Each period costs its deconvolution and one sum; the mean is cut and transformed once.
    if (periods > 1)
    {
        const auto complete = averager.add (hFull);
        if (averager.getCollected() == 1)
            averageClipped = false; // an average starts with this period, after a restart too
        averageClipped = averageClipped || clipped;
        sendAverageProgress (complete ? periods : averager.getCollected(), periods);
        if (! complete)
            return;
        hFull = averager.takeMean();
        clipped = std::exchange (averageClipped, false);
    }

    auto result = DeconvolutionAnalysis::resultFromResponse (*sweeps, std::move (hFull), analysisCache.get());
    result.isAmplitudeCalibration = result.autoScaleViews = 0;
    result.inputClipped = clipped;
    result.applyGain (calibrationGain.load());
    sendConvolutionResult (std::move (result));
}

void ConvolutionEngine::runAmplitudeCalibration (const float* capture, int length, bool clipped)
{
    bool inverseMissing = false;
    auto result = DeconvolutionAnalysis::buildDeconvolutionResult (*sweeps, capture, length, &inverseMissing,
                                                                   analysisCache.get());
    if (inverseMissing)
        postError();

    result.isAmplitudeCalibration = result.autoScaleViews = 1;
    result.inputClipped = clipped;

    // Clipping lowers the fundamental, so the gain would be too high for every later measurement.
    const auto gain = clipped ? 0.0f : DeconvolutionAnalysis::computeAmplitudeCalibrationGain (result);
    if (gain > 0.0f)
    {
        calibrationGain.exchange (gain);
        amplitudeCalibrated.exchange (true);
        result.applyGain (gain);
    }
    else
    {
        amplitudeCalibrated.exchange (false);
        calibrationGain.exchange (1.0f);
    }

    amplitudeCalibrationRequested.exchange (false);
    sendConvolutionResult (std::move (result));
}

void ConvolutionEngine::runLatencyCalibration (const float* capture, int length, bool clipped)
{
    int latency = 0;
    const auto outcome = DeconvolutionAnalysis::measureLatency (*sweeps, capture, length, latency);
    if (outcome == DeconvolutionAnalysis::LatencySearch::inverseMissing)
    {
        postError(); // stays armed: the user has to fix the sweep first
        return;
    }

    // Without the sweep in the recording there is no latency: 0 means "none".
    if (outcome == DeconvolutionAnalysis::LatencySearch::noSweep)
        latency = 0;

    latencyCalibrationRequested.exchange (false);
    latencyRecordingClipped.exchange (clipped);
    sendCalibrationResult (latency);
}

//==============================================================================
void ConvolutionEngine::postToListeners (std::function<void (Listener&)> call)
{
    juce::MessageManager::callAsync (
        [this, call = std::move (call), token = alive]
        {
            if (! token->load())
                return;
            const juce::ScopedLock sl (listenerLock);
            for (auto* l : listeners)
                if (l != nullptr)
                    call (*l);
        });
}

void ConvolutionEngine::sendConvolutionResult (DeconvolutionResult&& result)
{
    // Here, on the worker and once the samples are final, so that the message thread
    // shows the result without a pass over its points.
    result.summary = ResultSummary::make (result);
    std::shared_ptr<const DeconvolutionResult> shared = std::make_shared<DeconvolutionResult> (std::move (result));
    postToListeners ([shared] (Listener& l) { l.convolutionResultReady (shared); });
}

void ConvolutionEngine::sendCalibrationResult (int latency)
{
    postToListeners ([latency] (Listener& l) { l.latencyCalibrationReady (latency); });
}

void ConvolutionEngine::sendAverageProgress (int periodsAveraged, int periods)
{
    postToListeners ([periodsAveraged, periods] (Listener& l) { l.averageProgress (periodsAveraged, periods); });
}

void ConvolutionEngine::postError()
{
    juce::MessageManager::callAsync (
        [token = alive]
        {
            if (! token->load())
                return;

            ErrorReporter reporter;
            {
                const std::lock_guard<std::mutex> lock (reporterMutex());
                reporter = errorReporter();
            }

            if (reporter)
                reporter (errorTitle, noInverseMessage);
            else
                std::cerr << errorTitle << ": " << noInverseMessage << std::endl;
        });
}
