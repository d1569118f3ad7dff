// The dialog tests run their windows on a private Xvfb server, started before JUCE so that
// every window of this program goes there. Listing the tests needs no server.
#include "SkipsFail.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <unistd.h>

// Xlib last: its macros clash with names in the JUCE headers.
#include <X11/Xlib.h>

namespace
{
bool listingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            return true;
    return false;
}

/** Starts Xvfb on a free display number and points DISPLAY at it; false when it cannot. */
bool startXvfb (juce::ChildProcess& server)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const auto number = 500 + (int) ((getpid() + attempt * 11) % 400);
        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (number));
        if (! testutils::claimXDisplayNumber (number))
            continue;

        const auto name = ":" + juce::String (number);
        // -noreset keeps the atoms interned below alive when their client disconnects.
        if (! server.start (
                juce::StringArray { "Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1200x24" }, 0))
            return false;

        for (int i = 0; i < 200 && ! socket.exists() && server.isRunning(); ++i)
            juce::Thread::sleep (25);

        Display* display = nullptr;
        for (int i = 0; i < 100 && display == nullptr && socket.exists(); ++i)
            if ((display = XOpenDisplay (name.toRawUTF8())) == nullptr)
                juce::Thread::sleep (25);

        if (display != nullptr)
        {
            // JUCE looks these up without creating them; a window manager would have.
            for (const auto* atom :
                 { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE",
                   "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, atom, False);
            XSync (display, False);
            XCloseDisplay (display);
            setenv ("DISPLAY", name.toRawUTF8(), 1);
            return true;
        }
        server.kill();
    }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testutils::SkipsFail::install();

    juce::ChildProcess xvfb;
    if (! listingOnly (argc, argv) && ! startXvfb (xvfb))
    {
        std::fprintf (stderr, "Xvfb could not be started; the dialog tests need it.\n");
        return 1;
    }

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    if (xvfb.isRunning())
        xvfb.kill();
    return result;
}
