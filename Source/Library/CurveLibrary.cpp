/*
 * Keeps an in-memory tree of the curve files and folders under a root folder and keeps it in step
 * with the disk, with one order file per folder holding each child's name and, for curves, whether
 * it is shown. refresh() walks the tree once through FolderWalk, which watches each folder and
 * records a signature. buildTree() merges each folder's stored order with what the directory
 * holds, and rewrites the order file when the two differ. The timer rebuilds the tree only when
 * the watch reports a change and a fresh signature differs. Each edit changes the disk, rewrites
 * the affected order files, moves cache keys with rekey() and then refreshes. getVisibleCurves()
 * reads curves through a cache keyed by file stamp, and files that fail to read are hidden until
 * their stamp changes.
 */
#include "CurveLibrary.h"
#include "NaturalOrder.h"
#include "RealPath.h"

#include "CheckedFileWriter.h"

#include "DesktopTrash.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace
{
// is_regular_file follows links, and the error_code overload gives false instead of throwing.
// readOrder therefore ignores a folder or device that has the order file's name.
bool isRegularFile (const juce::File& f)
{
    std::error_code error;
    return std::filesystem::is_regular_file (f.getFullPathName().toStdString(), error);
}

/** One version of a file as one stat() (links followed) tells it. */
FileVersion versionFrom (const struct stat& info)
{
    FileVersion version;
    // The stamp is whole nanoseconds: 2 s and 500 ns give 2000000500.
    version.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    // Anything that is not a regular file gets size -1, so its stamp never equals the stamp of a
    // regular file with the same time.
    version.size = S_ISREG (info.st_mode) ? (juce::int64) info.st_size : -1;
    return version;
}

/** A library entry of a folder: a folder, or a file named like a curve, never a hidden name
    (the order file among them), with what one stat() of it told.
*/
struct LibraryEntry
{
    juce::File file;
    bool isFolder = false;
    FileVersion version; // of a curve
    // This is whole seconds scaled to milliseconds. buildTree uses it to place children that the
    // order file does not yet list.
    juce::int64 createdMs = 0; // the status change time, as juce::File::getCreationTime gives it here
};

/** The folder's library entries, sorted by path: one directory read and one stat() per entry,
    which keeps scanning and comparing a library of thousands of curves cheap.
*/
std::vector<LibraryEntry> libraryChildren (const juce::File& folder)
{
    std::vector<LibraryEntry> entries;
    const auto folderPath = folder.getFullPathName();
    std::error_code error;
    // Unreadable subfolders are skipped. The first iteration error ends the loop and keeps the
    // entries already read.
    for (std::filesystem::directory_iterator
             it (folderPath.toStdString(), std::filesystem::directory_options::skip_permission_denied, error),
         end;
         ! error && it != end; it.increment (error))
    {
        const auto name = juce::String::fromUTF8 (it->path().filename().c_str());
        if (name.isEmpty() || name.startsWithChar ('.'))
            continue;

        LibraryEntry entry;
        // The folder's path is absolute and clean already, and a name holds no separator.
        entry.file = juce::File::createFileWithoutCheckingPath (folderPath + juce::File::getSeparatorString() + name);
        struct stat info
        {
        };
        // stat follows links, so a link to a folder counts as a folder and a link to a curve gets
        // its target's stamp.
        const auto found = ::stat (entry.file.getFullPathName().toRawUTF8(), &info) == 0;
        entry.isFolder = found && S_ISDIR (info.st_mode);
        // A curve-named entry whose stat failed is still listed, with a default version and
        // createdMs 0.
        if (! entry.isFolder && ! isCurveFile (entry.file))
            continue;
        if (found)
        {
            entry.version = versionFrom (info);
            entry.createdMs = (juce::int64) info.st_ctime * 1000;
        }
        entries.push_back (std::move (entry));
    }
    // One folder: the paths differ in their names only, and UTF-8 bytes sort as code points do.
    std::sort (entries.begin(), entries.end(),
               [] (const LibraryEntry& a, const LibraryEntry& b) {
                   return std::strcmp (a.file.getFullPathName().toRawUTF8(), b.file.getFullPathName().toRawUTF8()) < 0;
               });
    return entries;
}

// Deepest bracket nesting outside strings, stopping once it passes limit.
int jsonNesting (const juce::String& text, int limit)
{
    // Example: {"order":[{"name":"a[b"}]} gives 3. The bracket inside the string is not counted,
    // and an escaped quote does not end a string. Stopping early keeps a deeply nested file cheap
    // to reject.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            deepest = std::max (deepest, ++depth);
            if (deepest > limit)
                break;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

// Moves each key equal to from, or lying under from plus a separator, onto the same tail under to.
// With from "/L/A" and to "/L/B", "/L/A/x.orvcurve" becomes "/L/B/x.orvcurve", while "/L/AB" stays
// as it is because the prefix ends in a separator. Because keys change, the values are moved into
// a new map instead of being edited in place.
template <typename Value>
void rekeyMap (std::map<juce::String, Value>& map, const juce::String& from, const juce::String& to)
{
    const auto prefix = from + juce::File::getSeparatorString();
    std::map<juce::String, Value> moved;
    for (auto& [key, value] : map)
    {
        if (key == from)
            moved[to] = std::move (value);
        else if (key.startsWith (prefix))
            moved[to + key.substring (from.length())] = std::move (value);
        else
            moved[key] = std::move (value);
    }
    map = std::move (moved);
}
} // namespace

//==============================================================================
/** One scan of the tree. Symbolic links are followed, but each real folder is walked
    once, so a link pointing back up the tree cannot make the scan endless. The scan notes
    the folder signature's lines as it goes and, given a watch, watches each folder before
    reading it.
*/
class CurveLibrary::FolderWalk
{
public:
    // watchToFill may be null. computeFolderSignature passes null so that it only compares and
    // does not watch.
    FolderWalk (const juce::File& root, FolderWatch* watchToFill)
        : rootPath (root.getFullPathName())
        , watch (watchToFill)
    {
    }

    // Returns false when a folder with the same realPathOf result was already entered. The watch
    // is given that resolved path, not the path through a link.
    bool enter (const juce::File& folder)
    {
        auto real = realPathOf (folder);
        if (! walked.insert (real).second)
            return false;
        if (watch != nullptr)
            watch->add (real);
        return true;
    }

    void note (const LibraryEntry& entry)
    {
        const auto relative = relativePath (entry.file);
        // A folder gives "D|sub", and a curve gives "F|sub/a.orvcurve|2000000500|1234", which is
        // the relative path followed by describe() of its stamp.
        lines.add (entry.isFolder ? "D|" + relative : "F|" + relative + "|" + describe (entry.version));
    }

    juce::String signature()
    {
        // Sorting makes the signature independent of the walk order, so refresh's walk and
        // computeFolderSignature's walk can be compared.
        lines.sort (false);
        return lines.joinIntoString ("\n");
    }

private:
    // Every entry's path is its folder's path and its name, starting with the root's.
    juce::String relativePath (const juce::File& file) const
    {
        const auto& path = file.getFullPathName();
        // Root "/L" skips three characters ("/L/"), and root "/" skips one. The fallback covers a
        // path that does not begin with the root's text.
        const auto prefix = rootPath.endsWithChar ('/') ? rootPath.length() : rootPath.length() + 1;
        if (path.length() > prefix && path.startsWith (rootPath))
            return path.substring (prefix);
        return file.getRelativePathFrom (juce::File (rootPath));
    }

    const juce::String rootPath;
    FolderWatch* const watch;
    // These are the resolved paths already entered. They hold both real folders and folders
    // reached again through a link.
    std::set<std::string> walked;
    juce::StringArray lines;
};

//==============================================================================
CurveLibrary::FileStamp CurveLibrary::stampOf (const juce::File& file)
{
    // juce::File keeps whole seconds here; the file system keeps nanoseconds.
    struct stat info
    {
    };
    // A failed stat gives the default stamp. This stamp also stands for a missing file when stamps
    // are compared.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};
    return versionFrom (info);
}

juce::String CurveLibrary::describe (const FileStamp& stamp)
{
    // The text is modifiedNs and size joined by '|'. It forms the tail of both signatures.
    return juce::String (stamp.modifiedNs) + "|" + juce::String (stamp.size);
}

juce::PropertiesFile::Options CurveLibrary::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ORV";
    options.filenameSuffix = ".settings";
    options.folderName = "ORV";
    options.osxLibrarySubFolder = "Application Support";
    // The library writes the file itself, through the checked writer, when the root changes.
    options.millisecondsBeforeSaving = -1;
    return options;
}

