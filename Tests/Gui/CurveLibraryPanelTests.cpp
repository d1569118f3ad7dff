// The library panel on a real library in a temporary folder, shown on an Xvfb server of
// the test program's own and driven by real pointer input (XTest); dialogs are the real
// asynchronous alert windows and JUCE's own folder chooser, answered the way a user would.
#include "CurveExport.h"
#include "CurveLibraryPanel.h"
#include "CurveTestUtils.h"
#include "MessageLoop.h"
#include "TestUtils.h"
#include "TrashTestUtils.h"
#include "XvfbSession.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using VisibilityState = CurveLibrary::VisibilityState;
using Item = CurveLibraryPanel::CurveTreeItem;

// The default timeout, in milliseconds, for every wait in this file.
constexpr int waitMs = 20000;

// Returns false if done never became true within the timeout; some callers assert on the result,
// and others ignore it and check the outcome afterwards.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = waitMs)
{
    return runMessageLoopUntil (done, timeoutMs);
}

void pumpBriefly()
{
    // The predicate is never true, so this always runs the full 50 ms, giving queued asynchronous
    // messages a chance to run.
    runMessageLoopUntil ([] { return false; }, 50);
}

template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const juce::String& name)
{
    // The search is depth first in child order, checking each child before its descendants; the
    // first child that has both the type and the name wins, and nullptr means none matched.
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<ComponentType*> (child); typed != nullptr && child->getName() == name)
            return typed;
        if (auto* found = findChild<ComponentType> (*child, name))
            return found;
    }
    return nullptr;
}

template <typename ComponentType>
ComponentType* findChildOfType (juce::Component& parent)
{
    // Same search as findChild, without the name: the first component of the type found in
    // depth-first order.
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            return typed;
        if (auto* found = findChildOfType<ComponentType> (*child))
            return found;
    }
    return nullptr;
}

juce::AlertWindow* currentAlert()
{
    // Null both when nothing is modal and when the modal component is something else, such as a
    // popup menu or the folder chooser.
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

/** The alert window the panel opened, waited for. */
juce::AlertWindow* waitForAlert()
{
    // The result of the wait is ignored: on a timeout this returns nullptr, and callers assert on
    // it.
    pumpUntil ([] { return currentAlert() != nullptr; });
    return currentAlert();
}

juce::String messageOf (const juce::AlertWindow& alert)
{
    // The window describes itself as "<title>. <message>".
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

/** Presses a button of the alert and waits until the window has gone. */
void press (juce::AlertWindow* alert, const juce::String& buttonName)
{
    // A failed ASSERT here only returns from this helper; the calling test keeps running.
    ASSERT_NE (alert, nullptr);
    juce::Component::SafePointer<juce::Component> safe (alert);
    // The button is chosen by its text, for example "OK", "Cancel", "Delete" or "Rename".
    alert->triggerButtonClick (buttonName);
    // The SafePointer turns null once the alert has been deleted, so the wait ends only when the
    // window has actually gone.
    pumpUntil ([&] { return safe == nullptr; });
}

// What an alert showed: its window name as the title and the text read by messageOf.
struct Shown
{
    juce::String title;
    juce::String message;
};

/** Reads the message the panel showed and dismisses it with "OK". */
Shown takeMessage()
{
    auto* alert = waitForAlert();
    // With no alert the title is "(no message)", so a comparison on the title fails with a
    // readable value.
    if (alert == nullptr)
        return { "(no message)", {} };
    // Title and message are read before pressing, because pressing deletes the alert.
    Shown shown { alert->getName(), messageOf (*alert) };
    press (alert, "OK");
    return shown;
}

juce::FileChooserDialogBox* waitForChooser()
{
    pumpUntil ([]
               { return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()); });
    // Re-reads the modal component after the wait, so a timeout gives nullptr, which callers
    // assert on.
    return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
}

/** Answers JUCE's folder chooser with folder, or cancels it when folder is empty. */
void answerChooser (juce::FileChooserDialogBox* chooser, const juce::File& folder)
{
    ASSERT_NE (chooser, nullptr);
    juce::Component::SafePointer<juce::Component> safe (chooser);
    auto* browser = findChildOfType<juce::FileBrowserComponent> (*chooser);
    ASSERT_NE (browser, nullptr);

    juce::TextButton* ok = nullptr;
    juce::TextButton* cancel = nullptr;
    // Every TextButton in the chooser's subtree is visited: the one labelled "Cancel" is cancel,
    // and any other except "New Folder" becomes ok, the last such one visited winning.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::TextButton*> (child))
            {
                if (b->getButtonText() == "Cancel")
                    cancel = b;
                else if (b->getButtonText() != "New Folder")
                    ok = b;
            }
            collect (*child);
        }
    };
    collect (*chooser);
    ASSERT_NE (ok, nullptr);
    ASSERT_NE (cancel, nullptr);
    // Checked before any answer, since the folder answer depends on clicking this button.
    ASSERT_TRUE (ok->isEnabled()) << "the chooser starts in a folder that exists";

    // A default-constructed File, passed as {}, stands for "cancel".
    if (folder == juce::File())
    {
        cancel->triggerClick();
    }
    else
    {
        // With no file name typed, a folder chooser returns the folder it shows.
        browser->setRoot (folder);
        ok->triggerClick();
    }
    // Waits until the chooser window has been deleted, so the panel's continuation has had its
    // chance to run.
    pumpUntil ([&] { return safe == nullptr; });
}

juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    // Folders are listed as well as files, so an added empty folder also changes the result; paths
    // are relative to folder.
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    // The sort is case-sensitive (false means case is not ignored), giving a stable order for
    // comparing two listings.
    names.sort (false);
    return names;
}

juce::File writeCurve (const juce::File& file)
{
    // createDirectory makes the whole missing parent chain, so deep curve paths can be written
    // directly.
    file.getParentDirectory().createDirectory();
    // A failed write is reported but does not stop the test; the file is returned either way so
    // calls can be chained.
    EXPECT_TRUE (testutils::writeCurve (file)) << file.getFullPathName();
    return file;
}

/** Compares two images pixel by pixel; a channel may differ by tolerance (anti-aliasing,
    font hinting), and at most maxBadFraction of the pixels may differ by more.
*/
::testing::AssertionResult imagesMatch (const juce::Image& actual, const juce::Image& expected, int tolerance,
                                        double maxBadFraction)
{
    if (! expected.isValid())
        return ::testing::AssertionFailure() << "no reference image";
    if (actual.getBounds() != expected.getBounds())
        return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight()
                                             << " instead of " << expected.getWidth() << "x" << expected.getHeight();
    int bad = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto a = actual.getPixelAt (x, y);
            const auto e = expected.getPixelAt (x, y);
            // A pixel counts as bad when its largest channel difference exceeds tolerance.
            const auto d = std::max ({ std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                       std::abs (a.getBlue() - e.getBlue()), std::abs (a.getAlpha() - e.getAlpha()) });
            if (d > tolerance)
                ++bad;
        }
    // For the 280×520 panel that is 145600 pixels, so a maxBadFraction of 0.01 allows up to 1456
    // bad pixels.
    const auto fraction = bad / (double) (actual.getWidth() * actual.getHeight());
    if (fraction > maxBadFraction)
        return ::testing::AssertionFailure() << bad << " pixels differ (" << fraction * 100.0 << " %)";
    return ::testing::AssertionSuccess();
}

