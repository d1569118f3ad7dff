/*
 * Declares the JUCE application and its main window. The window owns an XEventQueueWatcher built
 * on itself, which polls Xlib's queue on a timer so that X11 events already read still get
 * dispatched.
 */
#pragma once

#include "XEventQueueWatcher.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ORVGuiApplication final : public juce::JUCEApplication
{
public:
    ORVGuiApplication() = default;
    ~ORVGuiApplication() override;

    const juce::String getApplicationName() override { return "ORV Kalvor"; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    /* Every launch runs its own instance, so anotherInstanceStarted has nothing to do. */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}

    /** "logs/JUCEAssertions.log" below the current working directory. */
    static juce::File assertionLogFile();

    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;

    private:
        void applyNativeWindowTweaks();

        /* Built after the DocumentWindow base, so *this is already a usable Component; its timer
           starts at construction. */
        XEventQueueWatcher eventQueueWatcher { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<juce::FileLogger> fileLogger;
    /* Declared after fileLogger, so without an explicit reset the window is destroyed first. */
    std::unique_ptr<MainWindow> mainWindow;
};