CurveLibrary::Locations CurveLibrary::defaultLocations()
{
    // The settings file lies where JUCE's options put it, and the default library is
    // Documents/ORV/Curves.
    return {
        settingsOptions().getDefaultFile(),
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ORV").getChildFile ("Curves")
    };
}

CurveLibrary::CurveLibrary (const Locations& locations)
    : settings (std::make_unique<juce::PropertiesFile> (locations.settingsFile, settingsOptions()))
    , defaultRootFolder (locations.defaultRootFolder)
{
    const auto stored = settings->getValue (settingsKey);
    // Only an absolute stored path is used. A missing, empty or relative value falls back to the
    // default root.
    rootFolder = juce::File::isAbsolutePath (stored) ? juce::File (stored) : defaultRootFolder;

    // The tree is built before the timer starts, so every callback finds a rootNode.
    refresh();
    startTimer (pollIntervalMs);
}

// Stopping the timer first keeps timerCallback from running on a half-destroyed object.
CurveLibrary::~CurveLibrary() { stopTimer(); }

bool CurveLibrary::saveSettings()
{
    // The format juce::PropertiesFile reads; a failed write leaves the old file as it was,
    // and JUCE's own unchecked save must not follow it.
    const auto file = settings->getFile();
    const auto xml = settings->createXml ("PROPERTIES");
    // The settings folder may not exist on first run, so it is created before the write.
    const auto saved = xml != nullptr && file.getParentDirectory().createDirectory().wasOk()
                       && CheckedFileWriter::writeText (file, xml->toString()).wasOk();
    settings->setNeedsToBeSaved (false);
    return saved;
}

