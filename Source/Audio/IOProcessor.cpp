#include "IOProcessor.h"

#include <cmath>

namespace
{
void writeSilence (float* const* outputs, int numOutputs, int from, int numSamples)
{
    if (from >= numSamples)
        return;

    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch] + from, numSamples - from);
}

void writeToOutputs (float* const* outputs, int numOutputs, int index, float value)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            outputs[ch][index] = value;
}

// Shape 1 × length; reallocates only when the shape differs, clears only when asked and needed.
void prepareRecording (juce::AudioBuffer<float>& buffer, int length, bool clear = true)
{
    if (buffer.getNumChannels() != 1 || buffer.getNumSamples() != length)
        buffer.setSize (1, length);
    if (clear && ! buffer.hasBeenCleared())
        buffer.clear();
}

bool sameBuffer (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    if (a.getNumChannels() == 0 || a.getNumSamples() == 0)
        return true;
    // Generation is pure in the parameters, which are compared too; the probes catch a buffer
    // written over by hand.
    const auto n = a.getNumSamples();
    for (int k = 0; k < 64; ++k)
    {
        const auto i = (int) ((juce::int64) k * (n - 1) / 63);
        if (a.getSample (0, i) != b.getSample (0, i))
            return false;
    }
    return true;
}

bool sameParameters (const SweepParameters& a, const SweepParameters& b)
{
    return a.sweepType == b.sweepType && a.startFrequencyHz == b.startFrequencyHz
           && a.endFrequencyHz == b.endFrequencyHz && a.sweepTimeSec == b.sweepTimeSec
           && a.preSilenceSec == b.preSilenceSec && a.postSilenceSec == b.postSilenceSec && a.fadeInSec == b.fadeInSec
           && a.fadeOutSec == b.fadeOutSec && a.irWindowFadeSec == b.irWindowFadeSec && a.fadeShape == b.fadeShape
           && a.levelDbfs == b.levelDbfs && a.sampleRate == b.sampleRate && a.bitDepth == b.bitDepth
           && a.bufferSize == b.bufferSize;
}

/** Whether b is the pair a holds, without reading the pairs through. */
bool samePair (const SweepGenerator::GeneratedSweeps& a, const SweepGenerator::GeneratedSweeps& b)
{
    return sameParameters (a.parameters, b.parameters) && a.sweepRateSec == b.sweepRateSec
           && a.preSilenceSamples == b.preSilenceSamples && a.sweepSamples == b.sweepSamples
           && a.postSilenceSamples == b.postSilenceSamples && a.trimmedSamples == b.trimmedSamples
           && a.deconvolutionScale == b.deconvolutionScale && a.irWindowFade == b.irWindowFade
           && sameBuffer (a.sweep, b.sweep) && sameBuffer (a.inverse, b.inverse)
           && sameBuffer (a.inverseSpectrum, b.inverseSpectrum);
}
} // namespace

//==============================================================================
IOProcessor::IOProcessor (juce::AudioDeviceManager& manager)
    : engine (pendingCapture)
    , deviceManager (&manager)
{
}

IOProcessor::~IOProcessor()
{
    stopTimer();

    capturing.exchange (false);
    latencyCalibrating.exchange (false);
    amplitudeCalibrating.exchange (false);
    engine.setConvolutionRequested (false);

    if (callbackRegistered)
    {
        deviceManager->removeAudioCallback (this);
        callbackRegistered = false;
    }
}

int IOProcessor::captureBlocksFor (int length, double sampleRate)
{
    if (length <= 0 || ! (sampleRate > 0.0))
        return 2;
    // One being filled, one in the slot, and the rest for the slack.
    const auto periods = std::ceil (captureSlackSeconds * sampleRate / length);
    return (int) juce::jlimit (2.0, (double) maximumCaptureBlocks, periods + 1.0);
}

int IOProcessor::calibrationTimeoutMs (int length, double sampleRate)
{
    const auto sweepMs = sampleRate > 0.0 ? 1000.0 * length / sampleRate : 0.0;
    return (int) std::ceil (4.0 * sweepMs) + 2000;
}

juce::String IOProcessor::sampleRateMismatchMessage (double deviceRate, double sweepRate)
{
    return "Device sample rate (" + juce::String (deviceRate) + " Hz) does not match sweep sample rate ("
           + juce::String (sweepRate) + " Hz).";
}

void IOProcessor::startCapture (const SweepGenerator::GeneratedSweeps& sweeps) { start (Run::capture, sweeps); }

