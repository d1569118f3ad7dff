/*
 * Checks that the program's look and feel, installed as the framework default by the fixture,
 * returns the scheme's colours exactly and that stock components really draw with them. One test
 * compares findColour against a table of exact ARGB values, and against a stock LookAndFeel_V4 for
 * a few ids the scheme must leave alone. The drawing tests render a button, a tree and a rotary
 * slider through the snapshot helpers and probe chosen pixels with a small per-channel tolerance.
 * closestIn searches an area for the best match where anti-aliased text makes a single probe
 * unreliable. The tree test pumps the message loop before rendering so the tree's row components
 * exist.
 */
#include "MessageLoop.h"
#include "ORVLookAndFeel.h"
#include "SnapshotTestUtils.h"

#include <gtest/gtest.h>

namespace
{
// One expected colour: the id passed to findColour, the exact value getARGB must return, and a
// label that SCOPED_TRACE prints when the row fails.
struct ColourRow
{
    int id;
    // Compared as a whole 32-bit value, so a wrong alpha byte fails a row just as a wrong colour
    // channel does.
    juce::uint32 argb;
    const char* label;
};

/** Draws with the scheme as the default look and feel, as the program does. */
class LookAndFeelTest : public ::testing::Test
{
protected:
    // Making it the default lets every component built in a test draw with lookAndFeel without a
    // setLookAndFeel call on each one.
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    // Cleared here, while the lookAndFeel member still exists, so the framework's default pointer
    // never outlives the object it points to.
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    ORVLookAndFeel lookAndFeel;
};

// A leaf item with a fixed 24-pixel row. With the root hidden, the first child spans y 0 to 24 and
// the second y 24 to 48, which fixes where the tree test probes.
class PlainItem final : public juce::TreeViewItem
{
public:
    bool mightContainSubItems() override { return false; }
    int getItemHeight() const override { return 24; }
};

// LookAndFeel_V4 draws a button's fill with its colour's saturation scaled by 0.9.
juce::Colour buttonFill (juce::uint32 argb) { return juce::Colour (argb).withMultipliedSaturation (0.9f); }

/** The colour in the area that comes closest to the wanted one: text strokes are thin and
    anti-aliased, but some of their pixels carry the full text colour.
*/
juce::Colour closestIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted)
{
    // Distance is the sum of the absolute red, green and blue differences, with alpha ignored. A
    // pixel 2 off in red and 3 off in blue scores 5. The strict less-than keeps the first pixel in
    // row-major order among equals. An empty area returns a default-constructed Colour.
    juce::Colour best;
    int bestDistance = std::numeric_limits<int>::max();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto d = std::abs (c.getRed() - wanted.getRed()) + std::abs (c.getGreen() - wanted.getGreen())
                           + std::abs (c.getBlue() - wanted.getBlue());
            if (d < bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
    return best;
}
} // namespace

