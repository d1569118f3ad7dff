#pragma once

#include <set>
#include <string>

/** The kernel's notifications about a set of folders: tells whether a library entry (a
    curve file or a folder, not a hidden name) in one of them was created, removed, renamed,
    written or touched since the last look, without reading the folders.

    Where notifications are not available (another system, the watch limit reached), every
    look answers "maybe changed", so that the caller compares the folders itself.

    One thread at a time.
*/
class FolderWatch final
{
public:
    FolderWatch();
    ~FolderWatch();

    /** Starts a scan of the folders: what was queued so far is dropped, as it concerns the
        folders as they were before the scan.
    */
    void beginScan();

    /** Watches a folder (its real path) from now on. Called before the folder is read, so
        that a change made after the reading is reported.
    */
    void add (const std::string& folder);

    /** Ends the scan: folders that were not added during it are no longer watched. */
    void endScan();

    /** True when a library entry in a watched folder, or a watched folder itself, may have
        changed since the last call. Never blocks.
    */
    [[nodiscard]] bool takeChanges();

    /** False when changes cannot be told apart from no change (every look says "maybe"). */
    [[nodiscard]] bool isWatching() const { return watching; }

private:
    int descriptor = -1;
    bool watching = false;
    std::set<int> watches, scanned;

    FolderWatch (const FolderWatch&) = delete;
    FolderWatch& operator= (const FolderWatch&) = delete;
};
