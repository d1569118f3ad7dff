/*
 * Runs the simulated device as a JACK client. The constructor opens a client without starting a
 * server, registers the input ports and one output, installs the process and xrun callbacks, and
 * then activates. Any failure closes the client and leaves it null, which isOpen reports and which
 * makes getBufferSize and disconnectOutput do nothing. On each cycle the process callback stores
 * the chosen input in a ring buffer and writes the delayed, scaled polynomial of it, plus optional
 * noise.
 */
#include "JackChainClient.h"

#include <cmath>

namespace testutils
{
JackChainClient::JackChainClient (const juce::String& clientName, int inputPorts)
    : name (clientName)
    , inputs ((size_t) juce::jlimit (1, 8, inputPorts), nullptr)
    , history (65536, 0.0f)
{
    static_assert (maxDelay < 65536 - 8192, "the history must hold the delay plus one period");

    jack_status_t status {};
    client = jack_client_open (name.toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return;

    // Registered in order, which is the order JUCE connects its outputs to them in.
    bool registered = true;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        // Ports are named "in", "in2", "in3" and so on, so index i maps to name number i + 1.
        const auto portName = i == 0 ? juce::String ("in") : "in" + juce::String (i + 1);
        inputs[i] = jack_port_register (client, portName.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        registered = registered && inputs[i] != nullptr;
    }
    output = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, xrun, this);

    if (! registered || output == nullptr || jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackChainClient::~JackChainClient()
{
    if (client != nullptr)
        jack_client_close (client);
}

int JackChainClient::getBufferSize() const { return client != nullptr ? (int) jack_get_buffer_size (client) : 0; }

void JackChainClient::disconnectOutput()
{
    if (client != nullptr)
        jack_port_disconnect (client, output);
}

int JackChainClient::xrun (void* arg)
{
    static_cast<JackChainClient*> (arg)->xruns++;
    return 0;
}

int JackChainClient::process (jack_nframes_t frames, void* arg)
{
    auto& self = *static_cast<JackChainClient*> (arg);
    const auto* in =
        static_cast<const float*> (jack_port_get_buffer (self.inputs[(size_t) self.loopedInput.load()], frames));
    auto* out = static_cast<float*> (jack_port_get_buffer (self.output, frames));

    const auto d = (juce::uint32) self.delay.load();
    const auto g = self.gain.load(), a2 = self.a2.load(), a3 = self.a3.load();
    const auto noise = self.noiseRms.load() * std::sqrt (3.0f); // uniform noise of that RMS
    // The history is 65536 long, a power of two, so "& mask" wraps every index. Because 2^32 is a
    // multiple of 65536, the unsigned wrap of writeIndex does not break the ring either.
    const auto mask = (juce::uint32) self.history.size() - 1;

    for (jack_nframes_t i = 0; i < frames; ++i)
    {
        self.history[self.writeIndex & mask] = in[i];
        // The read comes after the write, so a delay of 0 returns this frame's own sample. With d
        // = 3 it returns the sample written three frames earlier.
        const auto x = self.history[(self.writeIndex - d) & mask];
        ++self.writeIndex;

        auto y = g * (x + a2 * x * x + a3 * x * x * x);
        if (noise > 0.0f)
        {
            // A linear congruential step. Its top 24 bits divided by 2^23 lie in [0, 2), and
            // subtracting 1 gives [−1, 1). That uniform range has an RMS of 1/√3, which is why
            // noise was scaled by √3.
            self.noiseState = self.noiseState * 1664525u + 1013904223u;
            y += noise * ((float) (self.noiseState >> 8) / 8388608.0f - 1.0f);
        }
        out[i] = y;
    }

    return 0;
}
} // namespace testutils
