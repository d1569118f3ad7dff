#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <atomic>
#include <vector>

namespace testutils
{
/** The device under test, as a JACK client with one output port and one input port or more:
    out[n] = gain · P(in[n − delay]) + noise, with P(x) = x + a2·x² + a3·x³, where `in` is
    the input port chosen with setLoopedInput (the first by default; the others are ignored).
    JUCE's JACK device type lists it under its client name, so the program can open it as
    its audio device and JUCE connects the ports both ways: its output i to input port i.
    Settings may change between runs; the process callback reads them once per cycle.
*/
class JackChainClient
{
public:
    explicit JackChainClient (const juce::String& clientName, int inputPorts = 1);
    ~JackChainClient();

    [[nodiscard]] bool isOpen() const { return client != nullptr; }
    [[nodiscard]] const juce::String& getName() const { return name; }

    void setDelay (int samples) { delay.store (juce::jlimit (0, maxDelay, samples)); }
    void setGain (double linearGain) { gain.store ((float) linearGain); }
    void setPolynomial (double newA2, double newA3)
    {
        a2.store ((float) newA2);
        a3.store ((float) newA3);
    }
    void setNoiseRms (double rms) { noiseRms.store ((float) rms); }
    void setLoopedInput (int port) { loopedInput.store (juce::jlimit (0, (int) inputs.size() - 1, port)); }

    /** JACK's period, as the server reports it. */
    [[nodiscard]] int getBufferSize() const;
    [[nodiscard]] int getXRuns() const { return xruns.load(); }

    /** Cuts the link from this client's output to whatever it feeds. */
    void disconnectOutput();

    static constexpr int maxDelay = 48000;

private:
    static int process (jack_nframes_t frames, void* arg);
    static int xrun (void* arg);

    const juce::String name;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs;
    jack_port_t* output = nullptr;

    std::atomic<int> delay { 0 }, loopedInput { 0 };
    std::atomic<float> gain { 1.0f }, a2 { 0.0f }, a3 { 0.0f }, noiseRms { 0.0f };
    std::atomic<int> xruns { 0 };

    std::vector<float> history; // the last inputs, a power of two long
    juce::uint32 writeIndex = 0;
    juce::uint32 noiseState = 0x12345678u;
};
} // namespace testutils