void CurveLibrary::setRootFolder (const juce::File& folder)
{
    // An empty File or the current root changes nothing and writes no settings.
    if (folder == juce::File() || folder == rootFolder)
        return;

    rootFolder = folder;
    settings->setValue (settingsKey, folder.getFullPathName());
    saveSettings();

    // The caches are keyed by full path under the old root. refresh() prunes only paths that no
    // longer exist, so they are cleared here.
    loadedCache.clear();
    unreadableFiles.clear();
    styleIndices.clear();
    refresh();
}

bool CurveLibrary::getViewFlag (const juce::String& key, bool fallback) const
{
    return settings->getBoolValue (key, fallback);
}

void CurveLibrary::setViewFlag (const juce::String& key, bool value)
{
    // The file is written only when the key is new or its value changes.
    if (settings->containsKey (key) && settings->getBoolValue (key, ! value) == value)
        return;
    settings->setValue (key, value);
    saveSettings();
}

void CurveLibrary::refresh()
{
    // refresh() also recovers from the root folder being deleted while the library runs.
    if (! rootFolder.isDirectory())
        rootFolder.createDirectory(); // a failure leaves an empty tree

    // Each folder is watched before it is read, so a change after its reading is noticed.
    FolderWalk walk (rootFolder, &folderWatch);
    // The scan is bracketed by beginScan and endScan on the shared folderWatch, and buildTree adds
    // folders to the watch through walk.enter.
    folderWatch.beginScan();
    rootNode = buildTree (rootFolder, walk);
    folderWatch.endScan();
    folderSignature = walk.signature();

    // Cached results and unreadable marks are dropped for paths that are no longer files, such as
    // a deleted curve or a folder now at that path.
    for (auto it = loadedCache.begin(); it != loadedCache.end();)
        it = juce::File (it->first).existsAsFile() ? std::next (it) : loadedCache.erase (it);
    for (auto it = unreadableFiles.begin(); it != unreadableFiles.end();)
        it = juce::File (it->first).existsAsFile() ? std::next (it) : unreadableFiles.erase (it);

    // Indices are assigned before the callbacks, so listeners see each visible curve's style.
    assignStyleIndices();

    if (onLibraryChanged)
        onLibraryChanged();

    // The visible signature is updated after onLibraryChanged, and it fires onVisibleCurvesChanged
    // only when the visible set actually changed.
    updateVisibleSignature();
}

std::unique_ptr<CurveNode> CurveLibrary::buildTree (const juce::File& folder, FolderWalk& walk)
{
    auto node = std::make_unique<CurveNode>();
    node->file = folder;
    node->isFolder = true;

    if (! walk.enter (folder))
        return node; // reached again through a link: shown, not walked

    // Keying by name makes each child appear once and makes lookups by a stored order name direct.
    std::map<juce::String, LibraryEntry> children;
    for (auto& child : libraryChildren (folder))
    {
        walk.note (child);
        children[child.file.getFileName()] = std::move (child);
    }

    const auto stored = readOrder (folder);

    std::vector<OrderEntry> ordered;
    std::set<juce::String> taken;
    // Stored entries are kept in stored order only when the child still exists. A repeated name
    // keeps its first entry.
    for (const auto& entry : stored)
        if (children.count (entry.name) > 0 && taken.insert (entry.name).second)
            ordered.push_back (entry);

    struct NewChild
    {
        juce::File file;
        juce::int64 created;
    };
    // Children missing from the order file are appended oldest status change first, with natural
    // name order breaking ties. "Capture 2" comes before "Capture 10" when both have the same
    // second. Each appended child starts hidden.
    std::vector<NewChild> newChildren;
    for (const auto& [name, child] : children)
        if (taken.count (name) == 0)
            newChildren.push_back ({ child.file, child.createdMs });

    std::sort (newChildren.begin(), newChildren.end(),
               [] (const NewChild& a, const NewChild& b)
               {
                   if (a.created != b.created)
                       return a.created < b.created;
                   return naturalLess (a.file.getFileName(), b.file.getFileName());
               });
    for (const auto& c : newChildren)
        ordered.push_back ({ c.file.getFileName(), false });

    for (const auto& entry : ordered)
    {
        // This operator[] always finds an existing key, because ordered holds only names taken
        // from children.
        const auto& child = children[entry.name];
        if (child.isFolder)
        {
            node->children.push_back (buildTree (child.file, walk));
        }
        else
        {
            auto curve = std::make_unique<CurveNode>();
            curve->file = child.file;
            // A curve whose current version failed to read stays hidden whatever the order file
            // says.
            curve->visible = entry.visible && ! isUnreadable (child.file);
            node->children.push_back (std::move (curve));
        }
    }

    // Comparing with the stored list makes a steady tree write nothing. Vanished names drop out
    // and new ones are added on the first refresh that sees them.
    const auto list = nodeList (*node);
    if (list != stored)
        writeOrder (folder, list);

    return node;
}

