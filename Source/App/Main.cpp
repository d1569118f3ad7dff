#include "ORVGuiApplication.h"

#include <cstring>
#include <iostream>

#if JUCE_LINUX || JUCE_BSD
    #include <dlfcn.h>
#endif

namespace
{
// JUCE loads libX11 at run time and does not survive a missing display, so check
// first and refuse with a plain message.
bool displayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay> (dlsym (lib, "XCloseDisplay"));
    bool ok = false;

    if (open != nullptr && close != nullptr)
        if (auto* display = open (nullptr))
        {
            close (display);
            ok = true;
        }

    dlclose (lib);
    return ok;
#else
    return true;
#endif
}
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication() { return new ORVGuiApplication(); }

int main (int argc, char* argv[])
{
    // Answered before JUCE starts: no display, window, audio device or assertion log needed.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::cout << "orv-kalvor " << JUCE_APPLICATION_VERSION_STRING << std::endl;
            return 0;
        }

    if (! displayAvailable())
    {
        std::cerr << "orv-kalvor: no graphical display available (is DISPLAY set to a running X server?)" << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
