/*
 * Checks the About window's content and the modal message content against fixed pixel layouts,
 * exact texts and colours, and reference snapshots, and checks that the window reports its closing
 * once and then deletes itself. Each test constructs its components while the fixture's
 * look-and-feel is the process-wide default, so fonts and colours come from it. Layout checks read
 * the content's children in child order and treat that order as the top-to-bottom row order. The
 * right-click check drives a real pointer through the external xdotool program on a shown window,
 * with an editor whose menu is switched on as the control case.
 */
#include "AboutDialogWindow.h"
#include "MessageLoop.h"
#include "ModalMessageContent.h"
#include "ORVLookAndFeel.h"
#include "SnapshotTestUtils.h"

#include <gtest/gtest.h>

namespace
{
class AboutTest : public ::testing::Test
{
protected:
    // SetUp installs the fixture-owned look-and-feel as the default, and TearDown clears it again;
    // gtest runs TearDown before the fixture's members are destroyed, so the global default never
    // points at a destroyed object.
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    ORVLookAndFeel lookAndFeel;
};

// Declaration order is top-to-bottom order.
std::vector<juce::Rectangle<int>> rowBounds (AboutContent& content)
{
    // Child order is the order the rows are stacked in; a content with no children gives an empty
    // vector.
    std::vector<juce::Rectangle<int>> rows;
    for (auto* child : content.getChildren())
        rows.push_back (child->getBounds());
    return rows;
}

// Returns an empty string both when the child at index is not a Label and when JUCE finds no child
// at that index.
juce::String labelText (AboutContent& content, int index)
{
    if (auto* label = dynamic_cast<juce::Label*> (content.getChildComponent (index)))
        return label->getText();
    return {};
}
} // namespace

TEST_F (AboutTest, ColumnSitsCentredBelowTheMarginAt480By520)
{
    AboutContent content;
    content.setSize (480, 520);
    const auto rows = rowBounds (content);
    // The row checks below index heights[] and gaps[] by row, so exactly eight children are
    // required before the loop runs.
    ASSERT_EQ (rows.size(), 8u);

    // 520 - 2·24 = 472 inner pixels; (472 - 362) / 2 = 55.
    const int heights[] = { 96, 34, 26, 20, 40, 20, 24, 20 };
    // Gaps follow their row, and the last is 0, so heights (280) plus gaps (82) give exactly the
    // 362-pixel column with no trailing space.
    const int gaps[] = { 12, 2, 4, 16, 16, 16, 16, 0 };
    // Each row's top starts at the 24-pixel margin plus the centring offset, 79 here; the x is 24
    // and the width 480 - 2·24 = 432.
    int y = 24 + 55;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE ("row " + juce::String ((int) i));
        EXPECT_EQ (rows[i], juce::Rectangle<int> (24, y, 432, heights[i]));
        y += heights[i] + gaps[i];
    }
    // After the loop y has advanced by 280 + 82 = 362, which must equal the content's declared
    // column height.
    EXPECT_EQ (y - (24 + 55), AboutContent::columnHeight);
}

TEST_F (AboutTest, SmallWindowCollapsesTheColumnToTheTop)
{
    // At 300×300 the inner height 252 is below 362, so the offset would be (252 - 362) / 2 = -55
    // and is expected to clamp to 0; 100×410 gives exactly 362 inner pixels and offset 0; 20×20
    // also has too narrow a width, 20 - 48 = -28, which jmax turns into 0.
    for (const auto size : { juce::Point<int> (300, 300), juce::Point<int> (100, 410), juce::Point<int> (20, 20) })
    {
        SCOPED_TRACE (size.toString());
        AboutContent content;
        content.setSize (size.x, size.y);
        const auto rows = rowBounds (content);
        EXPECT_EQ (rows.front().getY(), 24) << "the centring offset never goes negative";
        EXPECT_EQ (rows.front().getWidth(), juce::jmax (0, size.x - 48));
    }
}

TEST_F (AboutTest, ShowsTheProgramsTextsAndLicence)
{
    AboutContent content;
    // Child 0 is not checked here; children 1 to 7 are looked up by their fixed positions, so
    // reordering the content's children breaks these lookups.
    EXPECT_EQ (labelText (content, 1), "ORV");
    EXPECT_EQ (labelText (content, 2), "Kalvor");
    EXPECT_EQ (labelText (content, 3), "Version 0.1.2");
    EXPECT_EQ (labelText (content, 4), "Harmonic distortion impulse response measurement software.");
    EXPECT_TRUE (labelText (content, 5).isNotEmpty()) << "author line";
    auto* link = dynamic_cast<juce::HyperlinkButton*> (content.getChildComponent (6));
    ASSERT_NE (link, nullptr);
    EXPECT_TRUE (link->getURL().toString (false).isNotEmpty());
    // The link colour is compared as an exact ARGB value, with no tolerance.
    EXPECT_EQ (link->findColour (juce::HyperlinkButton::textColourId).getARGB(), 0xff5c93ffu);
    EXPECT_EQ (labelText (content, 7), "") << "the licence line is painted, the label only reserves its row";
    EXPECT_EQ (AboutContent::licenceText, "Licensed under the GNU GPL v3 or later.");
}

TEST_F (AboutTest, SnapshotMatchesReference)
{
    AboutContent content;
    content.setSize (480, 520);
    const auto image = snapshots::render (content);
    // Pixel (5, 5) lies in the 24-pixel margin, where only the background is painted; a
    // per-channel tolerance of 1 is allowed.
    snapshots::expectPixel (image, 5, 5, juce::Colour (0xff131a27), 1, "background");
    snapshots::expectMatchesReference (image, "about_480x520.png");
}

