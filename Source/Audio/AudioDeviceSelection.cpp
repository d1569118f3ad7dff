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

namespace
{
/** "ALSA "Default ALSA Output"", or the type alone when it names no device. */
juce::String deviceLabel (const juce::String& typeName, const juce::String& outputName, const juce::String& inputName)
{
    const auto name = outputName.isNotEmpty() ? outputName : inputName;
    return name.isEmpty() ? typeName : typeName + " " + name.quoted();
}

juce::String unopenedClause (const juce::String& label, const juce::String& error)
{
    // JUCE's ALSA device says only "no channels" when its PCM does not open at all.
    const auto reason = error == "no channels" ? juce::String ("none of its channels opens") : error;
    return label + " could not be opened"
           + (reason.isEmpty() ? juce::String() : " (" + reason.trimCharactersAtEnd (".") + ")");
}

juce::String joinClauses (const juce::StringArray& clauses)
{
    if (clauses.size() <= 1)
        return clauses.joinIntoString ({});
    juce::StringArray firsts (clauses);
    firsts.remove (firsts.size() - 1);
    return firsts.joinIntoString (", ") + " and " + clauses[clauses.size() - 1];
}
} // namespace

juce::String DefaultDeviceChoice::describe (const juce::AudioIODevice* inUse, const juce::String& simulatedTail) const
{
    if (unopened.isEmpty() && ! simulated)
        return {};

    const auto what = unopened.isEmpty() ? juce::String ("No audio device was found") : joinClauses (unopened);
    if (simulated || inUse == nullptr)
        return what + ", so " + simulatedTail + ".";
    return what + ", so " + deviceLabel (inUse->getTypeName(), inUse->getName(), {}) + " is in use.";
}

DefaultDeviceChoice chooseDefaultAudioDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs)
{
    const ScopedJackSilence silence;
    DefaultDeviceChoice choice;

    // JUCE's own choice: the first type that lists devices, and that type's default device.
    // The virtual device's type lists one too, and is picked when no other type lists any.
    choice.error = manager.initialiseWithDefaultDevices (numInputs, numOutputs);
    auto triedType = manager.getCurrentAudioDeviceType();
    if (triedType == VirtualLoopbackDeviceType::typeName)
        triedType = {};
    else if (choice.error.isEmpty() && manager.getCurrentAudioDevice() != nullptr)
        return choice;

    if (auto* type = manager.getCurrentDeviceTypeObject(); type != nullptr && triedType.isNotEmpty())
    {
        type->scanForDevices();
        const auto outputs = type->getDeviceNames (false), inputs = type->getDeviceNames (true);
        if (! outputs.isEmpty() || ! inputs.isEmpty())
            choice.unopened.add (unopenedClause (deviceLabel (triedType, outputs[type->getDefaultDeviceIndex (false)],
                                                              inputs[type->getDefaultDeviceIndex (true)]),
                                                 choice.error));
    }

    // A broken default (an ALSA default that names a server that does not run, a card that
    // is gone) must not hide a device that works, such as a running JACK server's.
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        const auto typeName = type->getTypeName();
        if (typeName == triedType || typeName == VirtualLoopbackDeviceType::typeName)
            continue;

        type->scanForDevices();
        const auto outputs = type->getDeviceNames (false), inputs = type->getDeviceNames (true);
        if (outputs.isEmpty() && inputs.isEmpty())
        {
            choice.unopened.add (typeName + " has no devices");
            continue;
        }

        choice.error = openAudioDevice (manager, typeName, {}, 0.0, numInputs, numOutputs);
        if (choice.error.isEmpty())
            return choice;
        choice.unopened.add (unopenedClause (deviceLabel (typeName, outputs[type->getDefaultDeviceIndex (false)],
                                                          inputs[type->getDefaultDeviceIndex (true)]),
                                             choice.error));
    }

    choice.error = openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, 0.0, numInputs, numOutputs);
    choice.simulated = choice.error.isEmpty();
    return choice;
}

juce::String openDefaultAudioDevice (juce::AudioDeviceManager& manager, int numInputs, int numOutputs)
{
    return chooseDefaultAudioDevice (manager, numInputs, numOutputs).error;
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
