#include "AudioDeviceSelection.h"

#if JUCE_LINUX
    #include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX
// JUCE loads the JACK library itself when it first probes the type; loading it here first
// gives both the same instance. It stays loaded, as it does for JUCE.
void* jackLibrary()
{
    static void* const handle = []
    {
        for (const auto* name : { "libjack.so.0", "libjack.so" })
            if (auto* h = dlopen (name, RTLD_LAZY))
                return h;
        return (void*) nullptr;
    }();
    return handle;
}
#endif

void silentJackHandler (const char*) {}
} // namespace

ScopedJackSilence::ScopedJackSilence()
{
#if JUCE_LINUX
    auto* library = jackLibrary();
    if (library == nullptr)
        return;

    setErrorFunction = reinterpret_cast<void (*) (Handler)> (dlsym (library, "jack_set_error_function"));
    setInfoFunction = reinterpret_cast<void (*) (Handler)> (dlsym (library, "jack_set_info_function"));
    // The handlers in force are exported as variables; null ones restore the library's defaults.
    if (auto* current = static_cast<Handler*> (dlsym (library, "jack_error_callback")))
        previousError = *current;
    if (auto* current = static_cast<Handler*> (dlsym (library, "jack_info_callback")))
        previousInfo = *current;

    if (setErrorFunction != nullptr)
        setErrorFunction (silentJackHandler);
    if (setInfoFunction != nullptr)
        setInfoFunction (silentJackHandler);
#endif
}

ScopedJackSilence::~ScopedJackSilence()
{
    if (setErrorFunction != nullptr)
        setErrorFunction (previousError);
    if (setInfoFunction != nullptr)
        setInfoFunction (previousInfo);
}

void addVirtualLoopbackDeviceType (juce::AudioDeviceManager& manager, const VirtualLoopbackChain& chain)
{
    const ScopedJackSilence silence;
    // Asking for the list creates the system's types first, so ours comes after them.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == VirtualLoopbackDeviceType::typeName)
            return;

    manager.addAudioDeviceType (std::make_unique<VirtualLoopbackDeviceType> (chain));
}

juce::String openDefaultAudioDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs)
{
    const ScopedJackSilence silence;
    const auto error = manager.initialiseWithDefaultDevices (numInputs, numOutputs);
    if (error.isEmpty() && manager.getCurrentAudioDevice() != nullptr)
        return {};

    return openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, 0.0, numInputs, numOutputs);
}

juce::String openAudioDevice (juce::AudioDeviceManager& manager, const juce::String& typeName,
                              const juce::String& deviceName, double sampleRate, int numInputs, int numOutputs)
{
    const ScopedJackSilence silence;
    juce::AudioIODeviceType* type = nullptr;
    for (auto* t : manager.getAvailableDeviceTypes())
        if (t->getTypeName() == typeName)
            type = t;

    if (type == nullptr)
        return "No audio device type \"" + typeName + "\".";

    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    const auto inputs = type->getDeviceNames (true);

    auto outputName = deviceName, inputName = deviceName;
    if (deviceName.isEmpty())
    {
        outputName = outputs[type->getDefaultDeviceIndex (false)];
        inputName = inputs[type->getDefaultDeviceIndex (true)];
    }
    else
    {
        if (! outputs.contains (deviceName))
            outputName = {};
        if (! inputs.contains (deviceName))
            inputName = {};
    }

    if (outputName.isEmpty() && inputName.isEmpty())
        return deviceName.isEmpty() ? "The audio device type \"" + typeName + "\" has no devices."
                                    : "No audio device \"" + deviceName + "\" of type \"" + typeName + "\".";

    // The same path the device manager takes to restore a saved set-up: one open, of
    // exactly this device, with the channel counts asked for.
    juce::XmlElement xml ("DEVICESETUP");
    xml.setAttribute ("deviceType", typeName);
    xml.setAttribute ("audioOutputDeviceName", outputName);
    xml.setAttribute ("audioInputDeviceName", inputName);
    if (sampleRate > 0.0)
        xml.setAttribute ("audioDeviceRate", sampleRate);

    auto error = manager.initialise (numInputs, numOutputs, &xml, false);
    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = "The audio device could not be opened.";
    return error;
}

juce::String requestSampleRate (juce::AudioDeviceManager& manager, double sampleRate)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.sampleRate = sampleRate;
    auto error = manager.setAudioDeviceSetup (setup, true);
    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = "The audio device could not be opened.";
    return error;
}
