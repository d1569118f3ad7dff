/*
 * Checks CurveLibrary, the tree of curve files and sub-folders under a root folder, against real
 * files in a temporary folder. Each test builds files with the helpers at the top, opens a library
 * on a settings file and root inside that folder, and drives it through its public calls and
 * timerCallback. It then compares the in-memory tree (findNode, childNames), the per-folder order
 * files on disk (readOrder, storedNames) and the list of shown curves. Tests that depend on
 * creation-time order first wait for a new second, so that ties fall to names. The
 * onLibraryChanged and onVisibleCurvesChanged callbacks are counted to check that each change is
 * reported once and that idle polls report nothing.
 */
#include "CurveLibrary.h"
#include "CurveTestUtils.h"
#include "TestUtils.h"
#include "TrashTestUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace
{
using VisibilityState = CurveLibrary::VisibilityState;

// Writes a valid curve through testutils after creating the parent folder, so nested paths such as
// "Box/Inner/Deep.orvcurve" work; a failure message names the path. Returns the file so that a
// test can keep it in a const.
juce::File makeCurve (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (testutils::writeCurve (file)) << file.getFullPathName();
    return file;
}

// Puts plain text under a curve extension, so the file is listed like a curve but any load of it
// fails; the unreadable-curve tests rely on this.
juce::File makeUnreadable (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText ("not a curve"));
    return file;
}

// Expects the directory to be created and returns it, so that tests can hold the folder in a
// const.
juce::File makeFolder (const juce::File& folder)
{
    EXPECT_TRUE (folder.createDirectory().wasOk());
    return folder;
}

/** Creation times on Linux have whole seconds; this starts a new one, so that what is
    created next shares a creation time later than everything made before.
*/
void waitForNextSecond()
{
    const auto now = juce::Time::currentTimeMillis();
    // Sleeps past the next whole second with 20 ms of margin: at 730 ms into a second it sleeps
    // 1000 - 730 + 20 = 290 ms and wakes 20 ms into the next second.
    juce::Thread::sleep ((int) (1000 - now % 1000) + 20);
}

// Lists a folder's children in display order as the in-memory tree holds them; a folder the tree
// does not know gives an empty list.
juce::StringArray childNames (const CurveLibrary& library, const juce::File& folder)
{
    juce::StringArray names;
    if (const auto* node = library.findNode (folder))
        for (const auto& child : node->children)
            names.add (child->file.getFileName());
    return names;
}

// Reads the order file on disk rather than the tree and marks visible entries with "+", so tests
// can check that the stored order matches the display order.
juce::StringArray storedNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : CurveLibrary::readOrder (folder))
        names.add (entry.name + (entry.visible ? "+" : ""));
    return names;
}

// Finds a shown curve by display name (the file name without extension); returns null when no
// visible curve has that name.
std::shared_ptr<const DeconvolutionResult> resultNamed (const std::vector<VisibleCurve>& curves,
                                                        const juce::String& name)
{
    for (const auto& c : curves)
        if (c.name == name)
            return c.result;
    return {};
}

// An order file showing c, with an extra value nested `depth` arrays deep inside the top object.
juce::String nestedOrderFile (int depth)
{
    // The top object counts as one level, so nestedOrderFile (maximumOrderFileNesting - 1) reaches
    // the limit exactly and one more array passes it; with depth 2 the tail reads "x":[[]]}.
    return R"({"order":[{"name":"c.orvcurve","visible":true}],"x":)" + juce::String::repeatedString ("[", depth)
           + juce::String::repeatedString ("]", depth) + "}";
}

/** Sets a file's modification time to the nanosecond (juce::File keeps milliseconds). */
bool setModificationTime (const juce::File& file, time_t seconds, long nanoseconds)
{
    // The access time and the modification time both get the same value. Flag 0 follows symlinks,
    // and AT_FDCWD with a full path names the file directly.
    const timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    return utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0) == 0;
}

// True only for a node in the tree whose visible flag is set; an unknown file counts as not shown.
bool isShown (const CurveLibrary& library, const juce::File& curve)
{
    const auto* node = library.findNode (curve);
    return node != nullptr && node->visible;
}

class CurveLibraryTest : public ::testing::Test
{
protected:
    // Each test gets its own temporary folder, so files, order files and settings never carry over
    // between tests.
    testutils::TempFolder tmp;
    // The settings file and the default root are kept apart inside the temp folder, so the first
    // open finds no stored root and falls back to this one.
    juce::File settingsFile = tmp.child ("config").getChildFile ("ORV.settings");
    juce::File root = tmp.child ("Documents").getChildFile ("ORV").getChildFile ("Curves");

    [[nodiscard]] CurveLibrary::Locations locations() const { return { settingsFile, root }; }
    // Each call builds a new library that scans from disk, which lets tests check what survives a
    // restart.
    [[nodiscard]] std::unique_ptr<CurveLibrary> open() const { return std::make_unique<CurveLibrary> (locations()); }
};
} // namespace

