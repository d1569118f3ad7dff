// The choice of the default audio device among device types of the test's own, so that no
// type of the host takes part: the system's default first, then each further type's
// default device, the simulated device last, and the one sentence that says why.

#include "AudioDeviceSelection.h"

#include <gtest/gtest.h>

namespace
{
/** A device that opens or refuses with a given error, and does nothing else. */
class ScriptedDevice final : public juce::AudioIODevice
{
public:
    ScriptedDevice (const juce::String& name, const juce::String& type, const juce::String& refusal)
        : juce::AudioIODevice (name, type)
        , refusal (refusal)
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        isOpenNow = refusal.isEmpty();
        return refusal;
    }
    void close() override { isOpenNow = false; }
    bool isOpen() override { return isOpenNow; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return refusal; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 24; }
    juce::BigInteger getActiveOutputChannels() const override { return isOpenNow ? 3 : 0; }
    juce::BigInteger getActiveInputChannels() const override { return isOpenNow ? 3 : 0; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const juce::String refusal;
    bool isOpenNow = false;
};

/** A device type with at most one device, "NAME", which opens unless it has a refusal. */
class ScriptedType final : public juce::AudioIODeviceType
{
public:
    ScriptedType (const juce::String& typeName, const juce::String& deviceName, const juce::String& refusal)
        : juce::AudioIODeviceType (typeName)
        , deviceName (deviceName)
        , refusal (refusal)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override
    {
        return deviceName.isEmpty() ? juce::StringArray() : juce::StringArray { deviceName };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override
    {
        return d != nullptr && d->getName() == deviceName ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        if (deviceName.isEmpty() || (out != deviceName && in != deviceName))
            return nullptr;
        return new ScriptedDevice (deviceName, getTypeName(), refusal);
    }

private:
    const juce::String deviceName, refusal;
};

struct TypeScript
{
    const char* type;
    const char* device; // "" for a type without devices
    const char* refusal; // "" for a device that opens
};

struct Row
{
    const char* label;
    std::vector<TypeScript> types;
    const char* expectedType;
    bool simulated;
    const char* expectedNotice; // "" when none
};
} // namespace

TEST (DefaultDeviceChoice, TheDefaultFirstThenEachFurtherTypeThenTheSimulatedDevice)
{
    const Row rows[] = {
        { "the default opens", { { "Alpha", "Card", "" }, { "Beta", "Server", "" } }, "Alpha", false, "" },
        { "a broken default does not hide a working type",
          { { "Alpha", "Card", "The card is gone." }, { "Beta", "Server", "" } },
          "Beta",
          false,
          "Alpha \"Card\" could not be opened (The card is gone), so Beta \"Server\" is in use." },
        { "a type without devices is passed over",
          { { "Alpha", "", "" }, { "Beta", "", "" }, { "Gamma", "Box", "" } },
          "Gamma",
          false,
          "" },
        { "nothing opens",
          { { "Alpha", "Card", "The card is gone." }, { "Beta", "", "" }, { "Gamma", "Box", "Busy." } },
          "Virtual Loop-back",
          true,
          "Alpha \"Card\" could not be opened (The card is gone), Beta has no devices and Gamma \"Box\" could not "
          "be opened (Busy), so the simulated device is in use." },
        { "no type lists a device",
          { { "Alpha", "", "" }, { "Beta", "", "" } },
          "Virtual Loop-back",
          true,
          "Alpha has no devices and Beta has no devices, so the simulated device is in use." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        juce::AudioDeviceManager manager;
        // Types added before the list is first asked for stand in for the system's own.
        for (const auto& t : row.types)
            manager.addAudioDeviceType (std::make_unique<ScriptedType> (t.type, t.device, t.refusal));
        addVirtualLoopbackDeviceType (manager);

        const auto choice = chooseDefaultAudioDevice (manager, 2, 2);
        EXPECT_EQ (choice.error, "");
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getTypeName(), row.expectedType);
        EXPECT_EQ (choice.simulated, row.simulated);
        EXPECT_EQ (choice.describe (device, "the simulated device is in use"), row.expectedNotice);
    }
}