juce::String CurveLibrary::computeFolderSignature() const
{
    // folderWalkCount is a counter the const method may change. It counts these extra walks only.
    ++folderWalkCount;
    FolderWalk walk (rootFolder, nullptr);

    // This repeats buildTree's walk and notes, with no nodes, order files or watch, so its
    // signature equals refresh's for an unchanged tree.
    std::function<void (const juce::File&)> addFolder = [&] (const juce::File& folder)
    {
        if (! walk.enter (folder))
            return;

        for (const auto& child : libraryChildren (folder))
        {
            walk.note (child);
            if (child.isFolder)
                addFolder (child.file);
        }
    };

    if (rootFolder.isDirectory())
        addFolder (rootFolder);

    return walk.signature();
}

void CurveLibrary::timerCallback()
{
    if (dragInProgress)
        return; // what the kernel noticed meanwhile waits for the next tick

    // A missing root goes straight to refresh, which recreates it.
    if (! rootFolder.isDirectory())
        refresh();
    else if (folderWatch.takeChanges() && computeFolderSignature() != folderSignature)
        refresh();
}

//==============================================================================
std::vector<OrderEntry> CurveLibrary::readOrder (const juce::File& folder)
{
    const auto file = folder.getChildFile (orderFileName);
    // A missing, oversized or non-regular order file reads as an empty order, and buildTree then
    // appends every child as new.
    if (! isRegularFile (file) || file.getSize() > maximumOrderFileSize)
        return {};

    // JSON::parse recurses once per nesting level; ours has three.
    const auto text = file.loadFileAsString();
    if (jsonNesting (text, maximumOrderFileNesting) > maximumOrderFileNesting)
        return {};

    juce::var parsed;
    if (juce::JSON::parse (text, parsed).failed())
        return {};

    // The expected shape is {"order":[{"name":...,"visible":...}]}. Any other top level gives an
    // empty order.
    const auto* order = parsed.getProperty ("order", {}).getArray();
    if (order == nullptr)
        return {};

    std::vector<OrderEntry> entries;
    for (const auto& element : *order)
    {
        const auto name = element.getProperty ("name", {}).toString();
        if (name.isEmpty())
            continue;
        const auto visible = element.getProperty ("visible", {});
        // Only a JSON true shows a curve. For example, "visible":1 or "visible":"true" reads as
        // hidden.
        entries.push_back ({ name, visible.isBool() && (bool) visible });
    }
    return entries;
}

bool CurveLibrary::writeOrder (const juce::File& folder, const std::vector<OrderEntry>& entries)
{
    const auto file = folder.getChildFile (orderFileName);
    // A folder that has no order file and no children gets none. An existing file is still
    // rewritten, even with an empty list.
    if (entries.empty() && ! file.exists())
        return true;

    juce::Array<juce::var> order;
    for (const auto& entry : entries)
    {
        auto* element = new juce::DynamicObject();
        element->setProperty ("name", entry.name);
        // Folders store only their name. Their visibility comes from their curves.
        if (entry.name.endsWithIgnoreCase (CurveFile::extension))
            element->setProperty ("visible", entry.visible);
        order.add (juce::var (element));
    }

    auto* top = new juce::DynamicObject();
    top->setProperty ("order", order);
    // The JSON is written over several lines rather than one, with 15 decimal places. The result
    // is whether the checked write succeeded.
    return CheckedFileWriter::writeText (file, juce::JSON::toString (juce::var (top), false, 15), "\r\n").wasOk();
}