/** A library of nested folders and a dozen curves, one of them unreadable:

        Amplifier/      Amp 1 (shown), Amp 2, Amp 3, Tubes/ (Tube 1 shown, Tube 2)
        Speakers/       Woofer, Tweeter, Empty/
        Loopback 1, Loopback 2 (shown), Loopback 10, Reference, Broken (unreadable)

    shown on the desktop in a 280 x 520 panel.
*/
/** What the components have seen of the pointer: the XTest events are asynchronous, and
    the pointer's position JUCE reports comes from the server, not from its event queue.
*/
class PointerTracker final : public juce::MouseListener
{
public:
    // Installed as a global mouse listener, so every component's events update last; it starts at
    // (-1, -1), which no on-screen point equals.
    void mouseMove (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDrag (const juce::MouseEvent& e) override { last = e.getScreenPosition(); }
    void mouseDown (const juce::MouseEvent& e) override
    {
        last = e.getScreenPosition();
        ++downs;
    }
    void mouseUp (const juce::MouseEvent& e) override
    {
        last = e.getScreenPosition();
        ++ups;
    }

    juce::Point<int> last { -1, -1 };
    // Counts of presses and releases that arrived, compared with the counts sent to tell when the
    // server's events have been delivered.
    int downs = 0;
    int ups = 0;
};

class CurveLibraryPanelTest : public ::testing::Test
{
protected:
    PointerTracker pointer;
    testutils::TempFolder tmp;
    // The library root sits under a Documents folder inside the temporary folder, so nothing
    // outside it is touched.
    juce::File root = tmp.child ("Documents").getChildFile ("ORV").getChildFile ("Curves");
    juce::File amplifier = root.getChildFile ("Amplifier");
    juce::File tubes = amplifier.getChildFile ("Tubes");
    juce::File speakers = root.getChildFile ("Speakers");
    juce::File empty = speakers.getChildFile ("Empty");
    // The panel is built on a reference to *library, so the library must outlive it; declaration
    // order here, and the reset order in TearDown, both destroy the panel first.
    std::unique_ptr<CurveLibrary> library;
    std::unique_ptr<CurveLibraryPanel> panel;
    // Counts onVisibleCurvesChanged calls, showing that a visibility change was reported onward.
    int visibleChanges = 0;

    juce::File curve (const juce::File& folder, const juce::String& name) const
    {
        // Curves are files with the ".orvcurve" extension; the display name is the name without
        // it.
        return folder.getChildFile (name + ".orvcurve");
    }

    void SetUp() override
    {
        // Home, documents and desktop trash in a temporary folder; the choosers start in
        // the documents folder.
        testutils::temporaryDataHome();
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).createDirectory();

        for (const auto& name : { "Amp 1", "Amp 2", "Amp 3" })
            writeCurve (curve (amplifier, name));
        for (const auto& name : { "Tube 1", "Tube 2" })
            writeCurve (curve (tubes, name));
        for (const auto& name : { "Woofer", "Tweeter" })
            writeCurve (curve (speakers, name));
        empty.createDirectory();
        for (const auto& name : { "Loopback 1", "Loopback 2", "Loopback 10", "Reference" })
            writeCurve (curve (root, name));
        // Broken has the curve extension but text that is not a curve.
        curve (root, "Broken").replaceWithText ("not a curve");

        // Entries are named with the extension for curves and without it for folders; the order
        // given is the row order the tree shows, and the true flags mark the entries listed as
        // shown above.
        CurveLibrary::writeOrder (root, { { "Amplifier", false },
                                          { "Speakers", false },
                                          { "Loopback 1.orvcurve", false },
                                          { "Loopback 2.orvcurve", true },
                                          { "Loopback 10.orvcurve", false },
                                          { "Reference.orvcurve", false },
                                          { "Broken.orvcurve", true } });
        CurveLibrary::writeOrder (amplifier, { { "Amp 1.orvcurve", true },
                                               { "Amp 2.orvcurve", false },
                                               { "Amp 3.orvcurve", false },
                                               { "Tubes", false } });
        CurveLibrary::writeOrder (tubes, { { "Tube 1.orvcurve", true }, { "Tube 2.orvcurve", false } });
        CurveLibrary::writeOrder (speakers,
                                  { { "Woofer.orvcurve", false }, { "Tweeter.orvcurve", false }, { "Empty", false } });

        // The library keeps its settings in a file under config and reads curves from root.
        library = std::make_unique<CurveLibrary> (
            CurveLibrary::Locations { tmp.child ("config").getChildFile ("ORV.settings"), root });
        library->getVisibleCurves(); // as the main panel does at start: finds Broken unreadable

        panel = std::make_unique<CurveLibraryPanel> (*library);
        // With JUCE's own chooser, the dialog becomes a modal FileChooserDialogBox that
        // waitForChooser and answerChooser can find and answer.
        panel->useNativeFileChoosers = false;
        panel->onVisibleCurvesChanged = [this]
        {
            ++visibleChanges;
            // Re-reads the visible curves on every change, as the main panel would.
            library->getVisibleCurves();
        };
        // SetUp is also called again from within a test, so the listener is removed before it is
        // added to keep it registered only once.
        juce::Desktop::getInstance().removeGlobalMouseListener (&pointer);
        juce::Desktop::getInstance().addGlobalMouseListener (&pointer);
        panel->setBounds (40, 40, 280, 520);
        // Flags 0 give a bare native window with no title bar, placed at 40, 40 on screen.
        panel->addToDesktop (0);
        panel->setVisible (true);
        // Waits until Broken, the last row, has an item and that item is found two pixels below
        // its top, meaning the rows have been laid out.
        ASSERT_TRUE (pumpUntil (
            [this]
            {
                return panel->isShowing() && itemFor (curve (root, "Broken")) != nullptr
                       && tree().getItemAt (rowTop (curve (root, "Broken")) + 2) != nullptr;
            }));
    }

    void TearDown() override
    {
        // Dismiss whatever a failed test left open, then let it go.
        for (int i = 0; i < 10; ++i)
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
            {
                modal->exitModalState (0);
                pumpBriefly();
            }
        // Panel first, then library, then the pointer listener, so nothing refers to an object
        // that has already gone.
        panel.reset();
        library.reset();
        juce::Desktop::getInstance().removeGlobalMouseListener (&pointer);
        pumpBriefly();
    }