TEST_F (CurveLibraryTest, RootComesFromTheSettingsFileOrTheDefault)
{
    {
        const auto library = open();
        EXPECT_EQ (library->getRootFolder(), root);
        EXPECT_TRUE (root.isDirectory()) << "the first scan creates the default root";
        EXPECT_FALSE (settingsFile.exists()) << "nothing to remember yet";

        const auto elsewhere = tmp.child ("Elsewhere");
        library->setRootFolder (elsewhere);
        EXPECT_EQ (library->getRootFolder(), elsewhere);
        EXPECT_TRUE (elsewhere.isDirectory());
        // setRootFolder writes the settings file at once. The enclosing block closes the library
        // before the next open, which shows that the stored path is read back.
        EXPECT_TRUE (settingsFile.loadFileAsString().contains ("curvesLibraryFolder")) << "saved at once";
    }

    EXPECT_EQ (open()->getRootFolder(), tmp.child ("Elsewhere"));

    {
        // Writes a relative path under the library's own key and file options, to check that a
        // stored value that is not absolute is ignored.
        juce::PropertiesFile settings (settingsFile, CurveLibrary::settingsOptions());
        settings.setValue (CurveLibrary::settingsKey, "relative/folder");
    }
    EXPECT_EQ (open()->getRootFolder(), root) << "a relative stored path falls back to the default";

    // These paths lie in the real user folders, so only their file and folder names are compared.
    const auto defaults = CurveLibrary::defaultLocations();
    EXPECT_EQ (defaults.settingsFile.getFileName(), "ORV.settings");
    EXPECT_EQ (defaults.settingsFile.getParentDirectory().getFileName(), "ORV");
    EXPECT_EQ (defaults.defaultRootFolder,
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ORV/Curves"));
}

TEST_F (CurveLibraryTest, NewChildrenComeOldestFirstThenInNaturalOrderAllHidden)
{
    // Z old is created a second before the others, so it leads despite its name. The rest tie on
    // creation time and sort naturally with case ignored: b, Capture 2, Capture 10 (2 before 10 by
    // number), then Sub.
    makeCurve (root.getChildFile ("Z old.orvcurve"));
    waitForNextSecond();
    makeCurve (root.getChildFile ("Capture 10.orvcurve"));
    makeCurve (root.getChildFile ("Capture 2.orvcurve"));
    makeCurve (root.getChildFile ("b.orvcurve"));
    makeFolder (root.getChildFile ("Sub"));
    // Neither the non-curve file nor the dot-named curve may appear in the expected list.
    root.getChildFile ("notes.txt").replaceWithText ("not part of the library");
    makeCurve (root.getChildFile (".hidden.orvcurve"));
    // Guards the tie: if the second rolled over while the files were being made, the expected
    // order would not hold.
    ASSERT_EQ (root.getChildFile ("b.orvcurve").getCreationTime(), root.getChildFile ("Sub").getCreationTime());

    const auto library = open();
    const juce::StringArray expected { "Z old.orvcurve", "b.orvcurve", "Capture 2.orvcurve", "Capture 10.orvcurve",
                                       "Sub" };
    EXPECT_EQ (childNames (*library, root), expected);
    // The first scan writes the order it chose, so disk and tree agree from the start.
    EXPECT_EQ (storedNames (root), expected);

    const auto orderFile = root.getChildFile (".orvorder.json");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (orderFile.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf")) << "no byte-order mark";
    // After every CR LF pair is removed, no CR or LF may remain, so no line ends with a bare one;
    // the next check proves there is at least one line break.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends with CR LF";
    EXPECT_TRUE (text.contains ("\r\n"));

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (text, parsed).wasOk());
    const auto* order = parsed["order"].getArray();
    ASSERT_NE (order, nullptr);
    for (const auto& element : *order)
    {
        const auto name = element["name"].toString();
        // Curves carry a visible flag and folders only a name. For curves the flag is a real JSON
        // boolean, false on first listing, and name is written as the first property.
        EXPECT_EQ (element.hasProperty ("visible"), name.endsWith (".orvcurve")) << name;
        if (name.endsWith (".orvcurve"))
        {
            EXPECT_TRUE (element["visible"].isBool());
            EXPECT_FALSE ((bool) element["visible"]);
            EXPECT_EQ (element.getDynamicObject()->getProperties().getName (0).toString(), "name");
        }
    }
    EXPECT_FALSE (root.getChildFile ("Sub/.orvorder.json").exists()) << "an empty folder gets no order file";
}

TEST_F (CurveLibraryTest, OrderFilesAreCleanedOrTreatedAsAbsent)
{
    struct Case
    {
        const char* label;
        std::function<juce::String()> orderFile;
        juce::StringArray expected; // display order, "+" marks a shown curve
    };

    // With no usable order file, a, b and c tie on creation time and fall to name order, which is
    // what these cases expect.
    const juce::StringArray plain { "a.orvcurve", "b.orvcurve", "c.orvcurve" };
    const std::vector<Case> cases {
        { "stale and duplicate names are dropped, the first occurrence wins",
          []
          {
              // c is listed twice: the first entry, visible, wins and the later hidden one is
              // ignored. gone.orvcurve has no file and is dropped, and b, absent from the file, is
              // appended after the listed names.
              return juce::String (
                  R"({"order":[{"name":"c.orvcurve","visible":true},{"name":"gone.orvcurve","visible":true},)"
                  R"({"name":"c.orvcurve","visible":false},{"name":"a.orvcurve","visible":false}]})");
          },
          { "c.orvcurve+", "a.orvcurve", "b.orvcurve" } },
        { "not JSON", [] { return juce::String ("{\"order\": [ {\"name\": "); }, plain },
        { "visible as a number or text counts as hidden",
          [] {
              // Only a JSON boolean counts, so both entries keep their place but are hidden; c is
              // appended.
              return juce::String (
                  R"({"order":[{"name":"b.orvcurve","visible":1},{"name":"a.orvcurve","visible":"true"}]})");
          },
          { "b.orvcurve", "a.orvcurve", "c.orvcurve" } },
        { "no order array", [] { return juce::String (R"({"ordering":[{"name":"c.orvcurve"}]})"); }, plain },
        { "elements without a usable name are skipped",
          []
          {
              // A bare string, an empty name and an element without a name are all skipped. b
              // keeps its flag, then a and c follow in name order.
              return juce::String (
                  R"({"order":["c.orvcurve",{"name":""},{"visible":true},{"name":"b.orvcurve","visible":true}]})");
          },
          { "b.orvcurve+", "a.orvcurve", "c.orvcurve" } },
        { "a huge file is treated as absent",
          []
          {
              // The padding alone is maximumOrderFileSize characters, so the whole file exceeds
              // the size limit and is ignored even though it parses.
              return R"({"order":[{"name":"c.orvcurve","visible":true}],"padding":")"
                     + juce::String::repeatedString ("x", (int) CurveLibrary::maximumOrderFileSize) + "\"}";
          },
          plain },
        { "deep nesting is treated as absent",
          [] { return juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000); },
          plain },
        { "nesting at the limit is read",
          [] { return nestedOrderFile (CurveLibrary::maximumOrderFileNesting - 1); },
          { "c.orvcurve+", "a.orvcurve", "b.orvcurve" } },
        { "nesting one past the limit is treated as absent",
          [] { return nestedOrderFile (CurveLibrary::maximumOrderFileNesting); }, plain },
    };

    // All created within one second, so that creation times tie and names decide.
    waitForNextSecond();
    // Every case folder is filled before any library opens, all inside the second started above.
    for (size_t i = 0; i < cases.size(); ++i)
        for (const auto& name : plain)
            makeCurve (tmp.child ("case" + juce::String ((int) i)).getChildFile (name));

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.label);
        const auto folder = tmp.child ("case" + juce::String ((int) i));
        // a and c must share a creation time, or name order would not decide the unlisted curves.
        ASSERT_EQ (folder.getChildFile ("a.orvcurve").getCreationTime(),
                   folder.getChildFile ("c.orvcurve").getCreationTime());
        ASSERT_TRUE (folder.getChildFile (".orvorder.json").replaceWithText (c.orderFile()));

        // A separate settings file per case keeps one case's stored root from reaching another.
        CurveLibrary library ({ tmp.child ("settings" + juce::String ((int) i)), folder });
        juce::StringArray shown;
        for (const auto& name : childNames (library, folder))
            shown.add (name + (isShown (library, folder.getChildFile (name)) ? "+" : ""));
        EXPECT_EQ (shown, c.expected);
        EXPECT_EQ (storedNames (folder), c.expected) << "the order file is rewritten to match";
    }

    // A folder whose order file already matches is left alone, byte for byte.
    const auto folder = tmp.child ("unchanged");
    makeCurve (folder.getChildFile ("a.orvcurve"));
    // Compact JSON without CR LF line ends. It is kept because its content already matches, which
    // shows that the rewrite is decided by content and not by formatting.
    const juce::String compact (R"({"order":[{"name":"a.orvcurve","visible":true}]})");
    ASSERT_TRUE (folder.getChildFile (".orvorder.json").replaceWithText (compact));
    CurveLibrary library ({ tmp.child ("settings-unchanged"), folder });
    EXPECT_EQ (folder.getChildFile (".orvorder.json").loadFileAsString(), compact);
    // The visible flag from the kept file is still read.
    EXPECT_TRUE (isShown (library, folder.getChildFile ("a.orvcurve")));
}