std::vector<OrderEntry> CurveLibrary::nodeList (const CurveNode& folder)
{
    std::vector<OrderEntry> list;
    for (const auto& child : folder.children)
        list.push_back ({ child->file.getFileName(), child->visible });
    return list;
}

bool CurveLibrary::writeNodeList (const CurveNode& folder) { return writeOrder (folder.file, nodeList (folder)); }

//==============================================================================
juce::File CurveLibrary::chooseFolder (const juce::File& targetFolder) const
{
    // The target is used only when it is an existing directory inside the library that the current
    // tree holds. A folder made outside the library since the last refresh falls back to the root.
    if (targetFolder.isDirectory() && isInsideLibrary (targetFolder) && findNode (targetFolder) != nullptr)
        return targetFolder;
    return rootFolder;
}

juce::File CurveLibrary::storeCapture (std::shared_ptr<const DeconvolutionResult> result,
                                       const juce::File& targetFolder, juce::String* problem)
{
    if (result == nullptr)
    {
        if (problem != nullptr)
            *problem = "there is no result";
        return {};
    }

    const auto folder = chooseFolder (targetFolder);
    // The name has one-second resolution. A second capture within that second is named "Capture …
    // (2)" by getNonexistentChildFile.
    const auto name = "Capture " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H-%M-%S");
    const auto file = folder.getNonexistentChildFile (name, CurveFile::extension, true);

    // Never over a capture stored under the same name a moment ago.
    const auto bytes = CurveFile::encode (*result);
    const auto saved = bytes.isEmpty() ? juce::Result::fail ("the result holds no curve that could be read back")
                                       : CheckedFileWriter::writeBytes (file, bytes.getData(), bytes.getSize(),
                                                                        CheckedFileWriter::Mode::keepExistingTarget);
    if (saved.failed())
    {
        if (problem != nullptr)
            *problem = saved.getErrorMessage();
        return {};
    }

    // The new curve is never read back from disk.
    loadedCache[file.getFullPathName()] = { stampOf (file), result };

    if (auto* node = findMutableNode (folder))
    {
        auto list = nodeList (*node);
        // The capture is appended last and hidden. Writing the order before refresh keeps it last
        // instead of placing it by status change time.
        list.push_back ({ file.getFileName(), false });
        writeOrder (folder, list);
    }

    refresh();
    return file;
}

juce::File CurveLibrary::createFolder (const juce::File& targetFolder)
{
    const auto parent = chooseFolder (targetFolder);
    // The folder gets the name "New Folder", or "New Folder (2)" and so on when that name is
    // taken.
    const auto folder = parent.getNonexistentChildFile ("New Folder", "", true);
    if (folder.createDirectory().failed() || ! folder.isDirectory())
        return {};

    if (auto* node = findMutableNode (parent))
    {
        auto list = nodeList (*node);
        list.push_back ({ folder.getFileName(), false });
        writeOrder (parent, list);
    }

    refresh();
    return folder;
}

juce::File CurveLibrary::renameItem (const juce::File& item, const juce::String& newName)
{
    // Only nodes in the current tree can be renamed, and never the root.
    if (item == rootFolder)
        return {};

    const auto* node = findNode (item);
    if (node == nullptr)
        return {};

    // Separators are removed; a leading dot would hide the item, ".." would leave the folder.
    const auto name = juce::File::createLegalFileName (newName.trim());
    if (name.isEmpty() || name.startsWithChar ('.'))
        return {};

    const auto parent = item.getParentDirectory();
    // Curves keep their extension, so "Bass" becomes "Bass.orvcurve".
    const auto target = parent.getChildFile (node->isFolder ? name : name + CurveFile::extension);
    if (target == item)
        return item;
    // An existing target is refused instead of replaced. The parent check refuses a name that
    // resolves outside the folder.
    if (target.getParentDirectory() != parent || target.exists() || moveWithoutReplacing (item, target).failed())
        return {};

    if (auto* parentNode = findMutableNode (parent))
    {
        auto list = nodeList (*parentNode);
        // The renamed entry keeps its position and visibility in the parent's order.
        for (auto& entry : list)
            if (entry.name == item.getFileName())
                entry.name = target.getFileName();
        writeOrder (parent, list);
    }

    // Keys are moved before refresh, because refresh would otherwise drop the cache entries of the
    // old path, which no longer exists.
    rekey (item, target);
    refresh();
    return target;
}

