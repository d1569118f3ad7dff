#pragma once

#include "CurveFile.h"
#include "FolderWatch.h"
#include "VisibleCurve.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

/** One folder or curve of the library tree. */
struct CurveNode
{
    juce::File file;
    bool isFolder = false;
    bool visible = false; // always false for folders
    std::vector<std::unique_ptr<CurveNode>> children; // display order; empty for curves
};

/** One line of a folder's ".orvorder.json": a child's file name and whether it is shown. */
struct OrderEntry
{
    juce::String name;
    bool visible = false;

    bool operator== (const OrderEntry& o) const { return name == o.name && visible == o.visible; }
    bool operator!= (const OrderEntry& o) const { return ! operator== (o); }
};

/** The curve library on disk: a root folder remembered in a settings file, a tree of
    folders and curve files in the display order kept by each folder's ".orvorder.json",
    polling for outside changes every pollIntervalMs (reading the folders only after the
    kernel reported a change in one of them), and every file operation the library panel
    offers. Failures come back as an empty file or false; nothing here shows a message.

    A version of a curve file is told apart by its modification time to the nanosecond and its
    size, so a curve rewritten within one second, or first seen half-written, is read again.

    Message thread only. Folders reached through symbolic links are walked once per scan,
    so a link pointing back up the tree shows as an empty folder instead of looping.
*/
class CurveLibrary final : private juce::Timer
{
public:
    enum class VisibilityState
    {
        None = 0, // no readable curve shown
        Some = 1,
        All = 2,
        NoCurves = 3 // nothing readable inside, or not in the tree
    };

    /** Where the settings file lives and which root is used when it names none. */
    struct Locations
    {
        juce::File settingsFile;
        juce::File defaultRootFolder;
    };

    /** The per-user settings file JUCE chooses for "ORV" and "Documents/ORV/Curves". */
    [[nodiscard]] static Locations defaultLocations();
    [[nodiscard]] static juce::PropertiesFile::Options settingsOptions();

    static constexpr const char* settingsKey = "curvesLibraryFolder";
    static constexpr const char* orderFileName = ".orvorder.json";
    static constexpr int pollIntervalMs = 2000;

    /** Order files larger or more deeply nested than this are treated as absent. */
    static constexpr juce::int64 maximumOrderFileSize = 4 * 1024 * 1024;
    static constexpr int maximumOrderFileNesting = 32;

    explicit CurveLibrary (const Locations& locations = defaultLocations());
    ~CurveLibrary() override;

    std::function<void()> onLibraryChanged;
    std::function<void()> onVisibleCurvesChanged;

    [[nodiscard]] juce::File getRootFolder() const { return rootFolder; }
    [[nodiscard]] const CurveNode* getRootNode() const { return rootNode.get(); }

    /** Switches to another root, remembers it in the settings at once and rescans. */
    void setRootFolder (const juce::File& folder);

    /** A yes/no choice of the window's views kept in the same settings file (fallback when the
        file has none); setting one writes the file at once.
    */
    [[nodiscard]] bool getViewFlag (const juce::String& key, bool fallback) const;
    void setViewFlag (const juce::String& key, bool value);

    /** Rebuilds the tree from disk, creating the root when it is missing. */
    void refresh();

    /** Stores a result as "Capture <local time>.orvcurve" (then "(2)", "(3)", ...) at the end
        of targetFolder, or of the root when targetFolder is not a library folder; hidden.
        Empty when it could not be written, with the reason in problem when that is given.
    */
    juce::File storeCapture (std::shared_ptr<const DeconvolutionResult> result, const juce::File& targetFolder,
                             juce::String* problem = nullptr);

    /** Creates "New Folder" (then "New Folder(2)", ...) at the end of targetFolder or the root. */
    juce::File createFolder (const juce::File& targetFolder);

    /** Renames inside the same folder; curves keep the ".orvcurve" extension. Refuses empty
        names, names that are taken, and names that would hide the item (leading ".").
    */
    juce::File renameItem (const juce::File& item, const juce::String& newName);

    /** Moves an item to insertIndex among destFolder's children (-1: last). A reorder within
        its folder, which lives only in the order file, gives empty when that cannot be written.
    */
    juce::File moveItem (const juce::File& item, const juce::File& destFolder, int insertIndex);
    juce::Array<juce::File> moveItems (const juce::Array<juce::File>& items, const juce::File& destFolder,
                                       int insertIndex);