TEST_F (CurveLibraryTest, CapturesAreStoredLastAndHiddenWithNumberedNames)
{
    const auto sub = makeFolder (root.getChildFile ("Sub"));
    makeFolder (root.getChildFile (".hidden"));
    makeCurve (root.getChildFile ("First.orvcurve"));
    const auto library = open();
    // Counts library-change notices; storing a capture must raise exactly one.
    int changes = 0;
    library->onLibraryChanged = [&] { ++changes; };

    const auto result = std::make_shared<const DeconvolutionResult> (testutils::smallResult());
    // A plain capture name is "Capture " plus the local date and time to the second, with hyphens
    // in place of colons.
    const std::regex plainName (R"(Capture \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.orvcurve)");

    // An empty target stores in the root. The capture goes last in both the tree and the order
    // file, and it is hidden.
    const auto stored = library->storeCapture (result, {});
    EXPECT_TRUE (std::regex_match (stored.getFileName().toStdString(), plainName)) << stored.getFileName();
    EXPECT_EQ (stored.getParentDirectory(), root);
    EXPECT_EQ (childNames (*library, root).strings.getLast(), stored.getFileName());
    EXPECT_FALSE (isShown (*library, stored));
    EXPECT_EQ (storedNames (root).strings.getLast(), stored.getFileName());
    EXPECT_EQ (changes, 1);

    // Taking the names of the next few seconds forces the numbered form.
    const auto now = juce::Time::getCurrentTime();
    // Covers this second and the next two, so the capture below, taken within them, finds its
    // plain name already in use.
    for (int s = 0; s < 3; ++s)
    {
        // The first capture may hold one of these names already; it is not rewritten.
        const auto taken = root.getChildFile (
            "Capture " + (now + juce::RelativeTime::seconds (s)).formatted ("%Y-%m-%d %H-%M-%S") + ".orvcurve");
        if (! taken.exists())
            makeCurve (taken);
    }
    // The clash gets "(2)" directly after the time stamp, with no space; the unnumbered name
    // remains the taken file.
    const auto numbered = library->storeCapture (result, root);
    const auto name = numbered.getFileName().toStdString();
    EXPECT_TRUE (std::regex_match (name, std::regex (R"(Capture \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\(2\)\.orvcurve)")))
        << name;
    EXPECT_TRUE (root.getChildFile (numbered.getFileName().replace ("(2)", "")).exists());

    const std::pair<const char*, juce::File> targets[] = {
        { "a folder of the library", sub },
        { "a curve of the library", root.getChildFile ("First.orvcurve") },
        { "a folder outside the library", tmp.get() },
        { "a hidden folder, not in the tree", root.getChildFile (".hidden") },
    };
    // A library folder receives the capture itself. A curve, a folder outside the library and a
    // hidden folder not in the tree all fall back to the root.
    const juce::File expectedFolders[] = { sub, root, root, root };
    for (size_t i = 0; i < std::size (targets); ++i)
    {
        SCOPED_TRACE (targets[i].first);
        EXPECT_EQ (library->storeCapture (result, targets[i].second).getParentDirectory(), expectedFolders[i]);
    }

    // A null result stores nothing and returns an empty file.
    EXPECT_EQ (library->storeCapture (nullptr, root), juce::File());

    // The stored result itself is what the plots get: it is never loaded back.
    library->setVisible (stored, true);
    // curves[0].result equals the shared_ptr passed to storeCapture, so showing the capture does
    // not read the file.
    const auto curves = library->getVisibleCurves();
    ASSERT_EQ (curves.size(), 1u);
    EXPECT_EQ (curves[0].result, result);
    EXPECT_EQ (curves[0].name, stored.getFileNameWithoutExtension());
}

TEST_F (CurveLibraryTest, NewFoldersAreNumberedAndAppended)
{
    makeCurve (root.getChildFile ("a.orvcurve"));
    const auto library = open();

    // A curve as the target means its folder, here the root. Names go "New Folder", then "New
    // Folder(2)", and new folders are appended after the existing items.
    const auto first = library->createFolder (root);
    const auto second = library->createFolder (root.getChildFile ("a.orvcurve"));
    EXPECT_EQ (first, root.getChildFile ("New Folder"));
    EXPECT_EQ (second, root.getChildFile ("New Folder(2)"));
    EXPECT_EQ (childNames (*library, root), juce::StringArray ({ "a.orvcurve", "New Folder", "New Folder(2)" }));

    // A folder as the target creates the new folder inside it, and the new folder enters the tree
    // at once.
    const auto inner = library->createFolder (first);
    EXPECT_EQ (inner, first.getChildFile ("New Folder"));
    EXPECT_NE (library->findNode (inner), nullptr);
}

TEST_F (CurveLibraryTest, RenameStaysInItsFolderAndKeepsState)
{
    struct Case
    {
        const char* label;
        const char* item;
        const char* newName;
        const char* expected; // file name after the rename, "" when refused
    };

    // The colon is removed, surrounding spaces are trimmed and a curve keeps its .orvcurve
    // extension. Refused names include a clash, a name left empty after trimming, a path out of
    // the folder, ".." and a leading dot.
    const Case cases[] = {
        { "illegal characters and surrounding spaces", "Run A.orvcurve", "  Run: B  ", "Run B.orvcurve" },
        { "the current name returns the item", "Run A.orvcurve", "Run A", "Run A.orvcurve" },
        { "a taken name", "Run A.orvcurve", "Taken", "" },
        { "spaces only", "Run A.orvcurve", "   ", "" },
        { "a path separator is removed", "Run A.orvcurve", "sub/dir", "subdir.orvcurve" },
        { "a climb out of the folder", "Run A.orvcurve", "../Escape", "" },
        { "the parent folder's name", "Box", "..", "" },
        { "a name that would hide the curve", "Run A.orvcurve", ".secret", "" },
        { "a folder", "Box", "Crate", "Crate" },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.label);
        const auto folder = tmp.child ("case" + juce::String ((int) i)).getChildFile ("Library");
        // The same three-item library is rebuilt for each case, so each rename starts from an
        // untouched state.
        makeCurve (folder.getChildFile ("Run A.orvcurve"));
        makeCurve (folder.getChildFile ("Taken.orvcurve"));
        makeCurve (folder.getChildFile ("Box/Inside.orvcurve"));

        CurveLibrary library ({ tmp.child ("settings" + juce::String ((int) i)), folder });
        // Showing Run A and Box (and so Inside) gives both kinds of item a visible state and a
        // style index to carry across the rename.
        library.setVisible (folder.getChildFile ("Run A.orvcurve"), true);
        library.setVisible (folder.getChildFile ("Box"), true);
        const auto before = library.getVisibleCurves();
        const auto namesBefore = childNames (library, folder);

        const auto item = folder.getChildFile (c.item);
        const auto renamed = library.renameItem (item, c.newName);

        if (juce::String (c.expected).isEmpty())
        {
            EXPECT_EQ (renamed, juce::File());
            EXPECT_TRUE (item.exists());
            EXPECT_EQ (childNames (library, folder), namesBefore);
            // The case folder holds only Library, so a rename that escaped the folder would show
            // up as a second entry here.
            EXPECT_EQ (folder.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
                << "nothing appeared beside the library";
            continue;
        }

        EXPECT_EQ (renamed, folder.getChildFile (c.expected));
        EXPECT_TRUE (renamed.exists());
        // The old name's position in the list taken before the rename is where the new name must
        // appear.
        const auto position = namesBefore.indexOf (item.getFileName());
        EXPECT_EQ (childNames (library, folder)[position], renamed.getFileName()) << "keeps its place";

        // Visibility, style and the loaded result follow the new name.
        const auto after = library.getVisibleCurves();
        ASSERT_EQ (after.size(), before.size());
        // Shown curves keep their order, their loaded result and their style index, so nothing is
        // reloaded and no style changes.
        for (size_t k = 0; k < after.size(); ++k)
        {
            EXPECT_EQ (after[k].result, before[k].result) << "not loaded again";
            EXPECT_EQ (after[k].styleIndex, before[k].styleIndex);
        }
        // A renamed curve is stored with "+" because Run A was shown; folders never carry the
        // mark.
        EXPECT_TRUE (storedNames (folder).contains (renamed.getFileName() + (renamed.isDirectory() ? "" : "+")));
    }

    // Neither the root itself nor a file outside the root can be renamed.
    CurveLibrary library ({ tmp.child ("settings-root"), tmp.child ("case0/Library") });
    EXPECT_EQ (library.renameItem (tmp.child ("case0/Library"), "Other"), juce::File());
    EXPECT_EQ (library.renameItem (tmp.child ("outside.orvcurve"), "Other"), juce::File());
}