    // Both accessors search by component name on every call, so they follow a rebuilt panel.
    juce::TreeView& tree() const { return *findChild<juce::TreeView> (*panel, "curveTree"); }
    juce::TextButton& button (const juce::String& name) const { return *findChild<juce::TextButton> (*panel, name); }

    Item* itemFor (const juce::File& file) const
    {
        // A depth-first search from the root item, matching folders and curves alike by their
        // file; nullptr when there is no root item or no match.
        std::function<Item*(juce::TreeViewItem*)> search = [&] (juce::TreeViewItem* item) -> Item*
        {
            if (auto* row = dynamic_cast<Item*> (item); row != nullptr && row->getFile() == file)
                return row;
            for (int i = 0; i < item->getNumSubItems(); ++i)
                if (auto* found = search (item->getSubItem (i)))
                    return found;
            return nullptr;
        };
        auto* rootItem = tree().getRootItem();
        return rootItem != nullptr ? search (rootItem) : nullptr;
    }

    /** The rows as shown, top to bottom: display names, indented two spaces per level. */
    juce::StringArray rows() const
    {
        juce::StringArray names;
        // Only rows whose item is a CurveTreeItem are listed; rows inside closed folders are not
        // part of the tree's row count.
        for (int i = 0; i < tree().getNumRowsInTree(); ++i)
            if (auto* row = dynamic_cast<Item*> (tree().getItemOnRow (i)))
                names.add (
                    juce::String::repeatedString (
                        "  ",
                        row->getFile().getRelativePathFrom (library->getRootFolder()).retainCharacters ("/").length())
                    + CurveLibraryPanel::displayNameOf (row->getFile()));
        return names;
    }

    juce::Array<juce::File> selection() const
    {
        juce::Array<juce::File> files;
        // Files are returned in the tree's selection order, which the equality checks depend on.
        for (int i = 0; i < tree().getNumSelectedItems(); ++i)
            if (auto* row = dynamic_cast<Item*> (tree().getSelectedItem (i)))
                files.add (row->getFile());
        return files;
    }

    int rowTop (const juce::File& file) const
    {
        auto* row = itemFor (file);
        // A missing row gives -1000, a position where the tree finds no item, so predicates built
        // on it stay false.
        return row != nullptr ? row->getItemPosition (true).getY() : -1000;
    }

    /** A point of a row in screen pixels: x from the row's own left edge (after indentation),
        y from its top.
    */
    juce::Point<int> screenPointOf (const juce::File& file, int x, int y = 10) const
    {
        // A rebuilt tree lays its rows out asynchronously.
        pumpUntil ([&] { return itemFor (file) != nullptr && tree().getItemAt (rowTop (file) + y) == itemFor (file); });
        auto* row = itemFor (file);
        const auto position = row->getItemPosition (true);
        // The point is converted from tree coordinates to screen coordinates for the X server. x =
        // 8 lands on the visibility box and x = 60 on the name, as the clicks in the tests use
        // them.
        return tree().localPointToGlobal (juce::Point<int> (position.getX() + x, position.getY() + y));
    }

    void moveMouse (juce::Point<int> screen)
    {
        // A move onto the pointer's own position makes no event; then it goes there from a
        // pixel away.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            if (attempt > 0)
                testutils::xvfb::moveTo (screen + juce::Point<int> (1, 0));
            testutils::xvfb::moveTo (screen);
            if (pumpUntil ([this, screen] { return pointer.last == screen; }, 5000))
                return;
        }
        // A non-fatal failure: the caller continues, and its own waits then fail with their own
        // messages.
        ADD_FAILURE() << "the move to " << screen.toString() << " reached no component";
    }

    /** Presses and releases done so far have reached the components. */
    bool waitForButtons()
    {
        // Both counters are cumulative for the whole test and are never reset, not even when SetUp
        // is called again, so they stay comparable to the tracker's counts.
        return pumpUntil ([this] { return pointer.downs == pressesSent && pointer.ups == releasesSent; });
    }

    void pressButton (int buttonNumber = 1)
    {
        // The counter is incremented before the event is sent, so waitForButtons knows how many to
        // expect. Button numbers follow X: 1 is the left button, 3 the right.
        ++pressesSent;
        testutils::xvfb::button (buttonNumber, true);
    }

    void releaseButton (int buttonNumber = 1)
    {
        ++releasesSent;
        testutils::xvfb::button (buttonNumber, false);
    }

    int pressesSent = 0;
    int releasesSent = 0;

    /** A real click on a row; the caller waits for what it should do. */
    void click (const juce::File& file, int x, int buttonNumber = 1, bool withControl = false)
    {
        moveMouse (screenPointOf (file, x));
        // Control is held from before the press until both events have been delivered, so the
        // click is seen as Control-click.
        if (withControl)
            testutils::xvfb::control (true);
        pressButton (buttonNumber);
        releaseButton (buttonNumber);
        EXPECT_TRUE (waitForButtons());
        if (withControl)
            testutils::xvfb::control (false);
    }

    void clickAndWait (const juce::File& file, int x, const std::function<bool()>& done, bool withControl = false)
    {
        click (file, x, 1, withControl);
        EXPECT_TRUE (pumpUntil (done)) << "after a click on " << file.getFileName();
    }

    void doubleClick (const juce::File& file, int x)
    {
        moveMouse (screenPointOf (file, x));
        // Two press and release pairs are sent back to back, with no move between them.
        for (int i = 0; i < 2; ++i)
        {
            pressButton();
            releaseButton();
        }
        EXPECT_TRUE (waitForButtons());
    }

    /** Selects exactly these files by clicking their names (Control held after the first). */
    void selectByClicks (const juce::Array<juce::File>& files)
    {
        // The selection is cleared first, so exactly the listed files end up selected.
        tree().clearSelectedItems();
        for (int i = 0; i < files.size(); ++i)
        {
            const auto file = files[i];
            // Clicks land on the name at x = 60, so visibility is left alone; each click waits
            // until its file has joined the selection.
            clickAndWait (
                file, 60, [this, file] { return selection().contains (file); }, i > 0);
        }
        // The final wait checks the count, catching a Control-click that replaced the selection
        // instead of adding to it.
        pumpUntil ([this, files] { return selection().size() == files.size(); });
    }

    /** Clicks entry `index` (separators count) of the open popup menu. */
    void chooseMenuEntry (int index)
    {
        ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }));
        auto* menu = juce::Component::getCurrentlyModalComponent();
        ASSERT_TRUE (pumpUntil ([menu] { return menu->isShowing(); }));
        juce::Array<juce::Component*> entries;
        // Entries are the menu's visible children with a non-zero height, sorted by y, so
        // separators count. In the context menu, 0 is show or hide, 1 "Rename...", 2 "Show in
        // Explorer", 3 the separator, 4 "Open library folder" and 5 "Change library folder...".
        for (auto* child : menu->getChildren())
            if (child->isVisible() && child->getHeight() > 0)
                entries.add (child);
        std::sort (entries.begin(), entries.end(),
                   [] (const juce::Component* a, const juce::Component* b) { return a->getY() < b->getY(); });
        ASSERT_LT (index, entries.size());
        const auto point = entries[index]->localPointToGlobal (entries[index]->getLocalBounds().getCentre());

        // The menu highlights the entry under the pointer on its own timer and ignores clicks
        // in its first moments, so the click is repeated until the menu has gone.
        juce::Component::SafePointer<juce::Component> safeMenu (menu);
        for (int attempt = 0; attempt < 40 && safeMenu != nullptr; ++attempt)
        {
            // The x alternates by one pixel between attempts, so each attempt's move is a real
            // change of position.
            moveMouse (point + juce::Point<int> (attempt % 2, 0));
            runMessageLoopUntil ([] { return false; }, 100);
            pressButton();
            releaseButton();
            waitForButtons();
            runMessageLoopUntil ([&] { return safeMenu == nullptr; }, 500);
        }
        EXPECT_EQ (safeMenu, nullptr) << "the menu took no click";
    }

    /** A real drag from a row, released on another row yInRow pixels below its top. */
    void drag (const juce::File& from, const juce::File& onto, int yInRow, const std::function<void()>& whileHeld = {})
    {
        // Both points are computed before the button goes down, while the tree is still at rest.
        const auto target = screenPointOf (onto, 60, yInRow);
        const auto position = screenPointOf (from, 60);
        moveMouse (position);
        pressButton();
        ASSERT_TRUE (waitForButtons());
        // Twelve moves in steps: for example, step 6 is halfway, (target - position) · 6 / 12,
        // with integer rounding.
        for (int step = 1; step <= 12; ++step)
            moveMouse (position + (target - position) * step / 12);
        ASSERT_TRUE (pumpUntil ([this] { return panel->isDragAndDropActive(); })) << "no drag started";
        // The last moves go one pixel past the target and back, so an event arrives at the exact
        // target point.
        moveMouse (target + juce::Point<int> (1, 0));
        moveMouse (target);
        // whileHeld runs with the button still down, while the drag is in progress.
        if (whileHeld)
            whileHeld();
        releaseButton();
        ASSERT_TRUE (waitForButtons());
        // The result is ignored; the drop's effects are checked by the caller.
        pumpUntil ([this] { return ! panel->isDragAndDropActive(); });
    }

    juce::StringArray namesIn (const juce::File& folder) const
    {
        juce::StringArray names;
        // Names come from the library's model in its stored order, not from the tree; an unknown
        // folder gives an empty list.
        if (const auto* node = library->findNode (folder))
            for (const auto& child : node->children)
                names.add (CurveLibraryPanel::displayNameOf (child->file));
        return names;
    }
};
} // namespace