    /** Sends an item to the desktop's trash. False, with nothing deleted, when there is
        no trash or the move fails.
    */
    bool deleteItem (const juce::File& item);

    /** Shows or hides a curve, or every readable curve at any depth below a folder. False when
        the item is not in the tree, or when an order file could not be written (a read-only
        folder): the change then holds only until the next scan.
    */
    bool setVisible (const juce::File& item, bool show);

    [[nodiscard]] VisibilityState getVisibilityState (const juce::File& item) const;
    [[nodiscard]] int countCurves (const juce::File& item) const;
    [[nodiscard]] bool isUnreadable (const juce::File& file) const;
    [[nodiscard]] int getStyleIndex (const juce::File& file) const;
    [[nodiscard]] const CurveNode* findNode (const juce::File& file) const;
    [[nodiscard]] bool isInsideLibrary (const juce::File& file) const;

    /** How getVisibleCurves treats a curve not cached in its current version. */
    enum class Reading
    {
        now, // read it here
        deferred // list it with its file and version and no result, for storeReadCurve
    };

    /** The visible curves in tree order, each with its file and version (modification time
        and size), loading those not cached in their current version unless reading is
        deferred. A curve that fails to load is hidden and remembered.
    */
    std::vector<VisibleCurve> getVisibleCurves (Reading reading = Reading::now);

    /** Takes what became of reading a curve listed by getVisibleCurves (Reading::deferred):
        its result is cached for the version it was listed in; a null result marks that
        version unreadable and hides the curve, as getVisibleCurves does, when the file is
        still in that version (a newer version is listed and read anew).
    */
    void storeReadCurve (const VisibleCurve& curve);

    void setDragInProgress (bool flag) { dragInProgress = flag; }

    /** One polling tick: rescans when the folder signature changed or the root vanished.
        The folders are read only when the kernel reported a change in one of them (or cannot
        report changes), so an idle library costs a tick next to nothing.
    */
    void timerCallback() override;

    /** The snapshot the timer compares: "D|folder" and "F|curve|mtime ns|size" lines, sorted. */
    [[nodiscard]] juce::String computeFolderSignature() const;
    /** How many times the folders were read for a signature (tests tell an idle tick by it). */
    [[nodiscard]] int getFolderWalkCount() const { return folderWalkCount; }

    [[nodiscard]] static std::vector<OrderEntry> readOrder (const juce::File& folder);
    /** False when the order file could not be written. */
    static bool writeOrder (const juce::File& folder, const std::vector<OrderEntry>& entries);

private:
    /** Writes the settings file through the checked writer; false when that failed. */
    bool saveSettings();

    using FileStamp = FileVersion;

    struct CachedResult
    {
        FileStamp stamp;
        std::shared_ptr<const DeconvolutionResult> result;
    };

    static FileStamp stampOf (const juce::File& file);
    static juce::String describe (const FileStamp& stamp);

    class FolderWalk;

    std::unique_ptr<CurveNode> buildTree (const juce::File& folder, FolderWalk& walk);
    CurveNode* findMutableNode (const juce::File& file) const;
    juce::File chooseFolder (const juce::File& targetFolder) const;
    static std::vector<OrderEntry> nodeList (const CurveNode& folder);
    bool writeNodeList (const CurveNode& folder);
    bool setVisibleRecursively (CurveNode& folder, bool show);
    void collectVisible (const CurveNode& node, std::vector<const CurveNode*>& out) const;
    void assignStyleIndices();
    juce::String computeVisibleSignature() const;
    void updateVisibleSignature();
    void rekey (const juce::File& from, const juce::File& to);
    /** Remembers a curve's version as unreadable, hides it and stores its folder's order. */
    void markUnreadable (const CurveNode& node, const FileStamp& stamp);

    std::unique_ptr<juce::PropertiesFile> settings;
    juce::File defaultRootFolder;
    juce::File rootFolder;
    std::unique_ptr<CurveNode> rootNode;
    juce::String folderSignature;
    FolderWatch folderWatch;
    mutable int folderWalkCount = 0;
    bool dragInProgress = false;
    std::map<juce::String, CachedResult> loadedCache;
    std::map<juce::String, FileStamp> unreadableFiles;
    std::map<juce::String, int> styleIndices;
    juce::String visibleSignature;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveLibrary)
};