TEST_F (CurveLibraryTest, ReorderWithinAFolderFollowsTheInsertIndex)
{
    struct Case
    {
        const char* item;
        int insertIndex;
        juce::StringArray expected;
    };

    // The insert index counts positions before the item is removed. Moving a to 3 inserts it
    // before d, giving b c a d; -1 and any index past the end append; c to 2 leaves the order
    // unchanged; b to 4 puts it last.
    const Case cases[] = {
        { "a", 3, { "b", "c", "a", "d" } }, { "a", -1, { "b", "c", "d", "a" } }, { "a", 99, { "b", "c", "d", "a" } },
        { "d", 0, { "d", "a", "b", "c" } }, { "c", 2, { "a", "b", "c", "d" } },  { "b", 4, { "a", "c", "d", "b" } },
    };

    // The four curves in each case share one creation second, so the starting order is a, b, c, d
    // by name.
    waitForNextSecond();
    for (size_t i = 0; i < std::size (cases); ++i)
        for (auto name : { "a", "b", "c", "d" })
            makeCurve (tmp.child ("case" + juce::String ((int) i)).getChildFile (juce::String (name) + ".orvcurve"));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (juce::String (c.item) + " to " + juce::String (c.insertIndex));
        const auto folder = tmp.child ("case" + juce::String ((int) i));
        ASSERT_EQ (folder.getChildFile ("a.orvcurve").getCreationTime(),
                   folder.getChildFile ("d.orvcurve").getCreationTime());

        CurveLibrary library ({ tmp.child ("settings" + juce::String ((int) i)), folder });
        const auto item = folder.getChildFile (juce::String (c.item) + ".orvcurve");
        // A move within its own folder returns the same file, and both the tree and the order file
        // follow the new order.
        EXPECT_EQ (library.moveItem (item, folder, c.insertIndex), item);

        juce::StringArray expected;
        for (const auto& name : c.expected)
            expected.add (name + ".orvcurve");
        EXPECT_EQ (childNames (library, folder), expected);
        EXPECT_EQ (storedNames (folder), expected);
    }
}

TEST_F (CurveLibraryTest, MovesBetweenFolders)
{
    const auto box = makeFolder (root.getChildFile ("Box"));
    const auto inner = makeFolder (root.getChildFile ("Box/Inner"));
    makeCurve (root.getChildFile ("Box/Run.orvcurve"));
    const auto run = makeCurve (root.getChildFile ("Run.orvcurve"));
    const auto other = makeCurve (root.getChildFile ("Other.orvcurve"));
    const auto third = makeCurve (root.getChildFile ("Third.orvcurve"));
    const auto library = open();

    // Run and Third are shown so that their loaded results and style indices can be compared after
    // the moves.
    library->setVisible (run, true);
    library->setVisible (third, true);
    const auto runResult = resultNamed (library->getVisibleCurves(), "Run");
    const auto runStyle = library->getStyleIndex (run);
    const auto thirdStyle = library->getStyleIndex (third);
    ASSERT_NE (runResult, nullptr);

    // A clash is numbered; visibility, style and the loaded result come along.
    const auto moved = library->moveItem (run, box, -1);
    EXPECT_EQ (moved, box.getChildFile ("Run(2).orvcurve"));
    EXPECT_FALSE (run.exists());
    EXPECT_EQ (childNames (*library, box), juce::StringArray ({ "Inner", "Run.orvcurve", "Run(2).orvcurve" }));
    EXPECT_EQ (storedNames (box), juce::StringArray ({ "Inner", "Run.orvcurve", "Run(2).orvcurve+" }));
    // The root's order file drops the moved name, so no stale entry remains.
    EXPECT_FALSE (storedNames (root).joinIntoString ("|").contains ("Run"));
    EXPECT_EQ (resultNamed (library->getVisibleCurves(), "Run(2)"), runResult) << "not loaded again";
    EXPECT_EQ (library->getStyleIndex (moved), runStyle);

    // Refused moves change nothing.
    EXPECT_EQ (library->moveItem (box, inner, 0), juce::File()) << "into its own sub-folder";
    EXPECT_EQ (library->moveItem (box, box, 0), juce::File()) << "into itself";
    EXPECT_EQ (library->moveItem (root, box, 0), juce::File()) << "the root";
    EXPECT_EQ (library->moveItem (other, third, 0), juce::File()) << "onto a curve";
    EXPECT_EQ (library->moveItem (tmp.child ("elsewhere.orvcurve"), box, 0), juce::File()) << "from outside";
    EXPECT_TRUE (box.isDirectory());

    // A whole selection lands in order at the insert index.
    const auto movedItems = library->moveItems ({ other, third }, box, 1);
    EXPECT_EQ (movedItems.size(), 2);
    EXPECT_EQ (childNames (*library, box),
               juce::StringArray ({ "Inner", "Other.orvcurve", "Third.orvcurve", "Run.orvcurve", "Run(2).orvcurve" }));
    EXPECT_EQ (library->getStyleIndex (box.getChildFile ("Third.orvcurve")), thirdStyle);

    // A folder moves with its content; its curves keep their state.
    const auto shelf = makeFolder (root.getChildFile ("Shelf"));
    // Shelf was made on disk after the scan, so the refresh puts it in the tree before the move.
    library->refresh();
    // Moving the folder carries Run(2)'s visible flag, style index and loaded result along, even
    // though its path changed.
    const auto movedBox = library->moveItem (box, shelf, 0);
    EXPECT_EQ (movedBox, shelf.getChildFile ("Box"));
    EXPECT_TRUE (isShown (*library, movedBox.getChildFile ("Run(2).orvcurve")));
    EXPECT_EQ (library->getStyleIndex (movedBox.getChildFile ("Run(2).orvcurve")), runStyle);
    EXPECT_EQ (resultNamed (library->getVisibleCurves(), "Run(2)"), runResult);
}

