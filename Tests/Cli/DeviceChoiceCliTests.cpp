// kalvor measure's default device on machines set up as a test needs: its own ALSA default
// (through PrivateAlsaConfiguration) and its own JACK server, or none.

#include "JackServer.h"
#include "KalvorWithEnvironment.h"
#include "PrivateAlsaConfiguration.h"

#include <gtest/gtest.h>

// An ALSA default that cannot be opened (pipewire-alsa without a running server, a card
// that is gone) must not hide a running JACK server.
TEST (KalvorDefaultDevice, ABrokenAlsaDefaultFallsBackToJackBeforeTheSimulatedDevice)
{
    const testutils::PrivateAlsaConfiguration alsa (testutils::PrivateAlsaConfiguration::unopenableDefault);

    testutils::JackServer server (48000.0);
    juce::String error;
    ASSERT_TRUE (server.start (error)) << error;
    auto environment = alsa.environment();
    environment.addArray ({ "JACK_DEFAULT_SERVER=" + server.getName(), "JACK_NO_START_SERVER=1" });

    const auto withJack = clitest::kalvorWith (environment, { "measure", "--captures", "1" });
    EXPECT_EQ (withJack.exitCode, 0) << withJack.err;
    EXPECT_TRUE (withJack.err.contains ("Device: JACK / system")) << withJack.err;
    EXPECT_TRUE (withJack.err.contains ("kalvor: ALSA \"Unplugged card\" could not be opened (")) << withJack.err;
    EXPECT_TRUE (withJack.err.contains ("), so JACK \"system\" is in use.")) << withJack.err;
    server.stop();

    environment = alsa.environment();
    environment.addArray (clitest::withoutJack());
    const auto withoutJack = clitest::kalvorWith (environment, { "measure", "--captures", "1" });
    EXPECT_EQ (withoutJack.exitCode, 0) << withoutJack.err;
    EXPECT_TRUE (withoutJack.err.contains ("Device: Virtual Loop-back / Virtual Loop-back")) << withoutJack.err;
    EXPECT_TRUE (withoutJack.err.contains (" and JACK has no devices, so the simulated \"Virtual Loop-back\" device "
                                           "is measured."))
        << withoutJack.err;
}

TEST (KalvorDefaultDevice, TheNamedDeviceTypeIsOpenedWithoutANotice)
{
    const testutils::PrivateAlsaConfiguration alsa (testutils::PrivateAlsaConfiguration::unopenableDefault);
    auto environment = alsa.environment();
    environment.addArray (clitest::withoutJack());

    const auto r =
        clitest::kalvorWith (environment, { "measure", "--device-type", "Virtual Loop-back", "--captures", "1" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_FALSE (r.err.contains ("could not be opened")) << r.err;
}

// pipewire-alsa makes PipeWire every ALSA program's default device, whether or not its server
// runs. Without the server a JACK server is used, and without both the simulated device.
TEST (KalvorDefaultDevice, PipeWiresAlsaDefaultWithoutItsServerFallsBackToJack)
{
    const testutils::PrivateAlsaConfiguration alsa (testutils::PrivateAlsaConfiguration::pipeWireDefault);
    const testutils::TempFolder noServer; // a runtime folder without PipeWire's socket
    // env(1) takes its -u options before any setting.
    juce::StringArray environment { "-u", "PIPEWIRE_REMOTE", "-u", "PIPEWIRE_RUNTIME_DIR",
                                    "XDG_RUNTIME_DIR=" + noServer.get().getFullPathName() };
    environment.addArray (alsa.environment());

    testutils::JackServer server (48000.0);
    juce::String error;
    ASSERT_TRUE (server.start (error)) << error;
    auto withJack = environment;
    withJack.addArray ({ "JACK_DEFAULT_SERVER=" + server.getName(), "JACK_NO_START_SERVER=1" });
    const auto jack = clitest::kalvorWith (withJack, { "measure", "--captures", "1" });
    EXPECT_EQ (jack.exitCode, 0) << jack.err;
    EXPECT_TRUE (jack.err.contains ("kalvor: ALSA \"PipeWire default\" could not be opened (")) << jack.err;
    EXPECT_TRUE (jack.err.contains ("Device: JACK / system")) << jack.err;
    server.stop();

    environment.addArray (clitest::withoutJack());
    const auto simulated = clitest::kalvorWith (environment, { "measure", "--captures", "1" });
    EXPECT_EQ (simulated.exitCode, 0) << simulated.err;
    EXPECT_TRUE (simulated.err.contains ("Device: Virtual Loop-back / Virtual Loop-back")) << simulated.err;
}
