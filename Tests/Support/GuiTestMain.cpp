// The GUI tests run their windows on a private Xvfb server, started before JUCE so that
// every window of the program goes there and XTest can drive it. Listing the tests needs no
// server.
#include "SkipsFail.h"
#include "XvfbSession.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
bool listingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            return true;
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testutils::SkipsFail::install();

    if (! listingOnly (argc, argv) && ! testutils::xvfb::start (1920, 1200))
    {
        std::fprintf (stderr, "Xvfb could not be started; the GUI tests need it (scripts/install-deps.sh installs it).\n");
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