TEST_F (AboutTest, WindowClosesThroughItsCallbackByButtonAndEscape)
{
    // Each iteration builds a fresh window, so both ways of closing are checked independently.
    for (const auto byEscape : { false, true })
    {
        SCOPED_TRACE (byEscape ? "Escape" : "close button");
        int closed = 0;
        // The window and content are created with new and never deleted here: the window is
        // expected to delete itself, and closed, captured by reference, is still alive because the
        // iteration waits for that deletion.
        auto* window = new AboutDialogWindow (new AboutContent(), [&closed] { ++closed; });
        // A SafePointer turns null when the window is deleted, which is what the final wait
        // detects.
        juce::Component::SafePointer<juce::Component> safeWindow (window);

        EXPECT_EQ (window->getName(), "About");
        EXPECT_FALSE (window->isResizable());
        EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 480);
        EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), 520);
        EXPECT_TRUE (window->isOnDesktop());

        window->setVisible (true);
        // The third argument asks JUCE to delete the window when it leaves the modal state, which
        // is what makes the final wait succeed.
        window->enterModalState (true, nullptr, true);

        if (byEscape)
            static_cast<juce::Component&> (*window).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        else
            window->closeButtonPressed();

        // The callback must fire exactly once per way of closing, not zero times and not twice.
        EXPECT_EQ (closed, 1);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return safeWindow == nullptr; }, 10000))
            << "leaving the modal state deletes the window";
    }
}

TEST_F (AboutTest, MessageContentWrapsScrollsAndStaysReadOnly)
{
    juce::String message;
    // Eighty copies of a long sentence make the text many times taller than the editor, so
    // wrapping and scrolling must both happen.
    for (int i = 0; i < 80; ++i)
        message << "The audio device reported an error while the sweep was playing. ";

    ModalMessageContent content (message);
    EXPECT_EQ (content.getWidth(), 420);
    EXPECT_EQ (content.getHeight(), 180);

    auto& editor = content.getEditor();
    // The editor is inset 16 pixels on every side: 420 - 32 = 388 wide and 180 - 32 = 148 high.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (16, 16, 388, 148));
    EXPECT_EQ (editor.getText(), message);
    EXPECT_TRUE (editor.isMultiLine());
    EXPECT_TRUE (editor.isReadOnly());
    EXPECT_FALSE (editor.isCaretVisible());
    EXPECT_FALSE (editor.isPopupMenuEnabled());
    EXPECT_EQ (editor.findColour (juce::TextEditor::shadowColourId).getARGB(), 0x00000000u);

    // Word wrap: no line is wider than the editor, and the text runs far below it.
    EXPECT_LE (editor.getTextWidth(), editor.getWidth());
    // More than four editor heights of text means the content cannot fit and must scroll.
    EXPECT_GT (editor.getTextHeight(), 4 * editor.getHeight());

    bool scrollBarShown = false;
    // The scroll bar is found through the editor's Viewport child; if there were several, the last
    // one visited would decide.
    for (auto* child : editor.getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*> (child))
            scrollBarShown = viewport->getVerticalScrollBar().isVisible();
    EXPECT_TRUE (scrollBarShown);

    // Typing and pasting go nowhere.
    editor.keyPressed (juce::KeyPress ('x', 0, 'x'));
    editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_EQ (editor.getText(), message);

    content.setSize (20, 20);
    // At 20×20 the inset sizes 20 - 32 come out negative and are expected to be clamped to 0 at
    // the same 16, 16 origin.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (16, 16, 0, 0));
}

TEST_F (AboutTest, MessageContentShowsNoMenuOnRightClick)
{
    // A real right-click through the X server on a window that holds the content; an editor
    // with its menu switched on proves the click arrives.
    for (const auto menuEnabled : { true, false })
    {
        SCOPED_TRACE (menuEnabled ? "menu enabled (control)" : "as configured");
        // The window has no title-bar buttons (0) and is added to the desktop at once (true).
        juce::DocumentWindow window ("ORV", juce::Colour (0xff131a27), 0, true);
        auto* content = new ModalMessageContent ("Calibration finished.");
        content->getEditor().setPopupMenuEnabled (menuEnabled);
        window.setContentOwned (content, true);
        window.setTopLeftPosition (100, 100);
        window.setVisible (true);
        window.toFront (true);
        // The editor's screen position is only meaningful once the window has a native peer and is
        // showing.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }, 10000));
        // A fixed 200 ms of message loop runs after the window shows, before the click is sent.
        runMessageLoopUntil ([] { return false; }, 200);

        const auto target = content->getEditor().getScreenBounds().getCentre();
        juce::ChildProcess xdotool;
        // The external xdotool program must be found on the path; if it cannot start, the
        // assertion stops this test.
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (target.x),
                                                        juce::String (target.y), "click", "3" }));
        ASSERT_TRUE (xdotool.waitForProcessToFinish (20000));

        // dismissAllActiveMenus returns true only when it closed a menu, so the predicate both
        // detects the menu and closes it; the negative case waits a shorter 1.5 s for nothing to
        // appear.
        const auto menuShown =
            runMessageLoopUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }, menuEnabled ? 10000 : 1500);
        EXPECT_EQ (menuShown, menuEnabled);
    }
}

TEST_F (AboutTest, MessageContentSnapshotMatchesReference)
{
    ModalMessageContent content (
        "The sweep could not be generated: the end frequency must be below Nyquist (24000 Hz). "
        "Open the sweep settings and lower it.");
    snapshots::expectMatchesReference (snapshots::render (content), "message_content.png");
}
