/*
 * Simulates an audio device in software. A thread calls the callback once per buffer period and
 * feeds it input channel 0 from a ring buffer. Each played block goes into that ring roundTrip
 * samples ahead, after gain, second- and third-order distortion, uniform noise and clipping.
 * Dropouts requested from another thread make the thread skip whole buffers: it zeroes their
 * input, advances the position and may count an xrun. The host time given to the callback follows
 * the position, so a skipped buffer shows as a jump in it.
 */
#include "VirtualLoopbackDevice.h"

#include <cmath>

// The delay is rounded to whole samples, and a negative delay counts as none.
int VirtualLoopbackChain::delaySamples (double rate) const { return std::max (0, (int) std::lround (delaySec * rate)); }

//==============================================================================
VirtualLoopbackDevice::VirtualLoopbackDevice (const juce::String& name, const VirtualLoopbackChain& c)
    : juce::AudioIODevice (name, VirtualLoopbackDeviceType::typeName)
    , juce::Thread ("Virtual Loop-back")
    , chain (c)
{
}

VirtualLoopbackDevice::~VirtualLoopbackDevice() { close(); }

juce::String VirtualLoopbackDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                          double newRate, int newBufferSize)
{
    close();

    sampleRate = newRate > 0.0 ? newRate : 48000.0;
    bufferSize = newBufferSize > 0 ? juce::jlimit (16, 8192, newBufferSize) : getDefaultBufferSize();

    activeInputs = inputChannels;
    // Only input channel 0 and output channels 0 and 1 can be active; higher requested bits are
    // cleared.
    activeInputs.setRange (1, activeInputs.getHighestBit() + 1, false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (2, activeOutputs.getHighestBit() + 1, false);

    inputBuffer.setSize (1, bufferSize);
    outputBuffer.setSize (2, bufferSize);

    // What is played at sample n arrives at the input at n + roundTrip; the ring holds
    // everything between, so it needs roundTrip plus one buffer.
    roundTrip = bufferSize + chain.delaySamples (sampleRate);
    // A power of two lets the position wrap with a mask. Example: buffer 256 and 480 delay samples
    // give roundTrip 736, which needs 992 slots, so the ring has 1024.
    size_t ringSize = 1;
    while (ringSize < (size_t) (roundTrip + bufferSize))
        ringSize <<= 1;
    ring.assign (ringSize, 0.0f);
    position = 0;
    clockNs = 0;
    pendingDropSamples.store (0);
    pendingDropCounted.store (0);
    gain = (float) juce::Decibels::decibelsToGain (chain.gainDb, -1000.0);

    opened = true;
    return {};
}

void VirtualLoopbackDevice::close()
{
    stop();
    opened = false;
}

void VirtualLoopbackDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // Starting again with the callback already running does nothing, so it gets no second
    // audioDeviceAboutToStart.
    if (! opened || newCallback == nullptr || newCallback == callback)
        return;

    stop();
    // The callback is prepared before it is stored and the thread started, so it is never called
    // unprepared.
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;

    RealtimeOptions options;
    options.priority = 8;
    if (! startRealtimeThread (options))
        startThread (Priority::highest);
}

void VirtualLoopbackDevice::stop()
{
    if (isThreadRunning())
        stopThread (2000);

    // The exchange clears the callback first, so audioDeviceStopped reaches it once even when stop
    // is called again.
    if (auto* old = std::exchange (callback, nullptr))
        old->audioDeviceStopped();
}

void VirtualLoopbackDevice::simulateDropout (int samples, bool counted)
{
    if (samples <= 0)
        return;
    if (counted)
        pendingDropCounted.fetch_add (1);
    pendingDropSamples.fetch_add (samples);
}