TEST_F (CurveLibraryPanelTest, LayoutAndStartState)
{
    // Layout check: the title sits 6 pixels above the tree, the rows below are 7 pixels apart, and
    // save and delete split the width into 136 + 8 + 136 = 280.
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> expected {
        { "titleLabel", { 0, 0, 280, 24 } },      { "curveTree", { 0, 30, 280, 397 } },
        { "takeNewButton", { 0, 434, 280, 24 } }, { "newFolderButton", { 0, 465, 280, 24 } },
        { "saveButton", { 0, 496, 136, 24 } },    { "deleteButton", { 144, 496, 136, 24 } },
    };
    for (const auto& [name, bounds] : expected)
    {
        SCOPED_TRACE (name);
        auto* child = findChild<juce::Component> (*panel, name);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getBounds(), bounds);
    }

    EXPECT_EQ (findChild<juce::Label> (*panel, "titleLabel")->getText(), "Curves :");
    EXPECT_FALSE (button ("takeNewButton").isEnabled());
    EXPECT_FALSE (button ("saveButton").isEnabled()) << "nothing selected";
    EXPECT_FALSE (button ("deleteButton").isEnabled());
    EXPECT_EQ (button ("takeNewButton").getTooltip(), "Store the last measurement in the library");

    int takes = 0;
    panel->onTakeNew = [&] { ++takes; };
    // The take-new button is disabled at start, so it is enabled before the click.
    panel->setTakeNewEnabled (true);
    button ("takeNewButton").triggerClick();
    // Waited for, so an asynchronous onTakeNew call also passes.
    EXPECT_TRUE (pumpUntil ([&] { return takes == 1; }));

    EXPECT_EQ (itemFor (curve (root, "Broken"))->getTooltip(),
               "This file could not be read: " + curve (root, "Broken").getFullPathName());
    EXPECT_EQ (itemFor (curve (root, "Reference"))->getTooltip(), curve (root, "Reference").getFullPathName());
    // The same "orvcurve:" plus full-path form is built by hand in the drag tests below.
    EXPECT_EQ (itemFor (curve (root, "Reference"))->getDragSourceDescription().toString(),
               "orvcurve:" + curve (root, "Reference").getFullPathName());
}

TEST_F (CurveLibraryPanelTest, TreeFollowsOutsideChangesAndKeepsOpennessAndSelection)
{
    // Row order follows the stored order, with folders open at start.
    EXPECT_EQ (rows(), juce::StringArray ({ "Amplifier", "  Amp 1", "  Amp 2", "  Amp 3", "  Tubes", "    Tube 1",
                                            "    Tube 2", "Speakers", "  Woofer", "  Tweeter", "  Empty", "Loopback 1",
                                            "Loopback 2", "Loopback 10", "Reference", "Broken" }));

    itemFor (speakers)->setOpen (false);
    panel->selectFile (curve (amplifier, "Amp 2"));
    EXPECT_TRUE (button ("saveButton").isEnabled());
    EXPECT_TRUE (button ("deleteButton").isEnabled());

    // Outside the program: a new curve and a new folder; the polling finds them.
    writeCurve (curve (amplifier, "Outside"));
    root.getChildFile ("Later").createDirectory();
    ASSERT_TRUE (pumpUntil ([this] { return itemFor (curve (amplifier, "Outside")) != nullptr; }));
    EXPECT_EQ (rows(), juce::StringArray ({ "Amplifier", "  Amp 1", "  Amp 2", "  Amp 3", "  Tubes", "    Tube 1",
                                            "    Tube 2", "  Outside", "Speakers", "Loopback 1", "Loopback 2",
                                            "Loopback 10", "Reference", "Broken", "Later" }))
        << "new items come last; Speakers stays closed";
    // The selection is matched by file path after the rebuild, not by the old item object.
    EXPECT_EQ (selection(), juce::Array<juce::File> ({ curve (amplifier, "Amp 2") })) << "selection kept by path";
    EXPECT_TRUE (button ("deleteButton").isEnabled());

    // Removing the selected curve outside the program leaves nothing selected.
    curve (amplifier, "Amp 2").deleteFile();
    ASSERT_TRUE (pumpUntil ([this] { return itemFor (curve (amplifier, "Amp 2")) == nullptr; }));
    EXPECT_TRUE (selection().isEmpty());
    EXPECT_FALSE (button ("saveButton").isEnabled());
    EXPECT_FALSE (button ("deleteButton").isEnabled());
}