TEST_F (CurveLibraryTest, DeletingSendsToTheDesktopTrashOrChangesNothing)
{
    testutils::temporaryDataHome();
    const auto box = makeFolder (root.getChildFile ("Box"));
    const auto one = makeCurve (box.getChildFile ("One.orvcurve"));
    makeCurve (box.getChildFile ("Two.orvcurve"));
    const auto keep = makeCurve (root.getChildFile ("Keep.orvcurve"));
    const auto runA = makeCurve (root.getChildFile ("Run A+1%.orvcurve"));
    const auto library = open();

    {
        // Where no trash can be made, nothing is deleted for good.
        const testutils::BlockedTrash blocked;
        // While BlockedTrash is alive, deleteItem returns false for both a curve and a folder, and
        // the files and the order file stay as they were.
        EXPECT_FALSE (library->deleteItem (keep));
        EXPECT_FALSE (library->deleteItem (box));
        EXPECT_TRUE (keep.existsAsFile());
        EXPECT_TRUE (box.getChildFile ("Two.orvcurve").existsAsFile());
        EXPECT_EQ (storedNames (root), juce::StringArray ({ "Box", "Keep.orvcurve", "Run A+1%.orvcurve" }));
    }

    // The root and files outside the library cannot be deleted.
    EXPECT_FALSE (library->deleteItem (root));
    EXPECT_FALSE (library->deleteItem (tmp.child ("outside.orvcurve")));

    // The bytes are read before deletion so they can be compared with what a restore brings back.
    juce::MemoryBlock oneBytes, runBytes;
    ASSERT_TRUE (one.loadFileAsData (oneBytes));
    ASSERT_TRUE (runA.loadFileAsData (runBytes));

    // A trashed folder leaves both the tree and the root's order file.
    EXPECT_TRUE (library->deleteItem (box));
    EXPECT_FALSE (box.exists());
    // findTrashed gives the moved item as file and its restore record as info.
    const auto trashedBox = testutils::findTrashed (box);
    ASSERT_TRUE (trashedBox.info.existsAsFile()) << "the restore record names the original path";
    EXPECT_TRUE (trashedBox.file.getChildFile ("One.orvcurve").existsAsFile()) << "the folder goes with its content";
    EXPECT_TRUE (trashedBox.file.getChildFile ("Two.orvcurve").existsAsFile());
    EXPECT_EQ (storedNames (root), juce::StringArray ({ "Keep.orvcurve", "Run A+1%.orvcurve" }));
    EXPECT_EQ (childNames (*library, root), juce::StringArray ({ "Keep.orvcurve", "Run A+1%.orvcurve" }));

    EXPECT_TRUE (library->deleteItem (runA));
    const auto trashedRun = testutils::findTrashed (runA);
    ASSERT_TRUE (trashedRun.file.existsAsFile()) << "names with spaces and escapes are recorded exactly";

    // Restoring is moving back to the recorded path; the bytes come back unchanged.
    for (const auto& [trashed, original, bytes] :
         { std::tuple { trashedRun, runA, runBytes }, std::tuple { trashedBox, box, oneBytes } })
    {
        SCOPED_TRACE (original.getFullPathName());
        // Restoring by hand: the item goes back to its path and its record is removed. For the
        // folder, its One.orvcurve is the file whose bytes are compared.
        ASSERT_TRUE (trashed.file.moveFileTo (original));
        EXPECT_TRUE (trashed.info.deleteFile());
        juce::MemoryBlock restored;
        const auto curve = original.isDirectory() ? original.getChildFile ("One.orvcurve") : original;
        ASSERT_TRUE (curve.loadFileAsData (restored));
        EXPECT_EQ (restored, bytes);
    }

    // The library learns of the restored items only through this rescan.
    library->refresh();
    auto names = childNames (*library, root);
    // Sorted, because the place that restored items take in the tree is not what this test checks.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Box", "Keep.orvcurve", "Run A+1%.orvcurve" })) << "restored items are back";
}

TEST_F (CurveLibraryTest, VisibilityStatesAndStableStyleIndices)
{
    const auto a = makeCurve (root.getChildFile ("A.orvcurve"));
    const auto b = makeCurve (root.getChildFile ("B.orvcurve"));
    const auto c = makeCurve (root.getChildFile ("C.orvcurve"));
    const auto set = makeFolder (root.getChildFile ("Set"));
    const auto x = makeCurve (set.getChildFile ("X.orvcurve"));
    makeCurve (set.getChildFile ("Deep/Z.orvcurve"));
    const auto broken = makeFolder (root.getChildFile ("Broken"));
    makeUnreadable (broken.getChildFile ("Bad.orvcurve"));

    const auto library = open();
    int notified = 0;
    library->onVisibleCurvesChanged = [&] { ++notified; };

    // Style indices come from the lowest free one: A gets 0 and B gets 1, hiding A frees 0, which
    // C then takes while B keeps 1. Four visibility changes give four notices.
    library->setVisible (a, true);
    library->setVisible (b, true);
    EXPECT_EQ (library->getStyleIndex (a), 0);
    EXPECT_EQ (library->getStyleIndex (b), 1);
    library->setVisible (a, false);
    library->setVisible (c, true);
    EXPECT_EQ (library->getStyleIndex (c), 0) << "the freed index goes to the next curve";
    EXPECT_EQ (library->getStyleIndex (b), 1) << "a shown curve keeps its index";
    EXPECT_EQ (library->getStyleIndex (a), -1);
    EXPECT_EQ (notified, 4);
    // Showing a curve that is already shown is not a change.
    library->setVisible (c, true);
    EXPECT_EQ (notified, 4) << "no change, no notice";
    const auto stored = storedNames (root);
    EXPECT_TRUE (stored.contains ("A.orvcurve") && stored.contains ("B.orvcurve+") && stored.contains ("C.orvcurve+"))
        << stored.joinIntoString (" ");

    EXPECT_EQ (library->getVisibilityState (set), VisibilityState::None);
    // Showing a folder shows every curve below it, Deep/Z included. Hiding X then leaves Set
    // partly shown, while Deep/Z, a single curve, reports All on its own.
    library->setVisible (set, true);
    EXPECT_EQ (library->getVisibilityState (set), VisibilityState::All) << "every curve at any depth";
    EXPECT_TRUE (isShown (*library, set.getChildFile ("Deep/Z.orvcurve")));
    library->setVisible (x, false);
    EXPECT_EQ (library->getVisibilityState (set), VisibilityState::Some);
    EXPECT_EQ (library->getVisibilityState (x), VisibilityState::None);
    EXPECT_EQ (library->getVisibilityState (set.getChildFile ("Deep/Z.orvcurve")), VisibilityState::All);
    // Counts cover every depth and unread files: Set has X and Z, and the root has A, B, C, X, Z
    // and Bad, since Bad has not been read yet.
    EXPECT_EQ (library->countCurves (set), 2);
    EXPECT_EQ (library->countCurves (root), 6);

    // Tree order, depth first: B, C, then Set's Deep/Z.
    const auto curves = library->getVisibleCurves();
    ASSERT_EQ (curves.size(), 3u);
    EXPECT_EQ (curves[0].name, "B");
    EXPECT_EQ (curves[1].name, "C");
    EXPECT_EQ (curves[2].name, "Z");
    // Each listed curve carries the same style index that the library reports for its file.
    EXPECT_EQ (curves[2].styleIndex, library->getStyleIndex (set.getChildFile ("Deep/Z.orvcurve")));

    // A folder of unreadable curves has nothing to show once the load has failed.
    library->setVisible (broken, true);
    EXPECT_EQ (library->getVisibleCurves().size(), 3u);
    EXPECT_EQ (library->getVisibilityState (broken), VisibilityState::NoCurves);
    EXPECT_EQ (library->countCurves (broken), 0);
    // A path outside the library reports NoCurves and a count of zero.
    EXPECT_EQ (library->getVisibilityState (tmp.child ("elsewhere")), VisibilityState::NoCurves);
    EXPECT_EQ (library->countCurves (tmp.child ("elsewhere")), 0);
}

