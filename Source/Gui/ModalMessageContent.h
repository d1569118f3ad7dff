#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The body of the program's message dialogs: the message in a read-only, word-wrapped,
    scrolling text field, 420 × 180 unless the dialog resizes it.
*/
class ModalMessageContent final : public juce::Component
{
public:
    explicit ModalMessageContent (const juce::String& message);

    void resized() override;

    [[nodiscard]] juce::TextEditor& getEditor() { return editor; }

private:
    juce::TextEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalMessageContent)
};