juce::File CurveLibrary::moveItem (const juce::File& item, const juce::File& destFolder, int insertIndex)
{
    const auto* itemNode = findNode (item);
    auto* destNode = findMutableNode (destFolder);
    if (itemNode == nullptr || destNode == nullptr || ! destNode->isFolder || item == rootFolder)
        return {};
    // A folder cannot move into itself or any folder below it.
    if (itemNode->isFolder && (destFolder == item || destFolder.isAChildOf (item)))
        return {};

    const auto source = item.getParentDirectory();
    auto* sourceNode = findMutableNode (source);
    if (sourceNode == nullptr)
        return {};

    auto sourceList = nodeList (*sourceNode);
    const auto found = std::find_if (sourceList.begin(), sourceList.end(),
                                     [&] (const OrderEntry& e) { return e.name == item.getFileName(); });
    if (found == sourceList.end())
        return {};

    const auto oldIndex = (int) std::distance (sourceList.begin(), found);
    const auto entry = *found;
    sourceList.erase (found);

    if (source == destFolder)
    {
        const auto count = (int) sourceList.size();
        // insertIndex counts gaps in the list before removal. With [a,b,c,d], moving a to 3
        // removes it, leaving count 3 and t 3, then inserts at 2, giving [b,c,a,d]. Moving d to 0
        // gives [d,a,b,c]. A negative or too-large index moves the item to the end.
        const auto t = (insertIndex >= 0 && insertIndex <= count + 1) ? insertIndex : count + 1;
        const auto position = std::clamp (oldIndex < t ? t - 1 : t, 0, count);
        sourceList.insert (sourceList.begin() + position, entry);
        const auto stored = writeOrder (source, sourceList);
        refresh();
        return stored ? item : juce::File(); // the reorder exists nowhere else
    }

    auto target = destFolder.getChildFile (item.getFileName());
    // On a name clash in the destination the item gets a numbered name such as "x (2).orvcurve",
    // and nothing is replaced.
    if (target.exists())
        target = itemNode->isFolder ? destFolder.getNonexistentChildFile (item.getFileName(), "", true)
                                    : destFolder.getNonexistentChildFile (item.getFileNameWithoutExtension(),
                                                                          item.getFileExtension(), true);
    if (moveWithoutReplacing (item, target).failed())
        return {};

    auto destList = nodeList (*destNode);
    const auto size = (int) destList.size();
    // A negative index appends, and a larger index is clamped to the end. The moved curve keeps
    // its visibility.
    const auto position = insertIndex < 0 ? size : std::min (insertIndex, size);
    destList.insert (destList.begin() + position, { target.getFileName(), entry.visible });

    writeOrder (source, sourceList);
    writeOrder (destFolder, destList);
    // The source order is written first, then the destination's, and then cache keys follow the
    // item before refresh rebuilds the tree.
    rekey (item, target);
    refresh();
    return target;
}

juce::Array<juce::File> CurveLibrary::moveItems (const juce::Array<juce::File>& items, const juce::File& destFolder,
                                                 int insertIndex)
{
    juce::Array<juce::File> moved;
    for (const auto& item : items)
    {
        const auto target = moveItem (item, destFolder, insertIndex);
        if (target == juce::File())
            continue;

        moved.add (target);
        // The next item goes right after the one just placed, so a group keeps its order.
        // Inserting x and y at 0 puts x at 0 and y at 1. A failed move leaves insertIndex as it
        // was.
        if (const auto* dest = findNode (destFolder))
            for (size_t i = 0; i < dest->children.size(); ++i)
                if (dest->children[i]->file == target)
                    insertIndex = (int) i + 1;
    }
    return moved;
}

bool CurveLibrary::deleteItem (const juce::File& item)
{
    if (item == rootFolder || findNode (item) == nullptr)
        return false;

    // Never deleted for good: when the item cannot be trashed nothing changes.
    if (! moveToDesktopTrash (item))
        return false;

    const auto parent = item.getParentDirectory();
    // Only the parent's order loses the name. A trashed folder takes its own order file with it.
    if (const auto* parentNode = findNode (parent))
    {
        auto list = nodeList (*parentNode);
        list.erase (std::remove_if (list.begin(), list.end(),
                                    [&] (const OrderEntry& e) { return e.name == item.getFileName(); }),
                    list.end());
        writeOrder (parent, list);
    }

    refresh();
    return true;
}

bool CurveLibrary::setVisible (const juce::File& item, bool show)
{
    // The result is false for an unknown item, or when an order file could not be written. The
    // in-memory change stays either way.
    auto* node = findMutableNode (item);
    if (node == nullptr)
        return false;

    bool stored = true;
    if (node->isFolder)
    {
        stored = setVisibleRecursively (*node, show);
    }
    else
    {
        node->visible = show && ! isUnreadable (node->file);
        if (const auto* parent = findNode (item.getParentDirectory()))
            stored = writeNodeList (*parent);
    }

    // Style indices are reassigned before the signature is computed, so the callback sees each
    // curve's final style.
    assignStyleIndices();
    updateVisibleSignature();
    return stored;
}