TEST_F (CurveLibraryPanelTest, TargetFolderFollowsTheFirstSelectedItem)
{
    // Each case lists the files to select, the first one first, and the expected folder: a curve
    // gives its folder, a folder gives itself, and nothing selected gives the root.
    const std::vector<std::tuple<const char*, juce::Array<juce::File>, juce::File>> cases {
        { "nothing selected", {}, root },
        { "a curve", { curve (tubes, "Tube 2") }, tubes },
        { "a folder", { speakers }, speakers },
        { "a curve of the root", { curve (root, "Reference") }, root },
        { "a folder and a curve elsewhere", { empty, curve (root, "Reference") }, empty },
    };
    for (const auto& [label, selected, target] : cases)
    {
        SCOPED_TRACE (label);
        tree().clearSelectedItems();
        for (const auto& f : selected)
            itemFor (f)->setSelected (true, false);
        EXPECT_EQ (panel->getTargetFolder(), target);
    }
}

TEST_F (CurveLibraryPanelTest, BoxClicksShowAndHide)
{
    const auto amp2 = curve (amplifier, "Amp 2");
    // Clicks at x = 8 hit the visibility box. Amp 1 is already shown, so showing Amp 2 leaves
    // Amplifier in the Some state.
    clickAndWait (amp2, 8, [&] { return library->getVisibilityState (amp2) == VisibilityState::All; });
    EXPECT_GT (visibleChanges, 0) << "the plots hear of it";
    EXPECT_EQ (library->getVisibilityState (amplifier), VisibilityState::Some);

    // A partly shown folder shows everything below it, then hides everything.
    clickAndWait (amplifier, 8, [&] { return library->getVisibilityState (amplifier) == VisibilityState::All; });
    EXPECT_EQ (library->getVisibilityState (curve (tubes, "Tube 2")), VisibilityState::All);
    // A second click on the now fully shown folder hides everything, including the curves inside
    // Tubes.
    clickAndWait (amplifier, 8, [&] { return library->getVisibilityState (amplifier) == VisibilityState::None; });
    EXPECT_EQ (library->getVisibilityState (curve (tubes, "Tube 1")), VisibilityState::None);

    // On the name, a click only selects.
    const auto woofer = curve (speakers, "Woofer");
    clickAndWait (woofer, 60, [&] { return selection() == juce::Array<juce::File> ({ woofer }); });
    EXPECT_EQ (library->getVisibilityState (woofer), VisibilityState::None);

    // Nothing to show: the unreadable curve and the empty folder stay as they are.
    const auto broken = curve (root, "Broken");
    // The click still selects the row, which is the only change the wait can see.
    clickAndWait (broken, 8, [&] { return selection().contains (broken); });
    EXPECT_EQ (library->getVisibilityState (broken), VisibilityState::NoCurves);
    EXPECT_TRUE (library->isUnreadable (broken));
}

TEST_F (CurveLibraryPanelTest, KeysActOnExactlyOneItem)
{
    const auto f2 = juce::KeyPress (juce::KeyPress::F2Key);
    const auto space = juce::KeyPress (juce::KeyPress::spaceKey);
    const auto del = juce::KeyPress (juce::KeyPress::deleteKey);
    const auto woofer = curve (speakers, "Woofer");
    const auto tweeter = curve (speakers, "Tweeter");

    // A false return means the key was not consumed and is left for others to handle.
    EXPECT_FALSE (panel->keyPressed (f2)) << "nothing selected: not used";
    EXPECT_FALSE (panel->keyPressed (space));
    EXPECT_FALSE (panel->keyPressed (del));

    // Two selected: F2 and Space are consumed and do nothing.
    selectByClicks ({ woofer, tweeter });
    // With two rows selected, both keys are consumed but act on nothing, as the checks below
    // confirm.
    EXPECT_TRUE (panel->keyPressed (f2));
    EXPECT_TRUE (panel->keyPressed (space));
    pumpBriefly();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "no rename dialog";
    EXPECT_EQ (library->getVisibilityState (speakers), VisibilityState::None);
    // Keys the panel has no use for are never consumed, even with a selection.
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress ('a')));

    // Delete asks about both.
    EXPECT_TRUE (panel->keyPressed (del));
    auto* question = waitForAlert();
    ASSERT_NE (question, nullptr);
    // Counts are of the top-level items selected and of the curves they hold.
    EXPECT_EQ (messageOf (*question), "Delete the 2 selected items (2 curve(s) in total)?\n\nThey will be moved to the "
                                      "Recycle Bin.");
    press (question, "Cancel");
    EXPECT_TRUE (woofer.existsAsFile());

    // One selected: Space shows it, F2 asks for its new name.
    selectByClicks ({ woofer });
    EXPECT_TRUE (panel->keyPressed (space));
    // Space acts at once, without waiting for a message.
    EXPECT_EQ (library->getVisibilityState (woofer), VisibilityState::All);
    EXPECT_TRUE (panel->keyPressed (f2));
    auto* rename = waitForAlert();
    ASSERT_NE (rename, nullptr);
    EXPECT_EQ (rename->getName(), "Rename");
    press (rename, "Cancel");
    EXPECT_TRUE (woofer.existsAsFile());
}

