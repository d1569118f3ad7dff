#include "ORVGuiApplication.h"

#include "AppIcon.h"
#include "ConvolutionEngine.h"
#include "DarkTitleBar.h"
#include "MainContentComponent.h"

#if JUCE_WINDOWS
    #include <windows.h>
#endif

ORVGuiApplication::~ORVGuiApplication()
{
    mainWindow = nullptr;
    fileLogger = nullptr;
}

juce::File ORVGuiApplication::assertionLogFile()
{
    return juce::File::getCurrentWorkingDirectory().getChildFile ("logs").getChildFile ("JUCEAssertions.log");
}

void ORVGuiApplication::initialise (const juce::String&)
{
    const auto logFile = assertionLogFile();

    // A maximum initial size of 0 empties any log left by an earlier run.
    fileLogger = std::make_unique<juce::FileLogger> (logFile, getApplicationName() + " assertion logging", 0);
    if (fileLogger != nullptr)
    {
        juce::Logger::setCurrentLogger (fileLogger.get());
        juce::Logger::writeToLog ("Assertion log file: " + logFile.getFullPathName());
    }

    // The engine is GUI-free; here its errors become alert windows.
    ConvolutionEngine::setErrorReporter (
        [] (const juce::String& title, const juce::String& message)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {},
                                                    juce::TopLevelWindow::getActiveTopLevelWindow());
        });

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void ORVGuiApplication::shutdown()
{
    juce::Logger::setCurrentLogger (nullptr);
    ConvolutionEngine::setErrorReporter (nullptr);
    mainWindow = nullptr;
    fileLogger = nullptr;
}

ORVGuiApplication::MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name, juce::Colours::lightgrey, DocumentWindow::allButtons, false)
{
    // Configured off the desktop, then given its one native window. On X11, JUCE replaces the
    // native window whenever the title bar, resizability or constrainer changes on the desktop,
    // and maps each replacement at once (toFront), visible or not: a close request that reaches
    // one of those short-lived windows is lost with it.
    setUsingNativeTitleBar (true);
    setContentOwned (new MainContentComponent(), true);
    setResizable (true, true);
    setResizeLimits (1200, 825, 10000, 10000);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
    applyNativeWindowTweaks();
}

void ORVGuiApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

void ORVGuiApplication::MainWindow::applyNativeWindowTweaks()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return;

    applyDarkTitleBar (*this);
#if JUCE_WINDOWS
    if (auto* handle = (HWND) peer->getNativeHandle())
        SetForegroundWindow (handle);
#endif

    peer->setIcon (createAppIcon (32));
}
