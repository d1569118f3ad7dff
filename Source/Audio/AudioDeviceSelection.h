#pragma once

#include "VirtualLoopbackDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

/** Silences the JACK client library's error and info output while it lives: probing the JACK
    device type without a running server otherwise prints the library's failed connection
    attempts on stderr. The handlers in force before are restored. Message thread only.
*/
class ScopedJackSilence final
{
public:
    ScopedJackSilence();
    ~ScopedJackSilence();

private:
    using Handler = void (*) (const char*);
    void (*setErrorFunction) (Handler) = nullptr;
    void (*setInfoFunction) (Handler) = nullptr;
    Handler previousError = nullptr;
    Handler previousInfo = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedJackSilence)
};

/** Adds the "Virtual Loop-back" device type after the system's own types, once. */
void addVirtualLoopbackDeviceType (juce::AudioDeviceManager& manager, const VirtualLoopbackChain& chain = {});

/** Opens the system's default device with up to numInputs inputs and numOutputs outputs;
    only when that fails, the virtual loop-back device (which must have been added).
    Returns the error of the last attempt, empty when a device is open.
*/
juce::String openDefaultAudioDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs);

/** Opens one device of one type with up to numInputs inputs and numOutputs outputs. An empty
    deviceName takes the type's default device; a sampleRate of 0 keeps the device's own rate,
    any other rate is asked for (the device may not follow). Returns the error, empty on success.
*/
juce::String openAudioDevice (juce::AudioDeviceManager& manager, const juce::String& typeName,
                              const juce::String& deviceName, double sampleRate, int numInputs, int numOutputs);

/** Asks the open device for another sample rate. A device without that rate stays at its own
    (callers compare the rates). A device that refuses the new set-up is closed and deleted by
    the manager: its error comes back and no device pointer taken before stays valid.
    Returns the error, empty when a device is open.
*/
juce::String requestSampleRate (juce::AudioDeviceManager& manager, double sampleRate);