bool CurveLibrary::setVisibleRecursively (CurveNode& folder, bool show)
{
    for (auto& child : folder.children)
        if (! child->isFolder)
            child->visible = show && ! isUnreadable (child->file);

    auto stored = writeNodeList (folder);

    for (auto& child : folder.children)
        if (child->isFolder)
            stored = setVisibleRecursively (*child, show) && stored;
    return stored;
}

//==============================================================================
const CurveNode* CurveLibrary::findNode (const juce::File& file) const { return findMutableNode (file); }

// Descends one level at a time into the child folder that contains the file. It gives null outside
// the root, and for anything below a folder that was reached again through a link and so has no
// children. A const method can return a mutable node because rootNode owns the tree.
CurveNode* CurveLibrary::findMutableNode (const juce::File& file) const
{
    if (rootNode == nullptr || file == juce::File())
        return nullptr;
    if (file == rootFolder)
        return rootNode.get();
    if (! file.isAChildOf (rootFolder))
        return nullptr;

    auto* folder = rootNode.get();
    for (;;)
    {
        CurveNode* next = nullptr;
        for (auto& child : folder->children)
        {
            if (child->file == file)
                return child.get();
            if (child->isFolder && file.isAChildOf (child->file))
                next = child.get();
        }
        if (next == nullptr)
            return nullptr;
        folder = next;
    }
}

bool CurveLibrary::isInsideLibrary (const juce::File& file) const
{
    return file == rootFolder || file.isAChildOf (rootFolder);
}

bool CurveLibrary::isUnreadable (const juce::File& file) const
{
    const auto it = unreadableFiles.find (file.getFullPathName());
    // A mark holds only while the stamp is unchanged. Rewriting the file makes it readable again,
    // and the next read tries again.
    return it != unreadableFiles.end() && it->second == stampOf (file);
}

int CurveLibrary::countCurves (const juce::File& item) const
{
    // Readable curves are counted whether shown or hidden.
    const std::function<int (const CurveNode&)> count = [&] (const CurveNode& node)
    {
        if (! node.isFolder)
            return isUnreadable (node.file) ? 0 : 1;
        int total = 0;
        for (const auto& child : node.children)
            total += count (*child);
        return total;
    };

    const auto* node = findNode (item);
    return node != nullptr ? count (*node) : 0;
}

CurveLibrary::VisibilityState CurveLibrary::getVisibilityState (const juce::File& item) const
{
    const auto* node = findNode (item);
    if (node == nullptr)
        return VisibilityState::NoCurves;

    if (! node->isFolder)
    {
        if (isUnreadable (node->file))
            return VisibilityState::NoCurves;
        return node->visible ? VisibilityState::All : VisibilityState::None;
    }

    // For a folder with three readable curves, two of them shown, the state is Some. With no
    // readable curves below it, the state is NoCurves even when there are subfolders.
    int readable = 0, shown = 0;
    const std::function<void (const CurveNode&)> visit = [&] (const CurveNode& n)
    {
        for (const auto& child : n.children)
        {
            if (child->isFolder)
                visit (*child);
            else if (! isUnreadable (child->file))
            {
                ++readable;
                shown += child->visible ? 1 : 0;
            }
        }
    };
    visit (*node);

    if (readable == 0)
        return VisibilityState::NoCurves;
    if (shown == 0)
        return VisibilityState::None;
    return shown == readable ? VisibilityState::All : VisibilityState::Some;
}

int CurveLibrary::getStyleIndex (const juce::File& file) const
{
    const auto it = styleIndices.find (file.getFullPathName());
    // The result is -1 for a curve that is not shown.
    return it != styleIndices.end() ? it->second : -1;
}

//==============================================================================
void CurveLibrary::collectVisible (const CurveNode& node, std::vector<const CurveNode*>& out) const
{
    // Depth-first in tree order. This order drives style assignment, the visible signature and the
    // order of getVisibleCurves.
    for (const auto& child : node.children)
    {
        if (child->isFolder)
            collectVisible (*child, out);
        else if (child->visible)
            out.push_back (child.get());
    }
}