TEST_F (CurveLibraryPanelTest, DeleteAsksAboutTheTopLevelItems)
{
    const auto suffix = juce::String ("\n\nThey will be moved to the Recycle Bin.");
    // Example: Amplifier holds Amp 1 to 3 plus Tube 1 and Tube 2, giving 5. Selecting Tube 1 as
    // well still counts 5, because it lies inside Amplifier; adding Woofer and Tweeter gives 3
    // items and 7 curves; Reference, Broken and Empty give 2 curves, the unreadable one included.
    const std::vector<std::tuple<const char*, juce::Array<juce::File>, juce::String>> cases {
        { "one folder", { tubes }, "Delete the folder \"Tubes\" and the 2 curve(s) inside it?" },
        { "one curve", { curve (speakers, "Woofer") }, "Delete the curve \"Woofer\"?" },
        { "a folder with one of its own curves",
          { amplifier, curve (tubes, "Tube 1") },
          "Delete the folder \"Amplifier\" and the 5 curve(s) inside it?" },
        { "two curves and a folder of 5 readable curves",
          { amplifier, curve (speakers, "Woofer"), curve (speakers, "Tweeter") },
          "Delete the 3 selected items (7 curve(s) in total)?" },
        { "an unreadable curve counts in a selection",
          { curve (root, "Reference"), curve (root, "Broken"), empty },
          "Delete the 3 selected items (2 curve(s) in total)?" },
    };
    for (const auto& [label, selected, question] : cases)
    {
        SCOPED_TRACE (label);
        // Each case starts from a fresh selection, since selectByClicks clears it first.
        selectByClicks (selected);
        button ("deleteButton").triggerClick();
        auto* alert = waitForAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Delete");
        EXPECT_EQ (messageOf (*alert), question + suffix);
        // Cancel must leave every selected file and folder in place.
        press (alert, "Cancel");
        for (const auto& f : selected)
            EXPECT_TRUE (f.exists()) << "cancelled: nothing deleted";
    }
}

TEST_F (CurveLibraryPanelTest, DeleteMovesToTheDesktopTrashOrSaysWhatStayed)
{
    const auto woofer = curve (speakers, "Woofer");
    juce::MemoryBlock wooferBytes;
    ASSERT_TRUE (woofer.loadFileAsData (wooferBytes));

    selectByClicks ({ woofer, tubes });
    button ("deleteButton").triggerClick();
    press (waitForAlert(), "Delete");
    ASSERT_TRUE (pumpUntil ([&] { return itemFor (woofer) == nullptr && itemFor (tubes) == nullptr; }));
    EXPECT_FALSE (woofer.exists());
    EXPECT_FALSE (tubes.exists());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr) << "no failure message";

    // The trash entry comes as two files: the moved item itself and its info file.
    const auto trashed = testutils::findTrashed (woofer);
    ASSERT_TRUE (trashed.info.existsAsFile());
    // A folder goes to the trash whole, with its contents.
    ASSERT_TRUE (testutils::findTrashed (tubes).file.getChildFile ("Tube 2.orvcurve").existsAsFile());

    // Restored by moving it back: the same bytes, and the tree shows it again.
    ASSERT_TRUE (trashed.file.moveFileTo (woofer));
    juce::MemoryBlock restored;
    ASSERT_TRUE (woofer.loadFileAsData (restored));
    EXPECT_EQ (restored, wooferBytes);
    EXPECT_TRUE (pumpUntil ([&] { return itemFor (woofer) != nullptr; }));

    // Where no trash can be made, nothing goes and the message names what stayed.
    const testutils::BlockedTrash blocked;
    selectByClicks ({ curve (root, "Reference"), curve (root, "Broken") });
    button ("deleteButton").triggerClick();
    press (waitForAlert(), "Delete");
    const auto shown = takeMessage();
    EXPECT_EQ (shown.title, "Delete");
    // Both names are listed, the unreadable one included, in the order they were selected.
    EXPECT_EQ (shown.message, "Could not delete: Reference, Broken");
    EXPECT_TRUE (curve (root, "Reference").existsAsFile());
    EXPECT_TRUE (curve (root, "Broken").existsAsFile());
}

TEST_F (CurveLibraryPanelTest, RenameByDoubleClickAndF2)
{
    const auto loop1 = curve (root, "Loopback 1");
    panel->selectFile (loop1);

    doubleClick (loop1, 60);
    auto* alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Rename");
    // The dialog quotes the display name, without the extension, and prefills it in the editor
    // named "name".
    EXPECT_EQ (messageOf (*alert), "New name for \"Loopback 1\":");
    EXPECT_EQ (alert->getTextEditorContents ("name"), "Loopback 1");

    // Only surrounding spaces changed: nothing happens.
    alert->getTextEditor ("name")->setText ("  Loopback 1 ");
    press (alert, "Rename");
    pumpBriefly();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    EXPECT_TRUE (loop1.existsAsFile());

    // Characters no file name may hold are dropped, surrounding spaces trimmed.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    // The colon is dropped and the surrounding spaces trimmed, so " Run: B " becomes "Run B".
    alert->getTextEditor ("name")->setText (" Run: B ");
    press (alert, "Rename");
    const auto renamed = curve (root, "Run B");
    // The renamed file is selected under its new path.
    ASSERT_TRUE (pumpUntil ([&] { return selection() == juce::Array<juce::File> ({ renamed }); }));
    EXPECT_TRUE (renamed.existsAsFile());
    EXPECT_FALSE (loop1.exists());

    // A name in use fails with the text as typed.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    // After trimming this names the existing Loopback 2; the message quotes the typed text with
    // its trailing space.
    alert->getTextEditor ("name")->setText ("Loopback 2 ");
    press (alert, "Rename");
    auto shown = takeMessage();
    EXPECT_EQ (shown.title, "Rename");
    EXPECT_EQ (shown.message, "Could not rename to \"Loopback 2 \". The name may be empty, invalid or already in use.");

    // So does a name of spaces only.
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    alert->getTextEditor ("name")->setText ("   ");
    press (alert, "Rename");
    shown = takeMessage();
    EXPECT_EQ (shown.message, "Could not rename to \"   \". The name may be empty, invalid or already in use.");
    EXPECT_TRUE (renamed.existsAsFile());
}

TEST_F (CurveLibraryPanelTest, NewFolderIsCreatedInTheTargetAndRenamedAtOnce)
{
    panel->selectFile (curve (speakers, "Tweeter"));
    button ("newFolderButton").triggerClick();
    // The new folder goes into the folder of the selected Tweeter, under the default name "New
    // Folder".
    const auto created = speakers.getChildFile ("New Folder");
    ASSERT_TRUE (pumpUntil ([&] { return created.isDirectory(); }));
    EXPECT_EQ (selection(), juce::Array<juce::File> ({ created }));
    // It is appended after the existing entries.
    EXPECT_EQ (namesIn (speakers), juce::StringArray ({ "Woofer", "Tweeter", "Empty", "New Folder" }));

    // The rename dialog opens without any further input.
    auto* alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (messageOf (*alert), "New name for \"New Folder\":");
    alert->getTextEditor ("name")->setText ("Horns");
    press (alert, "Rename");
    ASSERT_TRUE (pumpUntil ([&] { return speakers.getChildFile ("Horns").isDirectory(); }));
    EXPECT_EQ (selection(), juce::Array<juce::File> ({ speakers.getChildFile ("Horns") }));

    // With nothing selected it goes into the root.
    tree().clearSelectedItems();
    button ("newFolderButton").triggerClick();
    // Cancelling the rename keeps the folder under its default name.
    press (waitForAlert(), "Cancel");
    EXPECT_TRUE (root.getChildFile ("New Folder").isDirectory());
}

