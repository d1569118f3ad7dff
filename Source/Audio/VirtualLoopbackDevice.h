#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

/** The simulated chain between one of the virtual device's open outputs (the first unless
    loopedOutput says otherwise) and its input: y = g · (x + a2·x² + a3·x³) + noise, delayed
    by one buffer plus delaySec. Like a converter's, what is played and what arrives are held
    within ±1 full scale, so a chain with gain clips.
    The defaults read as a decent interface in loop-back: h1 at 0 dB, h2 near −43 dB and
    h3 near −58 dB for a −3 dBFS sweep, a noise floor far below both.
*/
struct VirtualLoopbackChain
{
    double delaySec = 0.0025; // converters and cable, on top of the one buffer of the device
    double gainDb = 0.0;
    double a2 = 0.02;
    double a3 = 0.01;
    double noiseRms = 1.0e-5; // -100 dBFS white noise; 0 for none
    int loopedOutput = 0; // which open output comes back on the input: 0 the first, 1 the second

    [[nodiscard]] int delaySamples (double sampleRate) const;
};

/** An audio device with no hardware behind it: its callback runs on its own timed thread at
    the chosen rate and buffer size, and one open output (the first by default) comes back on
    its only input through a VirtualLoopbackChain. The round trip is one buffer (reported as
    the output latency) plus the chain's delay (reported as the input latency).

    Its sample clock goes to the callback as the context's host time (the position in
    nanoseconds at the device's rate), and it counts its dropouts as xruns, as ALSA and JACK
    devices do. It drops samples only when asked to (simulateDropout): a stalled device thread
    catches up without losing any.
*/
class VirtualLoopbackDevice final : public juce::AudioIODevice, private juce::Thread
{
public:
    VirtualLoopbackDevice (const juce::String& name, const VirtualLoopbackChain& chain);
    ~VirtualLoopbackDevice() override;

    juce::StringArray getOutputChannelNames() override { return { "Output 1", "Output 2" }; }
    juce::StringArray getInputChannelNames() override { return { "Loop-back 1" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0, 192000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 32, 64, 128, 256, 512, 1024, 2048, 4096 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return bufferSize; }
    int getInputLatencyInSamples() override { return chain.delaySamples (sampleRate); }
    int getXRunCount() const noexcept override { return xruns.load(); }

    /** Makes the device lose at least `samples` samples (whole buffers) at its next buffer,
        as an overloaded or interrupted device does: the callback is not called for them, so
        their input never arrives and silence is played instead; the sample clock jumps past
        them. counted: whether the loss shows in getXRunCount (a device that does not count
        its dropouts shows only the jump of its clock). Any thread.
    */
    void simulateDropout (int samples, bool counted = true);

private:
    void run() override;
    void processBlock();
    void dropBlock();
    void feedChain (const float* played);

    const VirtualLoopbackChain chain;
    bool opened = false;
    double sampleRate = 48000.0;
    int bufferSize = 512;
    juce::BigInteger activeInputs, activeOutputs;

    // Touched by the device thread only while it runs; start() and stop() join it.
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<float> ring; // chain output waiting to arrive at the input, indexed by sample time
    juce::int64 position = 0;
    uint64_t clockNs = 0; // the position as host time, handed to the callback
    int roundTrip = 0;
    float gain = 1.0f;
    juce::Random noise { 0x5eed };

    std::atomic<int> pendingDropSamples { 0 }, pendingDropCounted { 0 };
    std::atomic<int> xruns { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualLoopbackDevice)
};

/** The device type "Virtual Loop-back" with its single device of the same name. */
class VirtualLoopbackDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Virtual Loop-back";
    static constexpr const char* deviceName = "Virtual Loop-back";

    explicit VirtualLoopbackDeviceType (const VirtualLoopbackChain& chain = {});

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { deviceName }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    const VirtualLoopbackChain chain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirtualLoopbackDeviceType)
};