TEST_F (CurveLibraryTest, UnreadableCurvesAreRememberedUntilTheyChange)
{
    const auto bad = makeUnreadable (root.getChildFile ("Bad.orvcurve"));
    const auto good = makeCurve (root.getChildFile ("Good.orvcurve"));
    const auto library = open();

    // Showing both makes the library load them. Bad fails, so only Good is listed, and Bad is
    // marked unreadable and hidden yet stays in the tree and in the order file.
    library->setVisible (bad, true);
    library->setVisible (good, true);
    const auto curves = library->getVisibleCurves();
    ASSERT_EQ (curves.size(), 1u);
    EXPECT_EQ (curves[0].name, "Good");
    EXPECT_TRUE (library->isUnreadable (bad));
    EXPECT_FALSE (isShown (*library, bad));
    EXPECT_NE (library->findNode (bad), nullptr) << "it stays in the tree";
    EXPECT_EQ (storedNames (root), juce::StringArray ({ "Bad.orvcurve", "Good.orvcurve+" }));

    // A second attempt is refused while the file is unchanged.
    library->setVisible (bad, true);
    EXPECT_FALSE (isShown (*library, bad)) << "cannot be shown while unreadable";

    // Mended on disk: tried again because its modification time changed.
    ASSERT_TRUE (testutils::writeCurve (bad));
    ASSERT_TRUE (bad.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    EXPECT_FALSE (library->isUnreadable (bad));
    library->setVisible (bad, true);
    EXPECT_EQ (library->getVisibleCurves().size(), 2u);

    // A curve replaced on disk is loaded again.
    const auto first = library->getVisibleCurves()[1].result;
    auto changed = testutils::smallResult();
    // Once saved with a later time stamp, the changed curve replaces the cached result: a new
    // pointer whose data holds 0.75.
    changed.hFull[0] = 0.75f;
    ASSERT_TRUE (changed.saveToFile (good));
    ASSERT_TRUE (good.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10)));
    const auto second = library->getVisibleCurves()[1].result;
    EXPECT_NE (second, first);
    EXPECT_EQ (second->hFull[0], 0.75f);
}

TEST_F (CurveLibraryTest, PollingRescansOnlyWhenTheFoldersChanged)
{
    const auto a = makeCurve (root.getChildFile ("A.orvcurve"));
    const auto library = open();
    int rescans = 0;
    library->onLibraryChanged = [&] { ++rescans; };

    // A tick with no change on disk starts no rescan.
    library->timerCallback();
    EXPECT_EQ (rescans, 0);

    // Polling ignores a non-curve file and a dot-named folder.
    root.getChildFile ("notes.txt").replaceWithText ("not a curve");
    makeFolder (root.getChildFile (".hidden"));
    library->timerCallback();
    EXPECT_EQ (rescans, 0) << "other files and hidden folders do not count";

    const auto added = makeCurve (root.getChildFile ("Sub/Added.orvcurve"));
    // During a drag the tick holds back, and the pending change is picked up by the first tick
    // after the drag ends.
    library->setDragInProgress (true);
    library->timerCallback();
    EXPECT_EQ (rescans, 0) << "no rescan under a drag";
    library->setDragInProgress (false);
    library->timerCallback();
    EXPECT_EQ (rescans, 1);
    EXPECT_NE (library->findNode (added), nullptr);

    // A later modification time on a known curve also counts as a change.
    ASSERT_TRUE (a.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    library->timerCallback();
    EXPECT_EQ (rescans, 2);

    // The signature lists folders as D|path and curves as F|path|... relative to the root, one per
    // line; other files do not appear.
    const auto signature = library->computeFolderSignature();
    EXPECT_TRUE (signature.contains ("D|Sub\n")) << signature;
    EXPECT_TRUE (signature.contains ("F|Sub/Added.orvcurve|")) << signature;
    EXPECT_FALSE (signature.contains ("notes")) << signature;

    // Deleting the whole root is a change: the tick recreates the root, and the tree becomes
    // empty.
    ASSERT_TRUE (root.deleteRecursively());
    library->timerCallback();
    EXPECT_EQ (rescans, 3);
    EXPECT_TRUE (root.isDirectory()) << "a removed root comes back, empty";
    EXPECT_TRUE (library->getRootNode()->children.empty());
}

// The scan that builds the tree also takes the signature a tick compares with, and watches
// exactly the folders it read.
TEST_F (CurveLibraryTest, TheScanWatchesWhatItReadAndNothingElse)
{
    const auto deep = makeCurve (root.getChildFile ("Box/Inner/Deep.orvcurve"));
    makeCurve (root.getChildFile ("Top.orvcurve"));
    const auto outside = makeFolder (tmp.child ("Outside"));
    const auto far = makeCurve (outside.getChildFile ("Far.orvcurve"));
    // Linked points at a folder outside the root, so Far belongs to the library only through the
    // link.
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("Linked"), true));
    const auto library = open();
    int rescans = 0;
    library->onLibraryChanged = [&] { ++rescans; };
    // getFolderWalkCount counts how often folders were read, which tells ticks that walked apart
    // from idle ones.
    const auto walks = library->getFolderWalkCount();

    // Reported, read, and found the same as the scan saw it.
    for (const auto& file : { deep, far })
    {
        SCOPED_TRACE (file.getFullPathName());
        // Toggling the read-only flag changes the file's metadata but neither its modification
        // time nor its size. The tick must read the folders once and still find the signature the
        // scan took, so there is no rescan. Far checks the same through the link.
        ASSERT_TRUE (file.setReadOnly (true));
        ASSERT_TRUE (file.setReadOnly (false));
        const auto before = library->getFolderWalkCount();
        library->timerCallback();
        EXPECT_EQ (library->getFolderWalkCount(), before + 1) << "the kernel's report was not seen";
        EXPECT_EQ (rescans, 0) << "the scan's signature differs from a tick's";
    }

    // A folder moved out of the library is no longer watched; one moved in is.
    const auto box = root.getChildFile ("Box");
    const auto movedOut = tmp.child ("MovedOut");
    // Moving Box out of the root is a change and causes a rescan.
    ASSERT_TRUE (box.moveFileTo (movedOut));
    library->timerCallback();
    EXPECT_EQ (rescans, 1);
    const auto settled = library->getFolderWalkCount();
    // A curve made inside the moved-out folder causes no folder read, so that folder is no longer
    // watched.
    makeCurve (movedOut.getChildFile ("Inner/Later.orvcurve"));
    library->timerCallback();
    EXPECT_EQ (library->getFolderWalkCount(), settled) << "a folder outside the library is still watched";
    // Once moved back in, the folder is rescanned and watched again, so a later curve in Inner is
    // found at the next tick.
    ASSERT_TRUE (movedOut.moveFileTo (box));
    library->timerCallback();
    EXPECT_EQ (rescans, 2);
    makeCurve (box.getChildFile ("Inner/Latest.orvcurve"));
    library->timerCallback();
    EXPECT_EQ (rescans, 3);
    EXPECT_NE (library->findNode (box.getChildFile ("Inner/Latest.orvcurve")), nullptr);
    EXPECT_GT (library->getFolderWalkCount(), walks);
}

