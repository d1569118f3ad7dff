#pragma once

#include "TestUtils.h"

#include <sys/types.h>

namespace testutils
{
/** A PipeWire server of its own for the life of one test: pipewire and its session manager,
    wireplumber, with private runtime, configuration and state folders, so nothing of the
    host's sound set-up takes part and the host's own server, if any, is not touched.

    Its graph is a loop-back: a null sink (the default one, which drives the graph) whose
    monitor a loop-back module plays into a source (the default one). What a client plays to
    the sink comes back from the source unchanged: volumes stay at unity, and the rates a
    client may ask for are allowed, so nothing is resampled. Clients reach it through
    clientEnvironment(): ALSA programs with an ALSA configuration that makes PipeWire's plugin
    their default device (PrivateAlsaConfiguration::pipeWireDefault), JACK programs through
    PipeWire's JACK library (pw-jack).
*/
class PipeWireServer
{
public:
    PipeWireServer();
    ~PipeWireServer();

    /** Starts pipewire, then, once it listens, wireplumber, and waits until the sink, the
        source and the loop between them are in place. On failure, error says why and quotes
        the processes' output.
    */
    bool start (juce::String& error);

    /** Ends both processes (SIGTERM, then SIGKILL after 5 s) and waits for them. */
    void stop();

    /** Arguments for env(1) that point a client process at this server: its -u options first, then settings. */
    [[nodiscard]] juce::StringArray clientEnvironment() const;

    /** The pipewire process while it runs, -1 otherwise: a test may stop and continue it. */
    [[nodiscard]] pid_t getPipeWirePid() const { return pipewire; }

    /** The folder whose pipewire-0 socket clients connect to (their XDG_RUNTIME_DIR). */
    [[nodiscard]] juce::File getRuntimeFolder() const { return folder.child ("run"); }

    /** The command prefix that runs a program with PipeWire's JACK library and a JACK period
        (the graph's quantum) of `period` samples at `sampleRate`.
    */
    [[nodiscard]] static juce::StringArray jackCommand (int period, int sampleRate);

    static constexpr const char* sinkName = "orv-test-sink";
    static constexpr const char* sourceName = "orv-test-source";

private:
    pid_t launch (const juce::StringArray& command, const juce::File& log);
    bool waitUntilListening (int timeoutMs, juce::String& missing);
    bool waitUntilReady (int timeoutMs, juce::String& missing);
    [[nodiscard]] juce::String outputOf (const juce::StringArray& command) const;

    TempFolder folder;
    pid_t pipewire = -1, wireplumber = -1;
};
} // namespace testutils
