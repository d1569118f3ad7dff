#pragma once

#include "VirtualLoopbackDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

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