TEST_F (CurveLibraryTest, LinksBackUpTheTreeDoNotLoop)
{
    const auto sub = makeFolder (root.getChildFile ("Sub"));
    makeCurve (sub.getChildFile ("In.orvcurve"));
    const auto outside = makeFolder (tmp.child ("Outside"));
    makeCurve (outside.getChildFile ("Far.orvcurve"));
    // up points back at the root, and here, a relative link, points at Sub itself; walking either
    // would loop.
    ASSERT_TRUE (root.createSymbolicLink (sub.getChildFile ("up"), true));
    ASSERT_EQ (symlink (".", sub.getChildFile ("here").getFullPathName().toRawUTF8()), 0); // relative: Sub itself
    ASSERT_TRUE (outside.createSymbolicLink (root.getChildFile ("Linked"), true));

    const auto library = open();
    // A link to a folder already on the path is listed as a folder node with no children.
    const auto* up = library->findNode (sub.getChildFile ("up"));
    ASSERT_NE (up, nullptr);
    EXPECT_TRUE (up->isFolder);
    EXPECT_TRUE (up->children.empty()) << "shown, not walked again";
    EXPECT_TRUE (library->findNode (sub.getChildFile ("here"))->children.empty());
    EXPECT_NE (library->findNode (root.getChildFile ("Linked/Far.orvcurve")), nullptr) << "other links are followed";

    // The looping link still appears in the signature as a folder, and the outside curve appears
    // under its path beneath the root.
    const auto signature = library->computeFolderSignature();
    EXPECT_TRUE (signature.contains ("D|Sub/up")) << signature;
    EXPECT_TRUE (signature.contains ("F|Linked/Far.orvcurve|")) << signature;
    // A tick over this tree of links must also return.
    library->timerCallback();
}

TEST_F (CurveLibraryTest, RenamingAFolderKeepsItsCurvesLoaded)
{
    const auto box = makeFolder (root.getChildFile ("Box"));
    makeCurve (box.getChildFile ("In.orvcurve"));
    const auto library = open();
    library->setVisible (box, true);
    const auto before = library->getVisibleCurves();
    ASSERT_EQ (before.size(), 1u);

    const auto crate = library->renameItem (box, "Crate");
    ASSERT_EQ (crate, root.getChildFile ("Crate"));
    // isInsideLibrary accepts a path under the renamed folder and rejects the temp folder, which
    // lies outside the root.
    EXPECT_TRUE (library->isInsideLibrary (crate.getChildFile ("In.orvcurve")));
    EXPECT_FALSE (library->isInsideLibrary (tmp.get()));
    const auto after = library->getVisibleCurves();
    ASSERT_EQ (after.size(), 1u);
    // The curve inside keeps its cached result and its style index, even though its path changed.
    EXPECT_EQ (after[0].result, before[0].result);
    EXPECT_EQ (after[0].styleIndex, before[0].styleIndex);
}

// Writers finish within a second: the library tells versions apart by the file's full
// modification time and its size, not by whole seconds.
TEST_F (CurveLibraryTest, ACurveChangedWithinTheSameSecondIsReadAgain)
{
    const auto curve = makeCurve (root.getChildFile ("Run.orvcurve"));
    // The modification time is set to 0.1 s into the current second. The rewrite below moves it to
    // 0.6 s in the same second with the same size, so only the sub-second part differs.
    const auto second = juce::Time::getCurrentTime().toMilliseconds() / 1000;
    ASSERT_TRUE (setModificationTime (curve, (time_t) second, 100000000));

    const auto library = open();
    int visibleChanges = 0;
    library->onVisibleCurvesChanged = [&] { ++visibleChanges; };
    library->setVisible (curve, true);
    ASSERT_EQ (library->getVisibleCurves().size(), 1u);
    // Reset so that only notices caused by the rewrite are counted.
    visibleChanges = 0;

    // Rewritten 0.5 s later in the same second, same size.
    auto changed = testutils::smallResult();
    changed.hFull[0] = 0.75f;
    ASSERT_TRUE (changed.saveToFile (curve));
    ASSERT_TRUE (setModificationTime (curve, (time_t) second, 600000000));
    // A single tick notices the rewrite and reports it once, and the reloaded data shows 0.75.
    library->timerCallback();
    EXPECT_EQ (visibleChanges, 1) << "polling notices the rewrite";
    auto curves = library->getVisibleCurves();
    ASSERT_EQ (curves.size(), 1u);
    EXPECT_EQ (curves[0].result->hFull[0], 0.75f);

    // First seen half-written, then completed with the very same time stamp.
    const auto late = root.getChildFile ("Late.orvcurve");
    juce::MemoryBlock whole;
    ASSERT_TRUE (curve.loadFileAsData (whole));
    // Late gets the first half of Run's bytes, so it fails to load and is marked unreadable.
    ASSERT_TRUE (late.replaceWithData (whole.getData(), whole.getSize() / 2));
    ASSERT_TRUE (setModificationTime (late, (time_t) second, 700000000));
    library->refresh();
    library->setVisible (late, true);
    EXPECT_EQ (library->getVisibleCurves().size(), 1u);
    EXPECT_TRUE (library->isUnreadable (late));

    // Completed with the same time stamp: only the size now differs, and that is enough for the
    // file to be tried again.
    ASSERT_TRUE (late.replaceWithData (whole.getData(), whole.getSize()));
    ASSERT_TRUE (setModificationTime (late, (time_t) second, 700000000));
    EXPECT_FALSE (library->isUnreadable (late)) << "the complete file is tried again";
    library->setVisible (late, true);
    curves = library->getVisibleCurves();
    ASSERT_EQ (curves.size(), 2u);
    EXPECT_EQ (curves[1].name, "Late");
}