TEST_F (CurveLibraryPanelTest, ContextMenu)
{
    // Turns a menu into lines: "--" for a separator, otherwise the item ID, its text and " (off)"
    // when disabled.
    const auto texts = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray lines;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            lines.add (item.isSeparator
                           ? juce::String ("--")
                           : juce::String (item.itemID) + " " + item.text + (item.isEnabled ? "" : " (off)"));
        }
        return lines;
    };

    const juce::StringArray rest { "2 Rename...", "3 Show in Explorer", "--", "4 Open library folder",
                                   "5 Change library folder..." };
    // Only the first entry depends on the item. A partly shown folder offers to show, and items
    // with nothing to show have it switched off.
    const std::vector<std::tuple<const char*, juce::File, juce::String>> cases {
        { "a shown curve", curve (amplifier, "Amp 1"), "1 Hide from plots" },
        { "a hidden curve", curve (amplifier, "Amp 2"), "1 Show on plots" },
        { "a partly shown folder", amplifier, "1 Show on plots" },
        { "an unreadable curve", curve (root, "Broken"), "1 Show on plots (off)" },
        { "a folder without curves", empty, "1 Show on plots (off)" },
    };
    for (const auto& [label, file, first] : cases)
    {
        SCOPED_TRACE (label);
        auto expected = rest;
        expected.insert (0, first);
        EXPECT_EQ (texts (panel->createContextMenu (file)), expected);
    }

    // A right click opens it; "Rename..." (second entry) asks for the name.
    const auto amp3 = curve (amplifier, "Amp 3");
    // Button 3 is the right button; the click lands on the name, at x = 60.
    click (amp3, 60, 3);
    chooseMenuEntry (1);
    auto* alert = waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (messageOf (*alert), "New name for \"Amp 3\":");
    press (alert, "Cancel");
}

TEST_F (CurveLibraryPanelTest, ChangingTheLibraryFolderRebuildsTheTree)
{
    // The new root lies outside the old one and holds a single curve.
    const auto other = tmp.child ("Other library");
    writeCurve (curve (other, "Elsewhere"));

    // Through the menu's fifth entry, as a user picks it.
    click (curve (root, "Reference"), 60, 3);
    // Entry 5, counting the separator, is "Change library folder...".
    chooseMenuEntry (5);

    auto* chooser = waitForChooser();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getName(), "Choose the curves library folder");
    answerChooser (chooser, other);
    EXPECT_EQ (library->getRootFolder(), other);
    // The tree now holds only the new root's content.
    EXPECT_EQ (rows(), juce::StringArray ({ "Elsewhere" }));
}

TEST_F (CurveLibraryPanelTest, SaveExportsOutsideTheLibraryOnly)
{
    const auto dest = tmp.child ("Export");
    dest.createDirectory();

    selectByClicks ({ amplifier });
    // The root's listing is taken before any save, to prove that refused saves write nothing.
    const auto rootBefore = filesBelow (root);

    // The root itself, and a folder inside it, are refused.
    for (const auto& inside : { root, tubes })
    {
        SCOPED_TRACE (inside.getFullPathName());
        button ("saveButton").triggerClick();
        auto* chooser = waitForChooser();
        ASSERT_NE (chooser, nullptr);
        // A single selected item is named in the chooser's title; several are counted, as in the
        // last part.
        EXPECT_EQ (chooser->getName(), "Choose a folder to save \"Amplifier\" to");
        answerChooser (chooser, inside);
        const auto shown = takeMessage();
        EXPECT_EQ (shown.title, "Save");
        EXPECT_EQ (shown.message, "Choose a folder outside the curves library (" + root.getFullPathName() + ").");
        EXPECT_EQ (filesBelow (root), rootBefore) << "nothing exported";
    }

    // Cancelled: nothing at all.
    button ("saveButton").triggerClick();
    // An empty File cancels the chooser.
    answerChooser (waitForChooser(), {});
    pumpBriefly();
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    // Elsewhere: what the export writes.
    button ("saveButton").triggerClick();
    answerChooser (waitForChooser(), dest);
    auto shown = takeMessage();
    EXPECT_EQ (shown.message, "Saved 5 curve(s) to " + dest.getFullPathName());
    const auto reference = tmp.child ("Reference export");
    reference.createDirectory();
    // exportItem writes the same selection into a second folder, and the two listings must match.
    EXPECT_EQ (exportItem (amplifier, reference).savedCount, 5);
    EXPECT_EQ (filesBelow (dest), filesBelow (reference));
    // Each curve is exported into a folder of its own name, keeping the library's folder layout
    // above it.
    EXPECT_TRUE (dest.getChildFile ("Amplifier/Tubes/Tube 1/Tube 1.csv").existsAsFile());
    for (const auto& name : filesBelow (reference))
    {
        const auto written = dest.getChildFile (name);
        // Only files are compared byte by byte; folders were already compared through the
        // listings.
        if (written.existsAsFile())
        {
            juce::MemoryBlock a, b;
            written.loadFileAsData (a);
            reference.getChildFile (name).loadFileAsData (b);
            EXPECT_EQ (a, b) << name;
        }
    }

    // Several items, one unreadable.
    selectByClicks ({ curve (root, "Reference"), curve (root, "Broken") });
    button ("saveButton").triggerClick();
    auto* chooser = waitForChooser();
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->getName(), "Choose a folder to save 2 items to");
    answerChooser (chooser, dest);
    shown = takeMessage();
    // The unreadable curve is named, and the readable one is still saved.
    EXPECT_EQ (shown.message, "Saved 1 curve(s). These could not be saved: Broken");
    EXPECT_TRUE (dest.getChildFile ("Reference/Reference.orvcurve").existsAsFile());
}

