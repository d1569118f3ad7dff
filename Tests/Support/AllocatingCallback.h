#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace testutils
{
/** An audio callback that allocates in every block: put where the code under test runs, it
    shows that the probes counting allocations around it really bracket it.
*/
class AllocatingCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        auto* scratch = new float[64];
        sink.store (scratch); // so that the allocation cannot be optimised away
        delete[] scratch;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    std::atomic<float*> sink { nullptr };
};
} // namespace testutils
