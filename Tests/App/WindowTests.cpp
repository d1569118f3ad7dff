// Runs the real orv-kalvor under Xvfb and drives its window the way a window manager
// would. Xlib comes last: its macros clash with names in the other headers.
#include "CurveTestUtils.h"
#include "Gui.h"
#include "ORVLookAndFeel.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include "XWindowTools.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <tuple>
#include <unistd.h>

namespace
{
using testutils::x11::screenHeight;
using testutils::x11::screenWidth;
const juce::String windowTitle = "ORV Kalvor";

using testutils::x11::findWindows;
using testutils::x11::sendDeleteWindow;
using testutils::x11::windowName;

testutils::x11::XServer xserver;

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

/** The program started in its own working directory on the test display. */
class RunningApp
{
public:
    /** environment: extra "NAME=value" settings, already quoted for the shell. */
    RunningApp (const juce::File& workingDir, const juce::String& displayName, const juce::String& environment = {})
    {
        const auto script = "cd " + workingDir.getFullPathName().quoted ('\'') + " && " + environment + " DISPLAY="
                            + displayName + " exec " + juce::String (ORV_KALVOR_PATH).quoted ('\'') + " 2>&1";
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
    // A failure in SetUpTestSuite would make GoogleTest skip the suite; each test fails on
    // its own instead.
    static void SetUpTestSuite() { xserver.start(); }
    static void TearDownTestSuite() { xserver.stop(); }

    void SetUp() override
    {
        ASSERT_NE (xserver.display, nullptr) << "could not start Xvfb (scripts/install-deps.sh installs it)";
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

        // The notice that no real audio device could be opened is a window of its own.
        if (windowName (d(), e.xmap.window) == "ORV")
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

    // Closing one instance ends that one, and only that one.
    sendDeleteWindow (d(), windows.back());
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (first.isRunning() && second.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);
    ASSERT_NE (first.isRunning(), second.isRunning()) << "closing one window must end exactly one instance";
    auto& survivor = first.isRunning() ? first : second;
    auto& closed = first.isRunning() ? second : first;
    EXPECT_EQ (closed.waitForExit(), 0);
    // The server drops the closed instance's window when its connection goes.
    auto shown = findWindows (d(), windowTitle).size();
    while (shown != 1 && juce::Time::getMillisecondCounter() < deadline + 20000)
    {
        juce::Thread::sleep (20);
        XSync (d(), False);
        shown = findWindows (d(), windowTitle).size();
    }
    EXPECT_EQ (shown, 1u) << "the other instance's window must stay";
    EXPECT_TRUE (survivor.isRunning());

    for (auto w : findWindows (d(), windowTitle))
        sendDeleteWindow (d(), w);
    EXPECT_EQ (survivor.waitForExit(), 0);
}

TEST (MainWindowHeadless, RefusesToStartWithoutADisplay)
{
    const auto r =
        testutils::runCommand ({ "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ORV_KALVOR_PATH });
    EXPECT_NE (r.exitCode, 0);
    EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
    EXPECT_TRUE (r.err.containsIgnoreCase ("display")) << r.err;
}

//==============================================================================
// The whole program as a new user meets it: no sound card (the panel opens the virtual
// loop-back device), the library below a temporary HOME, real pointer input through XTest,
// and every result read back from the screen and from the files.
namespace
{
constexpr int endToEndDeadlineMs = 60000;
const juce::Colour panelBackground { 0xff131a27 };
const juce::Colour cardFill { 0xff1a2232 };
const juce::Colour orderColours[] = { juce::Colour (0xff63b3ed), juce::Colour (0xfff08a6c), juce::Colour (0xffe9c46a),
                                      juce::Colour (0xff7ccf9a), juce::Colour (0xffb59cff), juce::Colour (0xffa7b4c7) };

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The program's window: its pixels, and pointer clicks at window coordinates. It is looked
    up by its title each time, as the framework may replace the native window (a new peer)
    while the program runs.
*/
class ProgramWindow
{
public:
    explicit ProgramWindow (Display* display)
        : d (display)
    {
    }

    Window current() const
    {
        XSync (d, False);
        const auto windows = findWindows (d, windowTitle);
        return windows.empty() ? 0 : windows.front();
    }

    juce::Image grab() const
    {
        const auto w = current();
        XWindowAttributes a;
        if (w == 0 || ! XGetWindowAttributes (d, w, &a))
            return {};

        juce::Image image (juce::Image::RGB, a.width, a.height, false);
        if (auto* x = XGetImage (d, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap))
        {
            juce::Image::BitmapData bits (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < a.height; ++y)
                for (int i = 0; i < a.width; ++i)
                    bits.setPixelColour (i, y, juce::Colour ((juce::uint32) (XGetPixel (x, i, y) | 0xff000000)));
            XDestroyImage (x);
        }
        return image;
    }

    void click (juce::Point<int> at) const
    {
        int rootX = 0, rootY = 0;
        Window child;
        XTranslateCoordinates (d, current(), DefaultRootWindow (d), at.x, at.y, &rootX, &rootY, &child);
        XTestFakeMotionEvent (d, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
        XFlush (d);
    }

    /** Polls the screen until check(image) holds; false after the deadline. */
    bool waitUntil (const std::function<bool (const juce::Image&)>& check, int timeoutMs = endToEndDeadlineMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (check (grab()))
                return true;
            juce::Thread::sleep (100);
        }
        return check (grab());
    }

    Display* d;
};

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

int countDiffering (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += near (a.getPixelAt (x, y), b.getPixelAt (x, y), tolerance) ? 0 : 1;
    return count;
}

/** How a label or button of the panel looks with the given text, drawn here with the
    program's own look and feel over the panel background: what the screen must show.
*/
juce::Image expectedLook (juce::Component& component, juce::Rectangle<int> bounds)
{
    static ORVLookAndFeel lookAndFeel;
    struct Backdrop final : public juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (panelBackground); }
    } backdrop;
    backdrop.setLookAndFeel (&lookAndFeel);
    backdrop.setSize (bounds.getWidth(), bounds.getHeight());
    backdrop.addAndMakeVisible (component);
    component.setBounds (backdrop.getLocalBounds());
    auto image = backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f);
    backdrop.removeChildComponent (&component);
    backdrop.setLookAndFeel (nullptr);
    return image;
}

juce::Image labelLook (const juce::String& text, juce::Colour colour, bool bold14, juce::Rectangle<int> bounds)
{
    juce::Label label ({}, text);
    label.setColour (juce::Label::textColourId, colour);
    if (bold14)
        label.setFont (juce::Font (14.0f, juce::Font::bold));
    return expectedLook (label, bounds);
}

juce::Image deviceLineLook (const juce::String& text, juce::Colour colour, juce::Rectangle<int> bounds)
{
    Gui::WordWrappingLabel label ({}, text);
    label.setColour (juce::Label::textColourId, colour);
    return expectedLook (label, bounds);
}

juce::Image buttonLook (const juce::String& text, bool on, juce::Rectangle<int> bounds)
{
    juce::TextButton button (text);
    button.setToggleState (on, juce::dontSendNotification);
    return expectedLook (button, bounds);
}

/** True when the screen shows exactly what was drawn here, give or take a few pixels. */
bool shows (const juce::Image& screen, juce::Rectangle<int> bounds, const juce::Image& expected)
{
    int differing = 0;
    for (int y = 0; y < bounds.getHeight(); ++y)
        for (int x = 0; x < bounds.getWidth(); ++x)
            differing +=
                near (screen.getPixelAt (bounds.getX() + x, bounds.getY() + y), expected.getPixelAt (x, y), 40) ? 0 : 1;
    return differing <= 3;
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The popup menus the program has open: viewable override-redirect windows at least this wide. */
std::vector<XWindowAttributes> popupMenus (Display* d, int minimumWidth)
{
    std::vector<XWindowAttributes> found;
    XSync (d, False);
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes a;
            if (XGetWindowAttributes (d, children[i], &a) && a.map_state == IsViewable && a.override_redirect
                && a.width >= minimumWidth && a.height >= 60)
                found.push_back (a);
        }
        XFree (children);
    }
    return found;
}

/** A popup menu the program opened, once it is there; zero width when none came. */
XWindowAttributes waitForPopupMenu (Display* d, int minimumWidth)
{
    for (int waited = 0; waited < endToEndDeadlineMs; waited += 50)
    {
        if (const auto menus = popupMenus (d, minimumWidth); ! menus.empty())
            return menus.back();
        juce::Thread::sleep (50);
    }
    return {};
}

/** The screen's pixel at root coordinates. */
juce::Colour screenPixel (Display* d, juce::Point<int> at)
{
    juce::Colour c;
    if (auto* x = XGetImage (d, DefaultRootWindow (d), at.x, at.y, 1, 1, AllPlanes, ZPixmap))
    {
        c = juce::Colour ((juce::uint32) (XGetPixel (x, 0, 0) | 0xff000000));
        XDestroyImage (x);
    }
    return c;
}

/** Picks the item at `item` (root coordinates) of an open menu as a user does: the pointer
    rests on it until the menu shows it highlighted (it then looks unlike the item at `other`),
    then clicks. The menu ignores clicks in its first quarter of a second, so the click is
    repeated until the menu has closed. False when it has not closed within the deadline.
*/
bool chooseMenuItem (Display* d, const XWindowAttributes& menu, juce::Point<int> item, juce::Point<int> other)
{
    // The item's own background, left of its text.
    const juce::Point<int> itemEdge { menu.x + 4, item.y }, otherEdge { menu.x + 4, other.y };
    XTestFakeMotionEvent (d, -1, item.x - 2, item.y, CurrentTime);
    XTestFakeMotionEvent (d, -1, item.x, item.y, CurrentTime);
    XFlush (d);

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) endToEndDeadlineMs;
    while (screenPixel (d, itemEdge) == screenPixel (d, otherEdge))
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }

    const auto open = [&] { return ! popupMenus (d, menu.width).empty(); };
    while (open())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
        XFlush (d);
        // Until the menu has closed, or has plainly let the click pass.
        const auto clickEnd = juce::Time::getMillisecondCounter() + 1000;
        while (open() && juce::Time::getMillisecondCounter() < clickEnd)
            juce::Thread::sleep (20);
    }
    return true;
}

juce::File tempImage (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}
} // namespace

TEST_F (MainWindowTest, ANewUserCalibratesCapturesStoresAndComparesWithoutASoundCard)
{
    testutils::TempFolder home, cwd;
    const auto library = home.child ("Documents").getChildFile ("ORV").getChildFile ("Curves");
    // No sound card, whatever the host has: ALSA's default device is a card that is not there
    // ($XDG_CONFIG_HOME/alsa/asoundrc is read after the system's files) and JACK finds no server.
    home.child (".config").getChildFile ("alsa").createDirectory();
    home.child (".config").getChildFile ("alsa").getChildFile ("asoundrc").replaceWithText (
        "pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n");
    const auto environment = "HOME=" + home.get().getFullPathName().quoted ('\'')
                             + " XDG_CONFIG_HOME=" + home.child (".config").getFullPathName().quoted ('\'')
                             + " XDG_DATA_HOME=" + home.child (".local/share").getFullPathName().quoted ('\'')
                             + " XDG_CACHE_HOME=" + home.child (".cache").getFullPathName().quoted ('\'')
                             + " JACK_DEFAULT_SERVER=orv-no-server JACK_NO_START_SERVER=1";

    RunningApp app (cwd.get(), xserver.name, environment);
    ASSERT_TRUE (app.started);
    const auto windows = waitForWindows (d(), 1);
    ASSERT_EQ (windows.size(), 1u) << app.stopAndReadOutput();
    const ProgramWindow window (d());
    // A window that goes away must fail the checks below, not end this program.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const struct Restore
    {
        decltype (previousHandler) handler;
        ~Restore() { XSetErrorHandler (handler); }
    } restore { previousHandler };

    std::map<juce::String, juce::Rectangle<int>> at;
    for (const auto& p : Gui::layout (1450, 1000))
        at[p.name] = p.bounds;
    const auto plots = at["plotPanel"];
    const auto lowerHalfOfPlots = plots.withTop (plots.getY() + plots.getHeight() * 2 / 3);
    const auto upperPartOfPlots = plots.withBottom (plots.getY() + plots.getHeight() * 2 / 3);
    auto centreOf = [&] (const char* name) { return at[name].getCentre(); };
    auto label = [&] (const char* name, const juce::String& text, juce::Colour colour, bool bold = false)
    { return labelLook (text, colour, bold, at[name]); };
    const juce::Colour secondaryText (0xffafbdd1);

    // The full panel with the virtual device's rate and buffer size and the default pair.
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return shows (s, at["sampleFrecLabel"], label ("sampleFrecLabel", "Sample Rate: 48000", secondaryText))
                   && shows (s, at["bufferSizeLabel"], label ("bufferSizeLabel", "Buffer Size: 512", secondaryText))
                   && shows (s, at["startButton"], buttonLook ("Start Capture", false, at["startButton"]));
        }))
        << "the status block does not read 48000 Hz and 512 samples; the program said: " << app.stopAndReadOutput();
    // No sound card: the program says once that it uses the simulated device, and the status
    // block says so in orange for as long as it does.
    std::vector<Window> notices;
    for (int waited = 0; waited < endToEndDeadlineMs && notices.empty(); waited += 100)
    {
        juce::Thread::sleep (100);
        notices = findWindows (d(), "ORV");
    }
    ASSERT_EQ (notices.size(), 1u) << "no notice that the simulated device is in use";
    sendDeleteWindow (d(), notices.front());
    for (int waited = 0; waited < endToEndDeadlineMs && ! findWindows (d(), "ORV").empty(); waited += 100)
        juce::Thread::sleep (100);
    ASSERT_TRUE (findWindows (d(), "ORV").empty()) << "the notice did not close";
    EXPECT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return shows (s, at["deviceStatusLabel"],
                          deviceLineLook ("Device: Virtual Loop-back (simulated)", juce::Colours::orange,
                                          at["deviceStatusLabel"]));
        }))
        << "no orange \"Device: Virtual Loop-back (simulated)\"";

    const auto startImage = window.grab();
    {
        const auto& s = startImage;
        writePng (s, tempImage ("orv-e2e-start.png"));
        EXPECT_TRUE (shows (s, at["sweepInverseStatusLabel"],
                            label ("sweepInverseStatusLabel", "Sweep&Inverse", juce::Colours::green)));
        EXPECT_TRUE (shows (s, at["latencyStatusLabel"],
                            label ("latencyStatusLabel", "Latency: Uncalibrated", juce::Colours::red, true)));
        for (const auto* name :
             { "amplitudeCalibrationButton", "calibrationButton", "setupButton", "sweepSettingsButton" })
            EXPECT_GT (countNear (s, at[name], juce::Colour (0xff273449), 6), at[name].getWidth() * 20) << name;
    }

    // Latency: the virtual device's round trip is one 512-sample buffer plus 2.5 ms.
    window.click (centreOf ("calibrationButton"));
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return shows (s, at["latencyStatusLabel"],
                          label ("latencyStatusLabel", "Latency: 632 smp (13.2 ms)", juce::Colours::green, true));
        }))
        << "no green \"Latency: 632 smp (13.2 ms)\"";

    window.click (centreOf ("amplitudeCalibrationButton"));
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return shows (s, at["amplitudeStatusLabel"],
                          label ("amplitudeStatusLabel", "Amplitude Calibrated", juce::Colours::green, true));
        }))
        << "no green \"Amplitude Calibrated\"";

    // A capture: the button reads "Running" and every order's colour shows on the plots.
    window.click (centreOf ("startButton"));
    ASSERT_TRUE (
        window.waitUntil ([&] (const juce::Image& s)
                          { return shows (s, at["startButton"], buttonLook ("Running", true, at["startButton"])); }));
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            for (const auto& c : orderColours)
                if (countNear (s, upperPartOfPlots, c.interpolatedWith (cardFill, 0.15f), 40) < 20)
                    return false;
            return countDiffering (startImage, s, lowerHalfOfPlots, 40) > 200;
        }))
        << "the plots did not fill with h1 to h6";
    writePng (window.grab(), tempImage ("orv-e2e-capture.png"));

    // "Distortion" turns the upper card to the distortion view: the THD's own colour appears
    // there; a second click brings the levels back.
    const juce::Colour thdColour (0xff3fd8d0);
    EXPECT_LT (countNear (window.grab(), upperPartOfPlots, thdColour, 24), 10) << "no THD curve in the levels view";
    window.click (centreOf ("distortionButton"));
    ASSERT_TRUE (
        window.waitUntil ([&] (const juce::Image& s) { return countNear (s, upperPartOfPlots, thdColour, 24) > 300; }))
        << "no THD curve in the upper card after \"Distortion\"; see "
        << [&]
    {
        const auto file = tempImage ("orv-e2e-distortion-failed.png");
        writePng (window.grab(), file);
        return file.getFullPathName();
    }();
    writePng (window.grab(), tempImage ("orv-e2e-distortion.png"));
    window.click (centreOf ("distortionButton"));
    ASSERT_TRUE (
        window.waitUntil ([&] (const juce::Image& s) { return countNear (s, upperPartOfPlots, thdColour, 24) < 10; }))
        << "the levels did not come back";

    window.click (centreOf ("startButton"));
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        { return shows (s, at["startButton"], buttonLook ("Start Capture", false, at["startButton"])); }));

    // Take New: a new curve file, selected in the tree.
    const juce::Rectangle<int> libraryPanel = at["curveLibraryPanel"];
    const auto takeNew =
        juce::Rectangle<int> (libraryPanel.getX(), libraryPanel.getBottom() - 86, libraryPanel.getWidth(), 24);
    window.click (takeNew.getCentre());
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image&)
        { return library.findChildFiles (juce::File::findFiles, false, "Capture *.orvcurve").size() == 1; }))
        << "no \"Capture ...\" curve in " << library.getFullPathName();
    const auto firstRow =
        juce::Rectangle<int> (libraryPanel.getX(), libraryPanel.getY() + 30, libraryPanel.getWidth(), 20);
    const juce::Colour selectedRow = juce::Colour (0xff202b3d).interpolatedWith (juce::Colour (0xff5c93ff), 0.28f);
    ASSERT_TRUE (window.waitUntil ([&] (const juce::Image& s)
                                   { return countNear (s, firstRow, selectedRow, 12) > firstRow.getWidth() * 5; }))
        << "the new curve is not selected";

    // Ticking its box draws it on both plots.
    const auto before = window.grab();
    window.click ({ libraryPanel.getX() + 16 + 8, firstRow.getCentreY() });
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return countDiffering (before, s, upperPartOfPlots, 40) > 200
                   && countDiffering (before, s, lowerHalfOfPlots, 40) > 50;
        }))
        << "ticking the curve changed nothing on the plots";
    EXPECT_TRUE (library.getChildFile (".orvorder.json").loadFileAsString().contains ("true"));

    {
        const auto shown = window.grab();
        writePng (shown, tempImage ("orv-e2e-stored-curve.png"));
        // Loosely like the reference, compared at half size: the same layout, text and
        // colours, while the noise in the curves and the stored curve's time stamp differ.
        const auto half =
            shown.rescaled (shown.getWidth() / 2, shown.getHeight() / 2, juce::Graphics::highResamplingQuality);
        writePng (half, tempImage ("orv-e2e-stored-curve-half.png"));
        const auto reference = juce::ImageFileFormat::loadFrom (
            juce::File (ORV_REFERENCE_DIR).getChildFile ("main-window-stored-curve-half.png"));
        // To regenerate: cp /tmp/orv-e2e-stored-curve-half.png Tests/reference/main-window-stored-curve-half.png
        ASSERT_TRUE (reference.isValid());
        ASSERT_EQ (reference.getBounds(), half.getBounds());
        EXPECT_LT (countDiffering (reference, half, half.getBounds(), 48), half.getWidth() * half.getHeight() / 25);
    }

    // Audio Setup during a capture stops it first.
    window.click (centreOf ("startButton"));
    ASSERT_TRUE (
        window.waitUntil ([&] (const juce::Image& s)
                          { return shows (s, at["startButton"], buttonLook ("Running", true, at["startButton"])); }));
    window.click (centreOf ("setupButton"));
    std::vector<Window> setup;
    for (int waited = 0; waited < endToEndDeadlineMs && setup.empty(); waited += 100)
    {
        juce::Thread::sleep (100);
        setup = findWindows (d(), "Audio Setings");
    }
    ASSERT_EQ (setup.size(), 1u) << "no \"Audio Setings\" window";
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        { return shows (s, at["startButton"], buttonLook ("Start Capture", false, at["startButton"])); }));
    sendDeleteWindow (d(), setup.front());

    // Averaging 4 periods: the status block counts them, and the plots change once per four.
    window.click (centreOf ("averageBox"));
    const auto menu = waitForPopupMenu (d(), at["averageBox"].getWidth());
    ASSERT_NE (menu.width, 0) << "the averaging menu did not open";
    // The third of six items: 4.
    ASSERT_TRUE (chooseMenuItem (d(), menu, { menu.x + menu.width / 2, menu.y + menu.height * 5 / 12 },
                                 { menu.x + menu.width / 2, menu.y + menu.height / 12 }))
        << "the averaging menu did not take the click";
    window.click (centreOf ("startButton"));
    // The screen is sampled as it comes: a period lasts half a second, which a slow grab may
    // miss, so the test takes the first cycle in which it sees the first and the third period.
    const auto shownPeriod = [&] (const juce::Image& s)
    {
        for (int k = 1; k <= 4; ++k)
            if (shows (s, at["averageStatusLabel"],
                       label ("averageStatusLabel", "Averaging " + juce::String (k) + "/4", secondaryText)))
                return k;
        return 0;
    };
    juce::Image firstPeriod, thirdPeriod, nextFirstPeriod;
    juce::StringArray seen;
    {
        int phase = 0;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) endToEndDeadlineMs;
        while (phase < 3 && juce::Time::getMillisecondCounter() < end)
        {
            const auto s = window.grab();
            const auto k = shownPeriod (s);
            if (k > 0)
                seen.addIfNotAlreadyThere (juce::String (k) + "/4");
            if ((phase == 0 || phase == 1) && k == 1)
                std::tie (phase, firstPeriod) = std::make_tuple (1, s); // the latest first period
            else if (phase == 1 && k == 3)
                std::tie (phase, thirdPeriod) = std::make_tuple (2, s);
            else if (phase == 1 && k == 4)
                phase = 0; // the third period went by unseen: the next cycle
            else if (phase == 2 && k == 1)
                std::tie (phase, nextFirstPeriod) = std::make_tuple (3, s);
            juce::Thread::sleep (20);
        }
        if (phase < 3)
            writePng (window.grab(), tempImage ("orv-e2e-averaging.png"));
        ASSERT_EQ (phase, 3) << "progress seen: " << seen.joinIntoString (", ")
                             << (findWindows (d(), "ORV").empty() ? "" : "; a message dialog is open")
                             << "; see /tmp/orv-e2e-averaging.png";
    }
    EXPECT_LT (countDiffering (firstPeriod, thirdPeriod, upperPartOfPlots, 40), 20)
        << "a result was drawn before the fourth period";
    EXPECT_GT (countDiffering (thirdPeriod, nextFirstPeriod, upperPartOfPlots, 40), 200)
        << "no result after the fourth period";
    writePng (nextFirstPeriod, tempImage ("orv-e2e-averaging.png"));
    window.click (centreOf ("startButton"));
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        { return shows (s, at["averageStatusLabel"], label ("averageStatusLabel", "Average", secondaryText)); }))
        << "the progress stayed after the capture stopped";

    // At the minimum size every control of the right column is still in place.
    XResizeWindow (d(), window.current(), 1200, 825);
    XSync (d(), False);
    std::map<juce::String, juce::Rectangle<int>> small;
    for (const auto& p : Gui::layout (1200, 825))
        small[p.name] = p.bounds;
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        {
            return s.getWidth() == 1200
                   && shows (s, small["startButton"], buttonLook ("Start Capture", false, small["startButton"]))
                   && shows (
                       s, small["amplitudeStatusLabel"],
                       labelLook ("Amplitude Calibrated", juce::Colours::green, true, small["amplitudeStatusLabel"]));
        }))
        << "the panel did not lay itself out at 1200 x 825";
    writePng (window.grab(), tempImage ("orv-e2e-minimum.png"));

    // Closing the window during a capture ends the program quietly.
    window.click (small["startButton"].getCentre());
    ASSERT_TRUE (window.waitUntil (
        [&] (const juce::Image& s)
        { return shows (s, small["startButton"], buttonLook ("Running", true, small["startButton"])); }));
    EXPECT_TRUE (findWindows (d(), "ORV").empty()) << "a message dialog appeared";
    sendDeleteWindow (d(), window.current());
    EXPECT_EQ (app.waitForExit(), 0);
    // There is no JACK server here: probing the JACK device type prints nothing either.
    juce::StringArray unexpected;
    for (const auto& line : juce::StringArray::fromLines (app.stopAndReadOutput()))
        if (line.isNotEmpty())
            unexpected.add (line);
    EXPECT_TRUE (unexpected.isEmpty()) << unexpected.joinIntoString ("\n");
    EXPECT_FALSE (
        cwd.child ("logs").getChildFile ("JUCEAssertions.log").loadFileAsString().contains ("Assertion failure"));
}

