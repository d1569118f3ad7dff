/*
 * The body of the program's message dialogs: a read-only, word-wrapped text field that scrolls and
 * shows the message with the palette's field, text and outline colours, set at 420 × 180.
 */
#include "ModalMessageContent.h"
#include "Palette.h"

ModalMessageContent::ModalMessageContent (const juce::String& message)
{
    editor.setMultiLine (true, true);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (true);
    editor.setPopupMenuEnabled (false);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (Palette::field));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (Palette::primaryText));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (Palette::outline));
    // A fully transparent shadow colour, so no shadow is drawn around the field.
    editor.setColour (juce::TextEditor::shadowColourId, juce::Colour (0x00000000));
    editor.setText (message, false);
    addAndMakeVisible (editor);
    setSize (420, 180);
}

void ModalMessageContent::resized()
{
    // The field keeps a 16-pixel margin on every side; jmax holds each size at zero when the
    // dialog is narrower or lower than 32 pixels.
    editor.setBounds (16, 16, juce::jmax (0, getWidth() - 32), juce::jmax (0, getHeight() - 32));
}
