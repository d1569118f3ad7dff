// The panel tests open real dialog windows, so this program starts its own Xvfb before JUCE
// and points DISPLAY at it. Without a window manager JUCE only finds the window-manager
// atoms it needs (WM_PROTOCOLS and the like) when someone has interned them, so this main
// interns them first and keeps the server from resetting (which would drop them). Listing
// the tests needs no server.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <unistd.h>

namespace
{
bool listingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--gtest_list_tests"))
            return true;
    return false;
}

bool internWindowManagerAtoms (const juce::String& name)
{
    auto* display = XOpenDisplay (name.toRawUTF8());
    if (display == nullptr)
        return false;

    for (const auto* atom :
         { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE", "WM_CHANGE_STATE",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, atom, False);
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}

/** Starts Xvfb on a free display number and points DISPLAY at it; false when it cannot. */
bool startXvfb (juce::ChildProcess& server)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        const auto number = 100 + (int) ((getpid() + attempt * 13) % 400);
        const juce::File socket ("/tmp/.X11-unix/X" + juce::String (number));
        if (socket.exists() || juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
            continue;

        const auto name = ":" + juce::String (number);
        if (! server.start (
                juce::StringArray { "Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0", "1920x1200x24" }, 0))
            return false;

        for (int i = 0; i < 400 && ! socket.exists() && server.isRunning(); ++i)
            juce::Thread::sleep (25);

        if (socket.exists() && internWindowManagerAtoms (name))
        {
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

    juce::ChildProcess xvfb;
    if (! listingOnly (argc, argv) && ! startXvfb (xvfb))
    {
        std::fprintf (stderr, "Xvfb could not be started; the panel tests need it.\n");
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