// A library whose stored curves were left ticked: the window opens, then the plots show the
// curves once they have been read, and a curve that can no longer be read is unticked on
// disk, as the window has always reported it.
TEST_F (MainWindowTest, StoredCurvesLeftTickedAppearAndAnUnreadableOneIsUnticked)
{
    testutils::TempFolder home, cwd;
    const auto runs = home.child ("Documents").getChildFile ("ORV").getChildFile ("Curves").getChildFile ("Runs");
    ASSERT_TRUE (runs.createDirectory().wasOk());
    juce::StringArray entries;
    for (int i = 1; i <= 10; ++i)
    {
        const auto name = "run " + juce::String (i) + ".orvcurve";
        ASSERT_TRUE (testutils::defaultLoopBack()->saveToFile (runs.getChildFile (name)).wasOk());
        entries.add (R"({"name": ")" + name + R"(", "visible": true})");
    }
    ASSERT_TRUE (runs.getChildFile ("broken.orvcurve").replaceWithText ("not a curve"));
    entries.add (R"({"name": "broken.orvcurve", "visible": true})");
    const auto order = runs.getChildFile (CurveLibrary::orderFileName);
    ASSERT_TRUE (order.replaceWithText (R"({"order": [)" + entries.joinIntoString (", ") + "]}"));

    const auto environment = "HOME=" + home.get().getFullPathName().quoted ('\'')
                             + " XDG_CONFIG_HOME=" + home.child (".config").getFullPathName().quoted ('\'')
                             + " XDG_DATA_HOME=" + home.child (".local/share").getFullPathName().quoted ('\'')
                             + " XDG_CACHE_HOME=" + home.child (".cache").getFullPathName().quoted ('\'');
    RunningApp app (cwd.get(), xserver.name, environment);
    ASSERT_TRUE (app.started);
    const auto windows = waitForWindows (d(), 1);
    ASSERT_EQ (windows.size(), 1u) << app.stopAndReadOutput();
    const ProgramWindow window (d());
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    const struct Restore
    {
        decltype (previousHandler) handler;
        ~Restore() { XSetErrorHandler (handler); }
    } restore { previousHandler };

    // No sound card: the notice that says so goes first, so that it covers nothing.
    std::vector<Window> notices;
    for (int waited = 0; waited < endToEndDeadlineMs && notices.empty(); waited += 100)
    {
        juce::Thread::sleep (100);
        notices = findWindows (d(), "ORV");
    }
    ASSERT_EQ (notices.size(), 1u) << "no notice that the simulated device is in use";
    sendDeleteWindow (d(), notices.front());

    std::map<juce::String, juce::Rectangle<int>> at;
    for (const auto& p : Gui::layout (1450, 1000))
        at[p.name] = p.bounds;
    const auto plots = at["plotPanel"];
    const auto upperPartOfPlots = plots.withBottom (plots.getY() + plots.getHeight() * 2 / 3);
    // The stored h1 lines, drawn at 70 % over the card: ten of one result, their dashes
    // overlapping here and there.
    const auto storedH1 = cardFill.interpolatedWith (orderColours[0], 0.7f);
    const auto h1Pixels = [&] (const juce::Image& s)
    { return countNear (s, upperPartOfPlots, storedH1, 24) + countNear (s, upperPartOfPlots, orderColours[0], 24); };
    ASSERT_TRUE (window.waitUntil ([&] (const juce::Image& s) { return h1Pixels (s) > 300; }))
        << "the stored curves did not appear; see "
        << [&]
    {
        const auto file = tempImage ("orv-e2e-ticked-failed.png");
        writePng (window.grab(), file);
        return file.getFullPathName();
    }();
    writePng (window.grab(), tempImage ("orv-e2e-ticked.png"));

    const auto unticked = [&]
    {
        int shown = 0;
        bool brokenShown = true;
        for (const auto& entry : CurveLibrary::readOrder (runs))
        {
            if (entry.name == "broken.orvcurve")
                brokenShown = entry.visible;
            else
                shown += entry.visible ? 1 : 0;
        }
        return ! brokenShown && shown == 10;
    };
    for (int waited = 0; waited < endToEndDeadlineMs && ! unticked(); waited += 100)
        juce::Thread::sleep (100);
    EXPECT_TRUE (unticked()) << order.loadFileAsString();

    sendDeleteWindow (d(), window.current());
    EXPECT_EQ (app.waitForExit(), 0);
    EXPECT_FALSE (
        cwd.child ("logs").getChildFile ("JUCEAssertions.log").loadFileAsString().contains ("Assertion failure"));
}