void CurveLibrary::assignStyleIndices()
{
    std::vector<const CurveNode*> visible;
    if (rootNode != nullptr)
        collectVisible (*rootNode, visible);

    std::set<juce::String> paths;
    for (const auto* node : visible)
        paths.insert (node->file.getFullPathName());

    // Curves that stay shown keep their index. A curve that becomes visible gets the smallest free
    // index. With A=0, B=1, C=2, hiding B and then showing D gives D=1, and A and C keep theirs.
    for (auto it = styleIndices.begin(); it != styleIndices.end();)
        it = paths.count (it->first) > 0 ? std::next (it) : styleIndices.erase (it);

    std::set<int> used;
    for (const auto& entry : styleIndices)
        used.insert (entry.second);

    for (const auto* node : visible)
    {
        const auto path = node->file.getFullPathName();
        if (styleIndices.count (path) > 0)
            continue;

        int index = 0;
        while (used.count (index) > 0)
            ++index;
        styleIndices[path] = index;
        used.insert (index);
    }
}

juce::String CurveLibrary::computeVisibleSignature() const
{
    std::vector<const CurveNode*> visible;
    if (rootNode != nullptr)
        collectVisible (*rootNode, visible);

    juce::StringArray lines;
    for (const auto* node : visible)
        lines.add (node->file.getFullPathName() + "|" + juce::String (getStyleIndex (node->file)) + "|"
                   + describe (stampOf (node->file)));
    return lines.joinIntoString ("\n");
}

void CurveLibrary::updateVisibleSignature()
{
    const auto signature = computeVisibleSignature();
    if (signature == visibleSignature)
        return;

    visibleSignature = signature;
    if (onVisibleCurvesChanged)
        onVisibleCurvesChanged();
}

std::vector<VisibleCurve> CurveLibrary::getVisibleCurves (Reading reading)
{
    std::vector<const CurveNode*> visible;
    if (rootNode != nullptr)
        collectVisible (*rootNode, visible);

    std::vector<VisibleCurve> curves;
    bool changed = false;

    for (const auto* node : visible)
    {
        // The stamp is taken before any read, so a file rewritten during the read is compared by
        // its older stamp next time and read again.
        VisibleCurve curve { node->file.getFileNameWithoutExtension(), nullptr, getStyleIndex (node->file), node->file,
                             stampOf (node->file) };

        const auto cached = loadedCache.find (node->file.getFullPathName());
        // The cache is used only for an identical stamp. When reading is not now, an uncached
        // curve is returned with a null result for storeReadCurve to complete.
        if (cached != loadedCache.end() && cached->second.stamp == curve.version)
            curve.result = cached->second.result;
        else if (reading == Reading::now)
        {
            curve.result = DeconvolutionResult::loadFromFile (node->file);
            if (curve.result == nullptr)
            {
                // A failed read hides the curve, stores that in its parent's order file and leaves
                // it out of the list.
                markUnreadable (*node, curve.version);
                changed = true;
                continue;
            }
            loadedCache.insert_or_assign (node->file.getFullPathName(), CachedResult { curve.version, curve.result });
        }

        curves.push_back (std::move (curve));
    }

    if (changed)
    {
        assignStyleIndices();
        // The signature is updated directly, so onVisibleCurvesChanged does not fire for curves
        // this call has already dropped.
        visibleSignature = computeVisibleSignature();
    }

    return curves;
}

void CurveLibrary::markUnreadable (const CurveNode& node, const FileStamp& stamp)
{
    unreadableFiles[node.file.getFullPathName()] = stamp;
    // The node arrives as const, so the same node is looked up again as mutable before it is
    // hidden.
    if (auto* mutableNode = findMutableNode (node.file))
        mutableNode->visible = false;
    if (const auto* parent = findNode (node.file.getParentDirectory()))
        writeNodeList (*parent);
}

void CurveLibrary::storeReadCurve (const VisibleCurve& curve)
{
    const auto* node = findNode (curve.file);
    if (node == nullptr || node->isFolder)
        return;

    const auto path = curve.file.getFullPathName();
    // A read result is cached unless the cache already holds this exact version.
    if (curve.result != nullptr)
    {
        const auto cached = loadedCache.find (path);
        if (cached == loadedCache.end() || cached->second.stamp != curve.version)
            loadedCache.insert_or_assign (path, CachedResult { curve.version, curve.result });
        return;
    }

    // A file rewritten since it was listed is listed again in its new version.
    if (stampOf (curve.file) != curve.version || ! node->visible)
        return;

    markUnreadable (*node, curve.version);
    assignStyleIndices();
    updateVisibleSignature();
}

void CurveLibrary::rekey (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName();
    const auto toPath = to.getFullPathName();

    rekeyMap (loadedCache, fromPath, toPath);
    rekeyMap (unreadableFiles, fromPath, toPath);
    rekeyMap (styleIndices, fromPath, toPath);

    // Only the entry at exactly the new path gets a fresh stamp from stat. Entries under a moved
    // folder keep the stamps they had.
    if (const auto it = loadedCache.find (toPath); it != loadedCache.end())
        it->second.stamp = stampOf (to);
}
