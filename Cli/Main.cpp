#include "CommandLine.h"

#include <iostream>
#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    // Message manager and friends, but no window: kalvor runs headless.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    return kalvor::run (args, std::cout, std::cerr);
}