void VirtualLoopbackDevice::run()
{
    const auto periodMs = 1000.0 * bufferSize / sampleRate;
    auto due = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        if (auto dropped = pendingDropSamples.exchange (0); dropped > 0)
        {
            // Counted before the callback runs again, as a driver counts an xrun before it
            // hands over the next buffer.
            xruns.fetch_add (pendingDropCounted.exchange (0) > 0 ? 1 : 0);
            // Drops whole buffers, rounding up: 300 samples at buffer 256 drop two blocks.
            for (; dropped > 0; dropped -= bufferSize)
                dropBlock();
        }

        processBlock();

        due += periodMs;
        const auto now = juce::Time::getMillisecondCounterHiRes();

        // More than 100 ms behind resets the schedule instead of firing buffers back to back to
        // catch up.
        if (now - due > 100.0)
            due = now; // after a stall, carry on at the normal pace rather than in a burst
        else if (due - now >= 1.0)
            wait ((int) (due - now));
        else
            juce::Thread::yield();
    }
}

void VirtualLoopbackDevice::processBlock()
{
    const auto mask = (juce::int64) ring.size() - 1;
    auto* in = inputBuffer.getWritePointer (0);

    for (int i = 0; i < bufferSize; ++i)
    {
        auto& slot = ring[(size_t) ((position + i) & mask)];
        // Each slot is cleared once read, so the ring can hold the next round trip's writes.
        in[i] = slot;
        slot = 0.0f;
    }

    const float* inputs[1] = { in };
    float* outputs[2] = {};
    int numOutputs = 0;
    for (int ch = 0; ch < 2; ++ch)
        if (activeOutputs[ch])
            outputs[numOutputs++] = outputBuffer.getWritePointer (ch);

    juce::AudioIODeviceCallbackContext context;
    // The host time comes from the sample position, so each dropped block moves it on by a full
    // buffer.
    context.hostTimeNs = &clockNs;
    callback->audioDeviceIOCallbackWithContext (inputs, activeInputs[0] ? 1 : 0, outputs, numOutputs, bufferSize,
                                                context);

    const auto looped = chain.loopedOutput;
    // loopedOutput indexes the active outputs in the order they were gathered, not channel
    // numbers; any other value feeds silence.
    feedChain (looped >= 0 && looped < numOutputs ? outputs[looped] : nullptr);
}

void VirtualLoopbackDevice::dropBlock()
{
    // The input of a lost buffer never arrives, and nothing is played meanwhile.
    const auto mask = (juce::int64) ring.size() - 1;
    for (int i = 0; i < bufferSize; ++i)
        ring[(size_t) ((position + i) & mask)] = 0.0f;
    feedChain (nullptr);
}

void VirtualLoopbackDevice::feedChain (const float* played)
{
    const auto mask = (juce::int64) ring.size() - 1;
    const auto a2 = (float) chain.a2, a3 = (float) chain.a3;
    // Uniform noise on [-a, a] has an RMS of a divided by √3.
    const auto noiseAmplitude = (float) (chain.noiseRms * std::sqrt (3.0)); // uniform noise of that RMS

    for (int i = 0; i < bufferSize; ++i)
    {
        // Both converters stop at full scale.
        const auto x = played != nullptr ? juce::jlimit (-1.0f, 1.0f, played[i]) : 0.0f;
        auto y = gain * (x + a2 * x * x + a3 * x * x * x);
        if (noiseAmplitude > 0.0f)
            y += noiseAmplitude * (2.0f * noise.nextFloat() - 1.0f);
        // Writes land roundTrip samples after the block being played, which is where processBlock
        // reads them.
        ring[(size_t) ((position + roundTrip + i) & mask)] = juce::jlimit (-1.0f, 1.0f, y);
    }

    position += bufferSize;
    clockNs = (uint64_t) std::llround ((double) position * 1.0e9 / sampleRate);
}

//==============================================================================
VirtualLoopbackDeviceType::VirtualLoopbackDeviceType (const VirtualLoopbackChain& c)
    : juce::AudioIODeviceType (typeName)
    , chain (c)
{
}

int VirtualLoopbackDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    // Any VirtualLoopbackDevice counts as index 0, since the type offers one device.
    return dynamic_cast<VirtualLoopbackDevice*> (device) != nullptr ? 0 : -1;
}

juce::AudioIODevice* VirtualLoopbackDeviceType::createDevice (const juce::String& outputDeviceName,
                                                              const juce::String& inputDeviceName)
{
    if (outputDeviceName == deviceName || inputDeviceName == deviceName)
        return new VirtualLoopbackDevice (deviceName, chain);
    return nullptr;
}
