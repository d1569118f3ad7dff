// Runs the real orv-kalvor under Xvfb and drives its window the way a window manager
// would. Xlib comes last: its macros clash with names in the other headers.
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace
{
constexpr int screenWidth = 1920;
constexpr int screenHeight = 1200;
const juce::String windowTitle = "ORV Kalvor";

/** One Xvfb server for the whole suite, with the standard window-manager atoms interned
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
            if (juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                continue;

            name = ":" + juce::String (number);
            // -noreset keeps the interned atoms alive when the last client disconnects.
            if (! server.start (
                    juce::StringArray { "Xvfb", name, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                        juce::String (screenWidth) + "x" + juce::String (screenHeight) + "x24" },
                    0))
                return false;

            for (int i = 0; i < 100 && display == nullptr; ++i)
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

XServer xserver;

// JUCE stores the title as UTF8_STRING, which XFetchName does not return, so read the
// raw property bytes.
juce::String windowName (Display* d, Window w)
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

std::vector<Window> findWindows (Display* d, const juce::String& title)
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

std::vector<Window> waitForWindows (Display* d, size_t count, int timeoutMs = 30000)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        XSync (d, False);
        auto w = findWindows (d, windowTitle);
        if (w.size() >= count)
            return w;
        juce::Thread::sleep (100);
    }
    return findWindows (d, windowTitle);
}

void sendDeleteWindow (Display* d, Window w)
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

/** The program started in its own working directory on the test display. */
class RunningApp
{
public:
    RunningApp (const juce::File& workingDir, const juce::String& displayName)
    {
        const auto script = "cd " + workingDir.getFullPathName().quoted ('\'') + " && DISPLAY=" + displayName + " exec "
                            + juce::String (ORV_KALVOR_PATH).quoted ('\'') + " 2>&1";
        started = process.start (juce::StringArray { "/bin/sh", "-c", script });
    }

    ~RunningApp()
    {
        if (process.isRunning())
            process.kill();
    }

    /** Exit code, or -1 when the program is still running after timeoutMs. */
    int waitForExit (int timeoutMs = 20000)
    {
        if (! process.waitForProcessToFinish (timeoutMs))
            return -1;
        return (int) process.getExitCode();
    }

    bool isRunning() const { return process.isRunning(); }

    /** Stops the program and returns what it printed, for failure messages. */
    juce::String stopAndReadOutput()
    {
        if (process.isRunning())
            process.kill();
        return process.readAllProcessOutput();
    }

    bool started = false;

private:
    mutable juce::ChildProcess process;
};

class MainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE (xserver.start()) << "could not start Xvfb (is it installed?)"; }
    static void TearDownTestSuite() { xserver.stop(); }

    void SetUp() override
    {
        if (xserver.display == nullptr)
            GTEST_SKIP() << "no X server";
    }

    Display* d() const { return xserver.display; }
};
} // namespace

TEST_F (MainWindowTest, OpensCentredWithFreshLogAndQuitsOnClose)
{
    testutils::TempFolder cwd;
    const auto logFile = cwd.child ("logs").getChildFile ("JUCEAssertions.log");
    ASSERT_TRUE (logFile.create().wasOk());
    ASSERT_TRUE (logFile.replaceWithText ("left over from an earlier run\n"));

    RunningApp app (cwd.get(), xserver.name);
    ASSERT_TRUE (app.started);
    const auto windows = waitForWindows (d(), 1);
    ASSERT_EQ (windows.size(), 1u) << "no window titled \"ORV Kalvor\" appeared on " << xserver.name << ": "
                                   << app.stopAndReadOutput();
    const auto w = windows.front();

    XWindowAttributes a;
    ASSERT_TRUE (XGetWindowAttributes (d(), w, &a));
    EXPECT_EQ (a.width, 1450);
    EXPECT_EQ (a.height, 1000);
    EXPECT_EQ (a.x, (screenWidth - 1450) / 2);
    EXPECT_EQ (a.y, (screenHeight - 1000) / 2);

    const auto lines = juce::StringArray::fromLines (logFile.loadFileAsString());
    ASSERT_GE (lines.size(), 6) << logFile.loadFileAsString();
    EXPECT_EQ (lines[0], "");
    EXPECT_EQ (lines[1], juce::String::repeatedString ("*", 58));
    EXPECT_EQ (lines[2], "ORV Kalvor assertion logging");
    EXPECT_TRUE (lines[3].startsWith ("Log started: ")) << lines[3];
    EXPECT_EQ (lines[4], "") << "JUCE's banner ends with an empty line";
    EXPECT_EQ (lines[5], "Assertion log file: " + logFile.getFullPathName());
    EXPECT_FALSE (lines.contains ("left over from an earlier run"));

    sendDeleteWindow (d(), w);
    EXPECT_EQ (app.waitForExit(), 0);
}

