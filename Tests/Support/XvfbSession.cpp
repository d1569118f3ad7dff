#include "XvfbSession.h"

#include "TestUtils.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdlib>
#include <unistd.h>

namespace testutils::xvfb
{
namespace
{
juce::ChildProcess server;
Display* display = nullptr;

void flush()
{
    if (display != nullptr)
        XSync (display, False);
}

void stop()
{
    if (display != nullptr)
        XCloseDisplay (display);
    display = nullptr;
    server.kill();
}
} // namespace

bool start (int screenWidth, int screenHeight)
{
    // JUCE closes its display connection when the program's JUCE instance goes, after the
    // tests; the server must outlive it, or Xlib ends the program on the broken connection.
    static struct StopAtExit
    {
        ~StopAtExit() { stop(); }
    } stopAtExit;

    for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
    {
        const auto number = 500 + (int) ((getpid() + attempt * 13) % 400);
        if (! testutils::claimXDisplayNumber (number))
            continue;

        const auto name = ":" + juce::String (number);
        if (! server.start (
                juce::StringArray { "Xvfb", name, "-nolisten", "tcp", "-screen", "0",
                                    juce::String (screenWidth) + "x" + juce::String (screenHeight) + "x24" },
                0))
            return false;

        // A server that exited (not installed, or the number taken after all) will not come.
        for (int i = 0; i < 200 && display == nullptr && server.isRunning(); ++i)
        {
            display = XOpenDisplay (name.toRawUTF8());
            if (display == nullptr)
                juce::Thread::sleep (50);
        }

        if (display == nullptr)
            server.kill();
        else
            setenv ("DISPLAY", name.toRawUTF8(), 1);
    }
    if (display == nullptr)
        return false;

    // Without a window manager these atoms do not exist yet, and JUCE looks them up
    // without creating them.
    for (const auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                              "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, atom, False);
    flush();
    return true;
}

void moveTo (juce::Point<int> screenPosition)
{
    if (display == nullptr)
        return;
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
    flush();
}

void button (int number, bool down)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (display, (unsigned int) number, down ? True : False, CurrentTime);
    flush();
}

void control (bool down)
{
    if (display == nullptr)
        return;
    XTestFakeKeyEvent (display, XKeysymToKeycode (display, XK_Control_L), down ? True : False, CurrentTime);
    flush();
}
} // namespace testutils::xvfb