void IOProcessor::startLatencyCalibration (const SweepGenerator::GeneratedSweeps& sweeps)
{
    start (Run::latencyCalibration, sweeps);
}

void IOProcessor::startAmplitudeCalibration (const SweepGenerator::GeneratedSweeps& sweeps)
{
    start (Run::amplitudeCalibration, sweeps);
}

void IOProcessor::setSweeps (const SweepGenerator::GeneratedSweeps& sweeps)
{
    if (pair != nullptr && samePair (*pair, sweeps))
        return;

    stop(); // the callback plays the held pair's sweep
    engine.withdrawCapture();
    pair = std::make_shared<const SweepGenerator::GeneratedSweeps> (sweeps);
    sweepSamples = nullptr;
    engine.handOverSweeps (pair);
}

void IOProcessor::stop()
{
    waitingForPreparation = false;
    capturing.exchange (false);
    const auto latencyCancelled = latencyCalibrating.exchange (false);
    const auto amplitudeCancelled = amplitudeCalibrating.exchange (false);
    engine.setConvolutionRequested (false);

    if (callbackRegistered)
    {
        deviceManager->removeAudioCallback (this);
        callbackRegistered = false;
    }

    // A calibration whose recording was handed over has cleared its flag on the audio
    // thread and stays armed until the engine has analysed it. One stopped before that
    // hands nothing over any more (the callback is gone), so its request is withdrawn and
    // the engine goes back to its idle wait.
    if (latencyCancelled)
        engine.setLatencyCalibrationRequested (false);
    if (amplitudeCancelled)
        engine.setAmplitudeCalibrationRequested (false);

    // The callback raises nothing more; what it raised before is still delivered.
    if (pendingEvents.load() == 0)
        stopTimer();
}

void IOProcessor::report (const juce::String& message)
{
    if (listener != nullptr)
        listener->ioProcessorError (message);
}

void IOProcessor::start (Run run, const SweepGenerator::GeneratedSweeps& sweeps)
{
    stop();

    sweepLength = sweeps.sweep.getNumChannels() > 0 ? sweeps.sweep.getNumSamples() : 0;
    if (sweepLength == 0)
    {
        stop();
        report (emptySweepMessage);
        return;
    }

    auto* device = deviceManager->getCurrentAudioDevice();
    if (device == nullptr)
    {
        stop();
        report (noDeviceMessage);
        return;
    }

    const auto deviceRate = device->getCurrentSampleRate();
    const auto sweepRate = sweeps.parameters.sampleRate;
    if (deviceRate != sweepRate)
    {
        stop();
        report (sampleRateMismatchMessage (deviceRate, sweepRate));
        return;
    }

    // Without an input these runs would never hand anything over (a latency calibration
    // advances with or without input and always completes).
    if (run != Run::latencyCalibration && device->getActiveInputChannels().isZero())
    {
        stop();
        report (noInputChannelMessage);
        return;
    }

    // The previous run's events are moot, and its blocks come back from the engine
    // before they are reshaped.
    pendingEvents.store (0);
    engine.withdrawCapture();

    // The callback is not registered: its watch for dropouts starts afresh.
    runSampleRate = deviceRate;
    xRunCountKnown = hostTimeKnown = callbackTimeKnown = recordingSpoilt = false;
    spoiltAhead = periodsRecorded = discardedInARow = 0;
    dropouts.store (0);
    discardedPeriods.store (0);
    discardsWritten.store (0);
    discardsReported = 0;
    dropoutsReported = 0;

    setSweeps (sweeps);
    sweepSamples = pair->sweep.getReadPointer (0);

    switch (run)
    {
        case Run::capture:
            // Every sample of a block is recorded before it is handed over: no clearing.
            captureBlockCount = captureBlocksFor (sweepLength, sweepRate);
            for (int b = 0; b < maximumCaptureBlocks; ++b)
            {
                if (b < captureBlockCount)
                    prepareRecording (captureBlocks[b], sweepLength, false);
                else
                    captureBlocks[b].setSize (0, 0); // a longer sweep needs fewer
            }
            activeBlock.exchange (0);
            queueStart = queueLength = 0;
            break;
        case Run::latencyCalibration:
            // At most four sweep buffers, which the generator keeps far below 2^31.
            latencyRecordLength =
                (int) std::min ((juce::int64) sweeps.sweepSamples + 4 * (juce::int64) sweeps.postSilenceSamples
                                    + (juce::int64) sweeps.preSilenceSamples,
                                4 * SweepParameters::maximumBufferSamples);
            prepareRecording (latencyRecording, latencyRecordLength);
            break;
        case Run::amplitudeCalibration:
            prepareRecording (amplitudeRecording, sweepLength);
            break;
    }

    recordIndex = 0;
    if (run != Run::latencyCalibration)
    {
        playIndex = 0;
        samplesToSkip = std::max (0, latencySamples.load());
    }

    switch (run)
    {
        case Run::capture:
            engine.setLatencyCalibrationRequested (false);
            engine.setAmplitudeCalibrationRequested (false);
            engine.setConvolutionRequested (true);

            latencyCalibrating.exchange (false);
            amplitudeCalibrating.exchange (false);
            capturing.exchange (true);
            break;

        case Run::latencyCalibration:
            engine.setConvolutionRequested (false);
            engine.setAmplitudeCalibrationRequested (false);
            engine.setLatencyCalibrationRequested (true);

            latencyCalibrating.exchange (true);
            amplitudeCalibrating.exchange (false);
            break;

        case Run::amplitudeCalibration:
            engine.setConvolutionRequested (false);
            engine.setLatencyCalibrationRequested (false);
            engine.resetAmplitudeCalibration();
            engine.setAmplitudeCalibrationRequested (true);

            amplitudeCalibrating.exchange (true);
            latencyCalibrating.exchange (false);
            break;
    }

    // A new pair is still being prepared: the timer starts the playing once it is ready.
    waitingRun = run;
    calibrationDeadlineMs = 0.0; // counts from the first played sample
    waitingForPreparation = ! engine.isHandOverDone();
    if (! waitingForPreparation)
        beginPlaying();
    startTimer (eventPollMs);
}

