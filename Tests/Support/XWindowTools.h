#pragma once

// Xvfb and the X11 requests the whole-program tests drive the real windows with. Include it
// after every other header: Xlib's macros clash with names in JUCE's.
#include "TestUtils.h"

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>
#include <vector>

namespace testutils::x11
{
constexpr int screenWidth = 1920;
constexpr int screenHeight = 1200;

/** An Xvfb server of the tests' own, with the standard window-manager atoms interned
    so that JUCE honours WM_DELETE_WINDOW without a window manager running.
*/
class XServer
{
public:
    bool start()
    {
        for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
        {
            number = 70 + (int) ((getpid() + attempt * 7) % 400);
            if (! testutils::claimXDisplayNumber (number))
                continue;

            name = ":" + juce::String (number);
            // -noreset keeps the interned atoms alive when the last client disconnects.
            if (! server.start (
                    juce::StringArray { "Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                        juce::String (screenWidth) + "x" + juce::String (screenHeight) + "x24" },
                    0))
                return false;

            // A server that exited (not installed, or the number taken after all) will not come.
            for (int i = 0; i < 100 && display == nullptr && server.isRunning(); ++i)
            {
                display = XOpenDisplay (name.toRawUTF8());
                if (display == nullptr)
                    juce::Thread::sleep (50);
            }

            if (display == nullptr)
                server.kill();
        }

        if (display == nullptr)
            return false;

        for (const auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                                  "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, atom, False);
        XSync (display, False);
        return true;
    }

    ~XServer() { stop(); }

    void stop()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
        server.kill();
    }

    Display* display = nullptr;
    juce::String name;

private:
    juce::ChildProcess server;
    int number = 0;
};

// JUCE stores the title as UTF8_STRING, which XFetchName does not return, so read the
// raw property bytes.
inline juce::String windowName (Display* d, Window w)
{
    for (const auto property : { XA_WM_NAME, XInternAtom (d, "_NET_WM_NAME", False) })
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty (d, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr)
        {
            const juce::String s { juce::CharPointer_UTF8 ((const char*) data) };
            XFree (data);
            if (s.isNotEmpty())
                return s;
        }
    }
    return {};
}

inline std::vector<Window> findWindows (Display* d, const juce::String& title)
{
    std::vector<Window> found;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes a;
            if (XGetWindowAttributes (d, children[i], &a) && a.map_state == IsViewable
                && windowName (d, children[i]) == title)
                found.push_back (children[i]);
        }
        XFree (children);
    }
    return found;
}

inline void sendDeleteWindow (Display* d, Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, w, False, NoEventMask, &e);
    XFlush (d);
}
} // namespace testutils::x11
