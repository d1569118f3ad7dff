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

/** What the choice of the default device tried, in order, and what it opened. */
struct DefaultDeviceChoice
{
    juce::String error; // of the last attempt; empty when a device is open
    /** One clause per device type that gave nothing, in the order tried, such as
        ALSA "Default ALSA Output" could not be opened (Could not open output device "default")
        or JACK has no devices.
    */
    juce::StringArray unopened;
    bool simulated = false; // the virtual loop-back device was opened because nothing else was

    /** The one sentence a user is told when the device in use is not the system's default:
        what could not be opened and why, then what is used instead. Empty when the system's
        default device is open. simulatedTail ends the sentence when the virtual device took
        over (what that means for the user, without a full stop); otherwise it names the
        device in use.
    */
    [[nodiscard]] juce::String describe (const juce::AudioIODevice* inUse, const juce::String& simulatedTail) const;
};

/** Opens the system's default device (the default device of the first type that lists any)
    with up to numInputs inputs and numOutputs outputs; when it cannot be opened, the default
    device of each further type in turn (JACK's when a server runs); only when none opens,
    the virtual loop-back device (which must have been added).
*/
DefaultDeviceChoice chooseDefaultAudioDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs);

/** chooseDefaultAudioDevice, returning only the error of the last attempt (empty when a
    device is open).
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