void IOProcessor::beginPlaying()
{
    waitingForPreparation = false;
    deviceManager->addAudioCallback (this);
    callbackRegistered = true;
    calibrationDeadlineMs = waitingRun == Run::capture
                                ? 0.0
                                : juce::Time::getMillisecondCounterHiRes()
                                      + calibrationTimeoutMs (sweepLength, pair->parameters.sampleRate);
}

void IOProcessor::timerCallback()
{
    if (waitingForPreparation && engine.isHandOverDone())
        beginPlaying();

    const auto events = pendingEvents.exchange (0);

    if ((events & (dropoutEvent | periodDiscardedEvent)) != 0)
        deliverDropouts();

    if ((events & (latencyDropoutEvent | amplitudeDropoutEvent)) != 0)
    {
        // Nothing was handed over, so the engine would wait for a recording that never comes.
        stop();
        engine.setLatencyCalibrationRequested (false);
        engine.setAmplitudeCalibrationRequested (false);
        report ((events & latencyDropoutEvent) != 0 ? latencyCalibrationDropoutMessage
                                                    : amplitudeCalibrationDropoutMessage);
    }

    if ((events & processingErrorEvent) != 0)
    {
        report (processingErrorMessage);
        stop();
    }

    if ((events & completionEvent) != 0)
        stop();

    if ((events & deviceStoppedEvent) != 0)
        report (deviceStoppedMessage);

    if ((latencyCalibrating.load() || amplitudeCalibrating.load()) && calibrationDeadlineMs > 0.0
        && juce::Time::getMillisecondCounterHiRes() >= calibrationDeadlineMs)
    {
        // Nothing was handed over, so the engine would wait for a recording that never comes.
        stop();
        engine.setLatencyCalibrationRequested (false);
        engine.setAmplitudeCalibrationRequested (false);
        report (noInputArrivedMessage);
    }

    if (! callbackRegistered && ! waitingForPreparation && pendingEvents.load() == 0)
        stopTimer();
}

void IOProcessor::deliverDropouts()
{
    // A listener may stop the run from its call; what it reads stays valid.
    if (const auto count = dropouts.load(); count != dropoutsReported)
    {
        dropoutsReported = count;
        if (listener != nullptr)
            listener->ioProcessorDropout (count);
    }

    const auto written = discardsWritten.load();
    if (written - discardsReported > discardRecordCount)
        discardsReported = written - discardRecordCount; // the older records are written over
    for (; discardsReported != written; ++discardsReported)
    {
        const auto record = discardRecords[discardsReported % discardRecordCount].load();
        if (listener != nullptr)
            listener->ioProcessorPeriodDiscarded ((int) (record >> 32), (int) (record & 0xffffffffu));
    }
}

