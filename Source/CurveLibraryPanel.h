/*
 * Declares a library panel that holds only a "Take New" button and the hooks the main panel uses;
 * it relays the library's visible-curves notice to its own callback, and its target folder is
 * always the library's root.
 */
#pragma once

#include "CurveLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Throwaway stand-in until the real library panel lands; keeps only what the main panel calls.
class CurveLibraryPanel final : public juce::Component
{
public:
    explicit CurveLibraryPanel (CurveLibrary& lib)
        : library (lib)
    {
        // The button starts disabled; only setTakeNewEnabled turns it on.
        takeNewButton.setEnabled (false);
        takeNewButton.onClick = [this]
        {
            if (onTakeNew)
                onTakeNew();
        };
        addAndMakeVisible (takeNewButton);
        // The library keeps this lambda, which captures this panel, so the destructor must clear
        // it.
        library.onVisibleCurvesChanged = [this]
        {
            if (onVisibleCurvesChanged)
                onVisibleCurvesChanged();
        };
    }
    ~CurveLibraryPanel() override { library.onVisibleCurvesChanged = nullptr; }

    // The button sits 86 pixels above the bottom edge, over the full width.
    void resized() override { takeNewButton.setBounds (0, getHeight() - 86, getWidth(), 24); }

    void setTakeNewEnabled (bool enabled) { takeNewButton.setEnabled (enabled); }
    [[nodiscard]] juce::File getTargetFolder() const { return library.getRootFolder(); }
    // Only records the file; nothing here is selected or shown.
    void selectFile (const juce::File& file) { selectedFile = file; }

    std::function<void()> onTakeNew;
    std::function<void()> onVisibleCurvesChanged;
    juce::File selectedFile;

private:
    CurveLibrary& library;
    juce::TextButton takeNewButton { "Take New" };
};
