#pragma once

#include "TestUtils.h"

namespace testutils
{
/** An ALSA configuration of a test's own for the processes it starts. ALSA reads
    $XDG_CONFIG_HOME/alsa/asoundrc after every file of the system's configuration (the
    /etc/alsa/conf.d links of pipewire-alsa, /etc/asound.conf, ~/.asoundrc), so a default
    device set there is the one a child process opens, whatever the host says.
*/
class PrivateAlsaConfiguration
{
public:
    explicit PrivateAlsaConfiguration (const juce::String& asoundrc)
    {
        folder.child ("alsa").createDirectory();
        folder.child ("alsa").getChildFile ("asoundrc").replaceWithText (asoundrc);
    }

    /** "NAME=value" settings to start a child process with. */
    [[nodiscard]] juce::StringArray environment() const
    {
        return { "XDG_CONFIG_HOME=" + folder.get().getFullPathName() };
    }

    /** A default device that is listed (as "Unplugged card") but never opens: a card that
        is not there.
    */
    static constexpr const char* unopenableDefault =
        "pcm.!default { type hw card 31 hint { show on description \"Unplugged card\" } }\n"
        "ctl.!default { type hw card 31 }\n";

    /** PipeWire's ALSA plugin, from pipewire-alsa's own file, as the default device. */
    static constexpr const char* pipeWireDefault =
        "</usr/share/alsa/alsa.conf.d/50-pipewire.conf>\n"
        "pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\"\n"
        "               hint { show on description \"PipeWire default\" } }\n"
        "ctl.!default { type pipewire }\n";

private:
    TempFolder folder;
};
} // namespace testutils