// Each row is checked under its own SCOPED_TRACE, so one wrong colour reports its label and the
// remaining rows are still checked.
TEST_F (LookAndFeelTest, SetsExactlyTheSchemeColours)
{
    // The rows whose alpha is below ff are translucent tints. The tree test blends the selection
    // tint over the tree background to get the pixel it expects.
    const ColourRow rows[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff131a27, "window background" },
        { juce::Label::textColourId, 0xffafbdd1, "label text" },
        { juce::GroupComponent::textColourId, 0xffafbdd1, "group text" },
        { juce::GroupComponent::outlineColourId, 0xff3d4e67, "group outline" },
        { juce::TextButton::buttonColourId, 0xff273449, "button" },
        { juce::TextButton::buttonOnColourId, 0xff3d5673, "button on" },
        { juce::TextButton::textColourOffId, 0xffe4ecf7, "button text off" },
        { juce::TextButton::textColourOnId, 0xffe4ecf7, "button text on" },
        { juce::Slider::rotarySliderFillColourId, 0xff6f939a, "rotary fill" },
        { juce::Slider::rotarySliderOutlineColourId, 0xff536784, "rotary outline" },
        { juce::Slider::thumbColourId, 0xff99b4b8, "thumb" },
        { juce::Slider::trackColourId, 0xff6f939a, "track" },
        { juce::Slider::backgroundColourId, 0x733d4e67, "slider background, alpha 0.45" },
        { juce::Slider::textBoxTextColourId, 0xffe4ecf7, "slider text" },
        { juce::Slider::textBoxBackgroundColourId, 0xff1a2232, "slider text box" },
        { juce::Slider::textBoxOutlineColourId, 0xff3d4e67, "slider text box outline" },
        { juce::Slider::textBoxHighlightColourId, 0x595c93ff, "slider text highlight, alpha 0.35" },
        { juce::TreeView::backgroundColourId, 0xff202b3d, "tree background" },
        { juce::TreeView::linesColourId, 0xff3d4e67, "tree lines" },
        { juce::TreeView::dragAndDropIndicatorColourId, 0xff5c93ff, "tree drop indicator" },
        { juce::TreeView::selectedItemBackgroundColourId, 0x475c93ff, "tree selection, alpha 0.28" },
        { juce::PopupMenu::backgroundColourId, 0xff202b3d, "menu background" },
        { juce::PopupMenu::textColourId, 0xffe4ecf7, "menu text" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x475c93ff, "menu highlight, alpha 0.28" },
        { juce::PopupMenu::highlightedTextColourId, 0xffe4ecf7, "menu highlighted text" },
        { juce::ComboBox::backgroundColourId, 0xff273449, "combo background" },
        { juce::ComboBox::textColourId, 0xffe4ecf7, "combo text" },
        { juce::ComboBox::outlineColourId, 0xff3d4e67, "combo outline" },
        { juce::ComboBox::focusedOutlineColourId, 0xff536784, "combo focused outline" },
        { juce::ComboBox::buttonColourId, 0xff273449, "combo button" },
        { juce::ComboBox::arrowColourId, 0xffafbdd1, "combo arrow" },
        { juce::ListBox::backgroundColourId, 0xff202b3d, "list background" },
        { juce::ListBox::textColourId, 0xffe4ecf7, "list text" },
        { juce::ListBox::outlineColourId, 0xff3d4e67, "list outline" },
        { juce::ScrollBar::thumbColourId, 0xff536784, "scroll thumb" },
        { juce::ScrollBar::backgroundColourId, 0xff202b3d, "scroll background" },
        { juce::TextEditor::textColourId, 0xffe4ecf7, "editor text" },
        { juce::TextEditor::backgroundColourId, 0xff1a2232, "editor background" },
        { juce::TextEditor::outlineColourId, 0xff3d4e67, "editor outline" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        EXPECT_EQ (lookAndFeel.findColour (row.id).getARGB(), row.argb);
    }

    // Everything else stays as in the framework's dark scheme.
    const juce::LookAndFeel_V4 dark;
    // Whole Colour objects are compared, so alpha counts too. These ids carry no label, so the
    // failure message prints the id in hex.
    for (const auto id : { (int) juce::TextEditor::highlightColourId, (int) juce::Label::backgroundColourId,
                           (int) juce::HyperlinkButton::textColourId, (int) juce::AlertWindow::backgroundColourId,
                           (int) juce::TextEditor::focusedOutlineColourId })
        EXPECT_EQ (lookAndFeel.findColour (id), dark.findColour (id))
            << "colour id 0x" << juce::String::toHexString (id);
}

TEST_F (LookAndFeelTest, TextButtonDrawsInTheSchemeOffAndOn)
{
    juce::TextButton button ("Generate");
    button.setSize (120, 32);

    // Pixel (6, 16) sits inside the fill near the left edge, clear of the centred caption.
    // buttonFill applies the same 0.9 saturation factor the drawing uses, so the expected value
    // matches what is painted.
    const auto off = snapshots::render (button);
    snapshots::expectPixel (off, 6, 16, buttonFill (0xff273449), 3, "button background");
    // The caption is searched in an 80 by 20 box. A tolerance of 12 allows for anti-aliasing even
    // at the best-matching pixel.
    EXPECT_TRUE (
        snapshots::near (closestIn (off, { 20, 6, 80, 20 }, juce::Colour (0xffe4ecf7)), juce::Colour (0xffe4ecf7), 12))
        << "button text";

    // Only the toggle state changes here, with no listeners notified. The fill must then switch to
    // buttonOnColourId, probed at the same pixel.
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = snapshots::render (button);
    snapshots::expectPixel (on, 6, 16, buttonFill (0xff3d5673), 3, "toggled-on background");
}

