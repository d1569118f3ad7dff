/*
 * Sets the program's colour scheme and nothing else. The constructor gives the colour ids of the
 * JUCE controls the program uses colours from the shared Palette, a few fixed values and
 * translucent tints of the outline and accent. The base look and feel still does all the drawing,
 * and a colour set directly on a component, as the message dialog does for its field, overrides
 * the one set here.
 */
#include "ORVLookAndFeel.h"
#include "Palette.h"

namespace
{
// Each Palette value is turned into a juce::Colour once, when the program starts, so the
// constructor only assigns colours.
const juce::Colour background { Palette::background };
const juce::Colour field { Palette::field };
const juce::Colour list { Palette::list };
const juce::Colour button { Palette::button };
const juce::Colour outline { Palette::outline };
const juce::Colour secondaryOutline { Palette::secondaryOutline };
const juce::Colour accent { Palette::accent };
const juce::Colour secondaryText { Palette::secondaryText };
const juce::Colour primaryText { Palette::primaryText };
} // namespace

ORVLookAndFeel::ORVLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (juce::Label::textColourId, secondaryText);
    setColour (juce::GroupComponent::textColourId, secondaryText);
    setColour (juce::GroupComponent::outlineColourId, outline);
    setColour (juce::TextButton::buttonColourId, button);
    // The toggled-on colour of a text button, like the slider colours below, is a fixed value and
    // not a Palette entry.
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3d5673));
    setColour (juce::TextButton::textColourOffId, primaryText);
    setColour (juce::TextButton::textColourOnId, primaryText);
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff6f939a));
    setColour (juce::Slider::rotarySliderOutlineColourId, secondaryOutline);
    setColour (juce::Slider::thumbColourId, juce::Colour (0xff99b4b8));
    setColour (juce::Slider::trackColourId, juce::Colour (0xff6f939a));
    // The slider track behind the thumb uses the outline colour at 45 % opacity, so it stays
    // darker than the filled part.
    setColour (juce::Slider::backgroundColourId, outline.withAlpha (0.45f));
    setColour (juce::Slider::textBoxTextColourId, primaryText);
    setColour (juce::Slider::textBoxBackgroundColourId, field);
    setColour (juce::Slider::textBoxOutlineColourId, outline);
    // The accent is always used translucent as a background (35 % for the slider's text highlight,
    // 28 % for selected tree rows and highlighted menu items), so primary text stays readable on
    // it.
    setColour (juce::Slider::textBoxHighlightColourId, accent.withAlpha (0.35f));
    setColour (juce::TreeView::backgroundColourId, list);
    setColour (juce::TreeView::linesColourId, outline);
    setColour (juce::TreeView::dragAndDropIndicatorColourId, accent);
    setColour (juce::TreeView::selectedItemBackgroundColourId, accent.withAlpha (0.28f));
    setColour (juce::PopupMenu::backgroundColourId, list);
    setColour (juce::PopupMenu::textColourId, primaryText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha (0.28f));
    setColour (juce::PopupMenu::highlightedTextColourId, primaryText);
    // Combo boxes share the buttons' colour, so both kinds of control look alike in the control
    // column.
    setColour (juce::ComboBox::backgroundColourId, button);
    setColour (juce::ComboBox::textColourId, primaryText);
    setColour (juce::ComboBox::outlineColourId, outline);
    setColour (juce::ComboBox::focusedOutlineColourId, secondaryOutline);
    setColour (juce::ComboBox::buttonColourId, button);
    setColour (juce::ComboBox::arrowColourId, secondaryText);
    setColour (juce::ListBox::backgroundColourId, list);
    setColour (juce::ListBox::textColourId, primaryText);
    setColour (juce::ListBox::outlineColourId, outline);
    setColour (juce::ScrollBar::thumbColourId, secondaryOutline);
    setColour (juce::ScrollBar::backgroundColourId, list);
    setColour (juce::TextEditor::textColourId, primaryText);
    setColour (juce::TextEditor::backgroundColourId, field);
    setColour (juce::TextEditor::outlineColourId, outline);
}

ORVLookAndFeel::~ORVLookAndFeel() = default;