// A folder whose order cannot be stored (here ".orvorder.json" is a folder with content, which
// no write can replace, even for root): a change that lives only in the order file fails.
TEST_F (CurveLibraryTest, OrderChangesThatCannotBeStoredReportFailure)
{
    const auto shelf = makeFolder (root.getChildFile ("Shelf"));
    const auto a = makeCurve (shelf.getChildFile ("A.orvcurve"));
    const auto b = makeCurve (shelf.getChildFile ("B.orvcurve"));
    const auto box = makeFolder (root.getChildFile ("Box"));
    const auto c = makeCurve (box.getChildFile ("C.orvcurve"));
    // A folder with a file in it takes the order file's name, so writeOrder for Shelf fails while
    // Box's order file can still be written.
    const auto blocker = shelf.getChildFile (CurveLibrary::orderFileName);
    makeFolder (blocker);
    ASSERT_TRUE (blocker.getChildFile ("keep").replaceWithText ("x"));

    const auto library = open();
    EXPECT_FALSE (CurveLibrary::writeOrder (shelf, { { "A.orvcurve", true } }));
    EXPECT_TRUE (CurveLibrary::writeOrder (box, { { "C.orvcurve", false } }));

    // setVisible returns false when the order cannot be stored: for a curve in Shelf, for Shelf
    // itself, and for the root because Shelf lies below it. Box's changes succeed, and a file
    // outside the library gives false.
    EXPECT_FALSE (library->setVisible (a, true));
    EXPECT_FALSE (library->setVisible (shelf, true));
    EXPECT_FALSE (library->setVisible (root, true)) << "one folder below failed";
    EXPECT_TRUE (library->setVisible (c, true));
    EXPECT_TRUE (library->setVisible (box, false));
    EXPECT_FALSE (library->setVisible (tmp.child ("elsewhere.orvcurve"), true));

    const auto before = childNames (*library, shelf);
    // Moving b to index 0 within Shelf changes only the order file, which fails, so the move
    // returns an empty file and the tree keeps its order; moveItems returns an empty list.
    EXPECT_EQ (library->moveItem (b, shelf, 0), juce::File()) << "the reorder was not stored";
    EXPECT_EQ (childNames (*library, shelf), before);
    EXPECT_TRUE (library->moveItems ({ b }, shelf, 0).isEmpty());

    // C is already first in Box. The reorder is stored, so the move returns C.
    EXPECT_EQ (library->moveItem (c, box, 0), c) << "a stored reorder still succeeds";
}

// The window lists the curves without reading them; what the plots' worker read comes back.
TEST_F (CurveLibraryTest, DeferredReadingListsCurvesAndTakesBackWhatWasRead)
{
    const auto bad = makeUnreadable (root.getChildFile ("Bad.orvcurve"));
    const auto good = makeCurve (root.getChildFile ("Good.orvcurve"));
    const auto library = open();
    library->setVisible (bad, true);
    library->setVisible (good, true);
    int visibleChanges = 0;
    library->onVisibleCurvesChanged = [&] { ++visibleChanges; };

    // Deferred listing returns the shown curves with null results and the size of the file version
    // they were listed in. Bad is listed too, since nothing has tried to read it yet.
    auto listed = library->getVisibleCurves (CurveLibrary::Reading::deferred);
    ASSERT_EQ (listed.size(), 2u);
    for (const auto& curve : listed)
    {
        EXPECT_EQ (curve.result, nullptr) << "not read on the caller's thread";
        EXPECT_TRUE (curve.needsReading());
        EXPECT_EQ (curve.version.size, curve.file.getSize());
    }
    EXPECT_EQ (listed[0].file, bad);
    EXPECT_EQ (listed[1].file, good);
    EXPECT_FALSE (library->isUnreadable (bad)) << "nothing is known before it was read";

    // Read elsewhere: the good one is cached in the version it was listed in.
    auto goodRead = listed[1];
    goodRead.result = DeconvolutionResult::loadFromFile (good);
    ASSERT_NE (goodRead.result, nullptr);
    library->storeReadCurve (goodRead);
    EXPECT_EQ (visibleChanges, 0);

    // The bad one is reported as a failed read in getVisibleCurves is: hidden and remembered.
    auto badRead = listed[0];
    badRead.result = DeconvolutionResult::loadFromFile (bad);
    ASSERT_EQ (badRead.result, nullptr);
    // This failed read is the only store that changes the visible list, so exactly one notice
    // follows.
    library->storeReadCurve (badRead);
    EXPECT_TRUE (library->isUnreadable (bad));
    EXPECT_FALSE (isShown (*library, bad));
    EXPECT_EQ (storedNames (root), juce::StringArray ({ "Bad.orvcurve", "Good.orvcurve+" }));
    EXPECT_EQ (visibleChanges, 1) << "the plots hear that the list changed";

    // The cached Good comes back with its result set and no reading needed, in both deferred and
    // normal listing.
    listed = library->getVisibleCurves (CurveLibrary::Reading::deferred);
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].result, goodRead.result) << "not read again";
    EXPECT_FALSE (listed[0].needsReading());
    EXPECT_EQ (library->getVisibleCurves()[0].result, goodRead.result);
}

// A failed read of a version that has been replaced since says nothing about the file.
TEST_F (CurveLibraryTest, AFailedReadOfAnOlderVersionLeavesTheCurveShown)
{
    const auto late = makeUnreadable (root.getChildFile ("Late.orvcurve"));
    const auto library = open();
    library->setVisible (late, true);
    auto listed = library->getVisibleCurves (CurveLibrary::Reading::deferred);
    ASSERT_EQ (listed.size(), 1u);

    // The file becomes a valid curve with a new time before the old listing's failed read is
    // handed back. That listing's version no longer matches the file, so the failure is not
    // recorded and Late stays shown.
    ASSERT_TRUE (testutils::writeCurve (late));
    ASSERT_TRUE (late.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    library->storeReadCurve (listed[0]); // null result: the old version could not be read
    EXPECT_FALSE (library->isUnreadable (late));
    EXPECT_TRUE (isShown (*library, late));

    // Listing again gives the new version's size and asks for a read.
    listed = library->getVisibleCurves (CurveLibrary::Reading::deferred);
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_TRUE (listed[0].needsReading()) << "the new version is listed for reading";
    EXPECT_EQ (listed[0].version.size, late.getSize());
}

// A tick reads the folders only after the kernel reported a change that concerns the library.
TEST_F (CurveLibraryTest, AnIdlePollReadsNoFolder)
{
    const auto a = makeCurve (root.getChildFile ("Box/A.orvcurve"));
    const auto library = open();
    int rescans = 0;
    library->onLibraryChanged = [&] { ++rescans; };
    const auto walks = library->getFolderWalkCount();

    // Five idle ticks read no folder at all.
    for (int i = 0; i < 5; ++i)
        library->timerCallback();
    EXPECT_EQ (library->getFolderWalkCount(), walks) << "nothing changed: nothing read";

    // Not library entries: hidden names (order files among them) and other files.
    root.getChildFile ("Box/notes.txt").replaceWithText ("not a curve");
    root.getChildFile ("Box/.scratch").replaceWithText ("hidden");
    // The order file is dot-named, so writing it inside a watched folder counts as no change.
    library->setVisible (a, true); // writes Box's order file
    library->timerCallback();
    EXPECT_EQ (library->getFolderWalkCount(), walks);
    EXPECT_EQ (rescans, 0);

    // A curve written to in place, inside a sub-folder, without a rename (its size tells).
    {
        // FileOutputStream opens an existing file positioned at its end, so one byte is appended
        // and only the size changes; the tick then reads the folders and rescans.
        juce::FileOutputStream out (a); // at the end of the file
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.writeByte (0));
    }
    library->timerCallback();
    EXPECT_GT (library->getFolderWalkCount(), walks);
    EXPECT_EQ (rescans, 1);

    // A folder made after the start, then a curve inside it.
    makeFolder (root.getChildFile ("Later"));
    library->timerCallback();
    EXPECT_EQ (rescans, 2);
    makeCurve (root.getChildFile ("Later/B.orvcurve"));
    library->timerCallback();
    EXPECT_EQ (rescans, 3) << "the new folder is watched too";
    EXPECT_NE (library->findNode (root.getChildFile ("Later/B.orvcurve")), nullptr);

    // Once the change is absorbed, a further tick reads nothing.
    const auto settled = library->getFolderWalkCount();
    library->timerCallback();
    EXPECT_EQ (library->getFolderWalkCount(), settled);
}