// A close request sent the moment the first window is mapped, as a user's click right after
// the start, must end the program: the window is mapped once, not replaced after it was
// shown, and a request that Xlib read early is still dispatched.
TEST_F (MainWindowTest, ACloseRequestRightAfterTheWindowAppearsQuits)
{
    // A request for a window destroyed meanwhile gives BadWindow; count it instead of exiting.
    static int badWindowErrors = 0;
    badWindowErrors = 0;
    const auto previousHandler = XSetErrorHandler (
        [] (Display*, XErrorEvent* e)
        {
            if (e->error_code == BadWindow)
                ++badWindowErrors;
            return 0;
        });

    const auto root = DefaultRootWindow (d());
    XSelectInput (d(), root, SubstructureNotifyMask);
    XSync (d(), False);

    testutils::TempFolder cwd;
    RunningApp app (cwd.get(), xserver.name);
    ASSERT_TRUE (app.started);

    // Watch the top-level windows being mapped (only the program draws on this display) and
    // close the first one at once; then send nothing more, as a user who clicked and waits.
    std::vector<Window> mapped;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < deadline && app.isRunning())
    {
        if (XPending (d()) == 0)
        {
            juce::Thread::sleep (2);
            continue;
        }

        XEvent e;
        XNextEvent (d(), &e);
        if (e.type != MapNotify || e.xmap.event != root || e.xmap.override_redirect)
            continue;

        mapped.push_back (e.xmap.window);
        if (mapped.size() == 1)
            sendDeleteWindow (d(), e.xmap.window);
    }

    const auto exitCode = app.waitForExit();
    XSelectInput (d(), root, NoEventMask);
    XSync (d(), True);
    XSetErrorHandler (previousHandler);

    ASSERT_FALSE (mapped.empty()) << "no window was mapped: " << app.stopAndReadOutput();
    EXPECT_EQ (exitCode, 0) << "the early close request was lost (" << badWindowErrors
                            << " requests hit a window already gone)";
    EXPECT_EQ (mapped.size(), 1u) << "the main window was mapped, then replaced by another";
}

TEST_F (MainWindowTest, SecondInstanceRunsIndependently)
{
    testutils::TempFolder cwdA, cwdB;
    RunningApp first (cwdA.get(), xserver.name);
    ASSERT_EQ (waitForWindows (d(), 1).size(), 1u);
    RunningApp second (cwdB.get(), xserver.name);
    const auto windows = waitForWindows (d(), 2);
    ASSERT_EQ (windows.size(), 2u) << "the second start did not open its own window";
    EXPECT_TRUE (cwdB.child ("logs").getChildFile ("JUCEAssertions.log").existsAsFile())
        << "log follows the working directory";

    sendDeleteWindow (d(), windows.back());
    juce::Thread::sleep (500);
    const int stillOpen = (int) findWindows (d(), windowTitle).size();
    EXPECT_EQ (stillOpen, 1) << "closing one instance must leave the other running";

    for (auto w : findWindows (d(), windowTitle))
        sendDeleteWindow (d(), w);
    EXPECT_EQ (first.waitForExit(), 0);
    EXPECT_EQ (second.waitForExit(), 0);
}

TEST (MainWindowHeadless, RefusesToStartWithoutADisplay)
{
    const auto r =
        testutils::runCommand ({ "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ORV_KALVOR_PATH });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
    EXPECT_TRUE (r.err.containsIgnoreCase ("display")) << r.err;
}