//==============================================================================
void IOProcessor::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext& context)
{
    const auto isCapturing = capturing.load();
    const auto isAmplitudeCalibrating = amplitudeCalibrating.load();
    const auto isLatencyCalibrating = latencyCalibrating.load();
    const float* input = numInputs > 0 ? inputs[0] : nullptr;

    const auto* sweep = sweepSamples;
    if (! (isCapturing || isAmplitudeCalibrating || isLatencyCalibrating) || sweep == nullptr)
    {
        writeSilence (outputs, numOutputs, 0, numSamples);
        return;
    }

    // The first `spoilt` input samples of this buffer are within a dropout's reach.
    const auto spoilt = spoiltSamples (numSamples, context);

    if (isCapturing)
    {
        handOverQueuedBlock();
        auto block = activeBlock.load();
        auto* recording = captureBlocks[block].getWritePointer (0);

        for (int i = 0; i < numSamples; ++i)
        {
            writeToOutputs (outputs, numOutputs, i, sweep[playIndex]);
            if (++playIndex >= sweepLength)
                playIndex = 0; // the sweep repeats back to back

            if (input == nullptr)
                continue;
            if (samplesToSkip > 0)
            {
                --samplesToSkip;
                continue;
            }

            recording[recordIndex++] = input[i];
            recordingSpoilt = recordingSpoilt || i < spoilt;
            if (recordIndex < sweepLength)
                continue;

            ++periodsRecorded;
            if (std::exchange (recordingSpoilt, false))
            {
                // Never analysed: the same block records the next period.
                discardPeriod();
                recordIndex = 0;
                continue;
            }
            discardedInARow = 0;

            queuedBlocks[(queueStart + queueLength++) % maximumCaptureBlocks] = block;
            handOverQueuedBlock();

            const auto next = nextFreeBlock();
            if (next < 0)
            {
                // Every block is full and waits for the engine, which cannot keep up. The
                // run ends here, not when the message thread gets to the event: nothing
                // recorded after this point is ever handed over.
                capturing.store (false);
                raise (processingErrorEvent);
                writeSilence (outputs, numOutputs, i + 1, numSamples);
                recordIndex = 0;
                return;
            }

            // Not cleared: every sample of a block is written before it is handed over, and
            // clearing a long block here would cost a whole memset in the callback.
            block = next;
            activeBlock.store (block);
            recording = captureBlocks[block].getWritePointer (0);
            recordIndex = 0;
        }
        return;
    }

    if (isAmplitudeCalibrating)
    {
        auto* recording = amplitudeRecording.getWritePointer (0);

        for (int i = 0; i < numSamples; ++i)
        {
            writeToOutputs (outputs, numOutputs, i, playIndex < sweepLength ? sweep[playIndex] : 0.0f);
            if (playIndex < sweepLength)
                ++playIndex;

            if (input == nullptr)
                continue;
            if (samplesToSkip > 0)
            {
                --samplesToSkip;
                continue;
            }

            recording[recordIndex++] = input[i];
            recordingSpoilt = recordingSpoilt || i < spoilt;
            if (recordIndex < sweepLength)
                continue;

            amplitudeCalibrating.store (false);
            if (recordingSpoilt)
                raise (amplitudeDropoutEvent); // nothing for the engine
            else
            {
                pendingCapture.store (&amplitudeRecording);
                raise (completionEvent);
            }
            writeSilence (outputs, numOutputs, i + 1, numSamples);
            return;
        }
        return;
    }

    // Latency calibration: playback and recording share one index, so the recording starts
    // with the first played sample and the engine finds the whole delay of the chain.
    auto* recording = latencyRecording.getWritePointer (0);

    for (int i = 0; i < numSamples; ++i)
    {
        writeToOutputs (outputs, numOutputs, i, recordIndex < sweepLength ? sweep[recordIndex] : 0.0f);

        if (input != nullptr && recordIndex < latencyRecordLength)
            recording[recordIndex] = input[i];
        recordingSpoilt = recordingSpoilt || i < spoilt;

        if (++recordIndex < latencyRecordLength)
            continue;

        latencyCalibrating.store (false);
        if (recordingSpoilt)
            raise (latencyDropoutEvent); // nothing for the engine
        else
        {
            pendingCapture.store (&latencyRecording);
            raise (completionEvent);
        }
        writeSilence (outputs, numOutputs, i + 1, numSamples);
        return;
    }
}