TEST_F (LookAndFeelTest, SelectedTreeRowIsDrawnOverTheAccentTint)
{
    juce::TreeView tree;
    PlainItem root;
    root.addSubItem (new PlainItem(), -1);
    root.addSubItem (new PlainItem(), -1);
    tree.setRootItem (&root);
    tree.setRootItemVisible (false);
    tree.setSize (200, 80);
    // The second argument also deselects all other items, so only the second child's row should
    // show the tint.
    root.getSubItem (1)->setSelected (true, true);

    // The tree builds its row components on the message thread, after the change.
    auto marker = std::make_shared<bool> (false);
    // The marker is a shared_ptr captured by value, so the posted lambda still has valid storage
    // if the wait times out and this scope ends first. 10000 is the timeout in milliseconds.
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    ASSERT_TRUE (runMessageLoopUntil ([marker] { return *marker; }, 10000));

    const auto image = snapshots::render (tree);
    const auto background = juce::Colour (0xff202b3d);
    // y 12 lies in the first row (0 to 24), y 36 in the selected second row (24 to 48), and y 70
    // below both rows inside the 80-pixel tree.
    snapshots::expectPixel (image, 150, 12, background, 2, "unselected row");
    // The expected colour is the translucent accent blended over the opaque tree background.
    // Finding the plain background here would mean the selection was not painted.
    snapshots::expectPixel (image, 150, 36, background.overlaidWith (juce::Colour (0x475c93ff)), 2, "selected row");
    snapshots::expectPixel (image, 150, 70, background, 2, "below the rows");

    // root is declared after tree and is therefore destroyed first. Detaching it here keeps the
    // tree from holding a pointer to a destroyed item while it is torn down.
    tree.setRootItem (nullptr);
}

TEST_F (LookAndFeelTest, RotarySliderShowsFillOutlineAndTextBox)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    // The text box is 64 by 20, placed below the dial and editable, since the second argument is
    // false.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 20);
    slider.setRange (0.0, 10.0, 1.0);
    // Value 5 is halfway through 0 to 10, which puts the end of the filled arc at the top of the
    // dial.
    slider.setValue (5.0, juce::dontSendNotification);
    slider.setSize (120, 140);

    const auto image = snapshots::render (slider);

    // LookAndFeel_V4's rotary: the arc runs along the radius minus half its width, inside
    // the slider area reduced by 10; the value (here 12 o'clock) ends the filled part.
    const auto area = lookAndFeel.getSliderLayout (slider).sliderBounds.toFloat().reduced (10.0f);
    const auto radius = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    // Worked example: with a radius of 20 the line is min(8, 10) = 8 wide, so the arc's centre
    // line runs at 20 - 4 = 16.
    const auto lineWidth = juce::jmin (8.0f, radius * 0.5f);
    const auto arcRadius = radius - lineWidth * 0.5f;
    const auto centre = area.getCentre();

    // getPointOnCircumference measures angles clockwise from 12 o'clock. So 1.5 pi is 9 o'clock,
    // which lies on the filled part before the value, and 2.5 pi is 3 o'clock, which lies past the
    // value where only the outline arc is drawn.
    const auto left = centre.getPointOnCircumference (arcRadius, juce::MathConstants<float>::pi * 1.5f).roundToInt();
    const auto right = centre.getPointOnCircumference (arcRadius, juce::MathConstants<float>::pi * 2.5f).roundToInt();
    snapshots::expectPixel (image, left.x, left.y, juce::Colour (0xff6f939a), 3, "value arc (fill)");
    snapshots::expectPixel (image, right.x, right.y, juce::Colour (0xff536784), 3, "rest of the arc (outline)");

    juce::Rectangle<int> textBox;
    // The slider's text box is found as a Label child. If no Label is found the rectangle stays
    // empty, and the assertion stops the test before the probes read arbitrary pixels.
    for (auto* child : slider.getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            textBox = child->getBounds();
    ASSERT_FALSE (textBox.isEmpty());
    // The probe sits 3 pixels inside the box's left edge at mid height, on the fill and clear of
    // the text.
    snapshots::expectPixel (image, textBox.getX() + 3, textBox.getCentreY(), juce::Colour (0xff1a2232), 3,
                            "text box background");
    // reduced (2) keeps the search off the box outline, so only text pixels can come closest to
    // the text colour.
    EXPECT_TRUE (snapshots::near (closestIn (image, textBox.reduced (2), juce::Colour (0xffe4ecf7)),
                                  juce::Colour (0xffe4ecf7), 12))
        << "text box text";
}