TEST_F (CurveLibraryPanelTest, DragAndDropMovesAndReorders)
{
    const auto loop1 = curve (root, "Loopback 1");
    const auto loop2 = curve (root, "Loopback 2");

    // The middle of an open folder's row: appended to that folder in selection order.
    selectByClicks ({ loop1, loop2 });
    // While the drag runs, the library's polling leaves the tree alone.
    const auto outside = curve (root, "Outside");
    // Releasing 10 pixels down, the middle of the open Speakers row, drops into that folder. The
    // curve written while the button is held is checked against a direct timerCallback call, which
    // must not rescan during the drag.
    drag (loop2, speakers, 10,
          [&]
          {
              writeCurve (outside);
              library->timerCallback();
              EXPECT_EQ (itemFor (outside), nullptr) << "no rescan under the drag";
          });
    ASSERT_TRUE (pumpUntil ([&] { return curve (speakers, "Loopback 2").existsAsFile(); }));
    EXPECT_EQ (namesIn (speakers), juce::StringArray ({ "Woofer", "Tweeter", "Empty", "Loopback 1", "Loopback 2" }));
    // The moved curves stay selected under their new paths, in selection order.
    EXPECT_EQ (selection(),
               juce::Array<juce::File> ({ curve (speakers, "Loopback 1"), curve (speakers, "Loopback 2") }));
    EXPECT_EQ (library->getVisibilityState (curve (speakers, "Loopback 2")), VisibilityState::All)
        << "a moved curve stays shown";
    EXPECT_NE (itemFor (outside), nullptr) << "found by the rescan after the move";

    // Between two rows: inserted there. An unselected row moves alone.
    const auto reference = curve (root, "Reference");
    // Releasing at the very top of Amp 2's row inserts before it. Reference is not in the
    // selection, so it moves alone.
    drag (reference, curve (amplifier, "Amp 2"), 0);
    ASSERT_TRUE (pumpUntil ([&] { return curve (amplifier, "Reference").existsAsFile(); }));
    EXPECT_EQ (namesIn (amplifier), juce::StringArray ({ "Amp 1", "Reference", "Amp 2", "Amp 3", "Tubes" }));
    EXPECT_TRUE (curve (speakers, "Loopback 1").existsAsFile()) << "the selection stayed where it was";

    // Reordering inside a folder.
    drag (curve (amplifier, "Amp 3"), curve (amplifier, "Amp 1"), 2);
    ASSERT_TRUE (pumpUntil ([&] { return namesIn (amplifier)[0] == "Amp 3"; }));
    EXPECT_EQ (namesIn (amplifier), juce::StringArray ({ "Amp 3", "Amp 1", "Reference", "Amp 2", "Tubes" }));

    // A folder onto itself or into its own sub-folder is refused.
    juce::DragAndDropTarget::SourceDetails details ("orvcurve:" + amplifier.getFullPathName(), &tree(), { 100, 0 });
    EXPECT_FALSE (itemFor (amplifier)->isInterestedInDragSource (details));
    EXPECT_FALSE (itemFor (tubes)->isInterestedInDragSource (details));
    EXPECT_TRUE (itemFor (speakers)->isInterestedInDragSource (details));
    EXPECT_FALSE (itemFor (curve (amplifier, "Amp 1"))->isInterestedInDragSource (details)) << "curves take no drops";
    juce::DragAndDropTarget::SourceDetails foreign ("somethingElse", &tree(), { 100, 0 });
    EXPECT_FALSE (itemFor (speakers)->isInterestedInDragSource (foreign));

    const auto before = filesBelow (root);
    // The folder is dropped into its own sub-folder: the files are unchanged and no message is
    // shown.
    drag (amplifier, tubes, 10);
    pumpBriefly();
    EXPECT_EQ (filesBelow (root), before);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);

    // A curve that vanished between the drop and the move is reported.
    const auto woofer = curve (speakers, "Woofer");
    juce::DragAndDropTarget::SourceDetails wooferDrag ("orvcurve:" + woofer.getFullPathName(), &tree(), { 100, 0 });
    // The drop is handled first and the curve is deleted before the message loop runs, so the move
    // finds the curve gone; takeMessage pumps the loop and reads the report.
    itemFor (empty)->itemDropped (wooferDrag, 0);
    ASSERT_TRUE (woofer.deleteFile());
    const auto shown = takeMessage();
    EXPECT_EQ (shown.title, "Move");
    EXPECT_EQ (shown.message, "1 item(s) could not be moved.");
}

TEST_F (CurveLibraryPanelTest, ContinuationsDoNothingOnceThePanelIsGone)
{
    const auto woofer = curve (speakers, "Woofer");
    // Every part below must leave the library's files exactly as they were.
    const auto before = filesBelow (root);

    // The delete question, answered after the panel went.
    selectByClicks ({ woofer });
    button ("deleteButton").triggerClick();
    auto* question = waitForAlert();
    ASSERT_NE (question, nullptr);
    // The panel is destroyed while its question is still open; the answer that follows must do
    // nothing.
    panel.reset();
    press (question, "Delete");
    EXPECT_TRUE (woofer.existsAsFile());

    // The rename dialog.
    SetUp();
    panel->selectFile (woofer);
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::F2Key)));
    auto* rename = waitForAlert();
    ASSERT_NE (rename, nullptr);
    rename->getTextEditor ("name")->setText ("Gone");
    panel.reset();
    press (rename, "Rename");
    EXPECT_TRUE (woofer.existsAsFile());

    // A drop posted just before the panel went.
    SetUp();
    juce::DragAndDropTarget::SourceDetails details ("orvcurve:" + woofer.getFullPathName(), &tree(),
                                                    { 100, rowTop (empty) + 10 });
    itemFor (empty)->itemDropped (details, 0);
    panel.reset();
    pumpBriefly();
    EXPECT_TRUE (woofer.existsAsFile());

    // The save chooser goes with the panel; nothing is written.
    SetUp();
    const auto dest = tmp.child ("Export");
    dest.createDirectory();
    panel->selectFile (woofer);
    button ("saveButton").triggerClick();
    ASSERT_NE (waitForChooser(), nullptr);
    panel.reset();
    pumpBriefly();
    // The chooser may or may not have outlived the panel; if it did, answering it must still write
    // nothing.
    if (auto* chooser = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent()))
        answerChooser (chooser, dest);
    EXPECT_TRUE (filesBelow (dest).isEmpty());
    EXPECT_EQ (filesBelow (root), before);
}

TEST_F (CurveLibraryPanelTest, LooksLikeTheReference)
{
    panel->selectFile (curve (root, "Reference"));
    pumpBriefly();
    // On the main window's background, as the panel paints none of its own.
    juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff131a27));
        g.drawImageAt (panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f), 0, 0);
    }

    // ORV_REFERENCE_DIR is a compile definition giving the folder of reference images.
    const auto referenceFile = juce::File (ORV_REFERENCE_DIR).getChildFile ("CurveLibraryPanel.png");
    // To regenerate: ORV_WRITE_REFERENCE=1 build/bin/orv_gui_tests --gtest_filter='*LooksLikeTheReference'
    // Writing the reference checks nothing, so that run fails: compare in a run without it.
    if (juce::SystemStats::getEnvironmentVariable ("ORV_WRITE_REFERENCE", {}).isNotEmpty())
    {
        // JUCE's FileOutputStream appends to an existing file, so the old image is deleted first.
        referenceFile.deleteFile();
        {
            juce::FileOutputStream out (referenceFile);
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
        FAIL() << "ORV_WRITE_REFERENCE is set: wrote " << referenceFile.getFullPathName()
               << "; look at it, commit it, and run the test without the variable";
    }

    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile);
    // A channel may differ by up to 48, and at most 1% of the pixels may differ by more.
    EXPECT_TRUE (imagesMatch (image, reference, 48, 0.01));
}