int IOProcessor::spoiltSamples (int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    auto dropped = false;
    double stalledSeconds = 0.0; // how long the device stood still, where only the wall clock shows it

    // Read here, on the device's own thread: JUCE's ALSA device counts its xruns in plain
    // ints on the thread that calls back; its JACK device counts in an atomic.
    if (auto* device = runningDevice.load())
        if (const auto count = device->getXRunCount(); count >= 0)
        {
            dropped = xRunCountKnown && count != lastXRunCount;
            lastXRunCount = count;
            xRunCountKnown = true;
        }

    const auto ticks = juce::Time::getHighResolutionTicks();
    if (context.hostTimeNs != nullptr)
    {
        const auto now = *context.hostTimeNs;
        if (hostTimeKnown && runSampleRate > 0.0)
        {
            // Half a buffer of slack for a clock that jitters; a lost buffer moves it a whole one.
            const auto expectedNs = 1.0e9 * lastBufferSamples / runSampleRate;
            dropped = dropped || now < lastHostTimeNs || (double) (now - lastHostTimeNs) > 1.5 * expectedNs;
        }
        lastHostTimeNs = now;
        hostTimeKnown = true;
    }
    else if (callbackTimeKnown && runSampleRate > 0.0)
    {
        // Without a host time the wall clock stands in, with room for what the device holds
        // back: a device that keeps its samples catches up, one that cannot has lost some.
        const auto late = juce::Time::highResolutionTicksToSeconds (ticks - lastCallbackTicks)
                          - (lastBufferSamples + roundTripBound) / runSampleRate;
        if (late > stallSlackSeconds)
        {
            dropped = true;
            stalledSeconds = late;
        }
    }
    lastCallbackTicks = ticks;
    callbackTimeKnown = true;
    lastBufferSamples = numSamples;

    if (dropped)
    {
        dropouts.fetch_add (1);
        raise (dropoutEvent);
        // This buffer's input holds the gap; what was played around it comes back one round
        // trip later.
        spoiltAhead = std::max (spoiltAhead, numSamples + std::max (latencySamples.load(), roundTripBound)
                                                 + (int) std::ceil (stalledSeconds * runSampleRate));
    }

    const auto spoilt = std::min (spoiltAhead, numSamples);
    spoiltAhead -= spoilt;
    return spoilt;
}

void IOProcessor::discardPeriod()
{
    ++discardedInARow;
    discardedPeriods.fetch_add (1);
    const auto n = discardsWritten.load();
    discardRecords[n % discardRecordCount].store ((juce::uint64) (juce::uint32) periodsRecorded << 32
                                                  | (juce::uint32) discardedInARow);
    discardsWritten.store (n + 1);
    raise (periodDiscardedEvent);
}

void IOProcessor::handOverQueuedBlock()
{
    if (queueLength == 0 || pendingCapture.load() != nullptr)
        return;

    pendingCapture.store (&captureBlocks[queuedBlocks[queueStart]]);
    queueStart = (queueStart + 1) % maximumCaptureBlocks;
    --queueLength;
}

int IOProcessor::nextFreeBlock() const
{
    // A block in the slot is the engine's until it has been copied and the slot is empty.
    const auto* held = pendingCapture.load();
    for (int b = 0; b < captureBlockCount; ++b)
    {
        if (&captureBlocks[b] == held)
            continue;

        bool queued = false;
        for (int q = 0; q < queueLength; ++q)
            queued = queued || queuedBlocks[(queueStart + q) % maximumCaptureBlocks] == b;
        if (! queued)
            return b;
    }
    return -1;
}

void IOProcessor::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // A restarted device plays the sweep from its start again, so the recording drops the
    // round trip again to stay in step with it (a latency calibration records from the
    // first played sample and drops nothing).
    playIndex = 0;
    recordIndex = 0;
    samplesToSkip = std::max (0, latencySamples.load());

    // Its counts and clock start afresh too; the recording starts over from its first sample.
    runningDevice.store (device);
    xRunCountKnown = hostTimeKnown = callbackTimeKnown = recordingSpoilt = false;
    spoiltAhead = 0;
    // Asked here, never in the callback: a device may take locks to answer. A loop through
    // JACK clients adds a period that no port reports.
    roundTripBound = device == nullptr ? 0
                                       : std::max (0, device->getOutputLatencyInSamples())
                                             + std::max (0, device->getInputLatencyInSamples())
                                             + std::max (0, device->getCurrentBufferSizeSamples());
}

void IOProcessor::audioDeviceStopped()
{
    runningDevice.store (nullptr);

    // Reported by the timer, on the thread that sets the listener.
    if (capturing.exchange (false))
        raise (deviceStoppedEvent);
}

void IOProcessor::audioDeviceError (const juce::String&) {}
