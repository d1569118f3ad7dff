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

    /** Watches exactly these folders (real paths) from now on; notifications already queued
        are dropped.
    */
    void watch (const std::set<std::string>& folders);

    /** True when a library entry in a watched folder, or a watched folder itself, may have
        changed since the last call. Never blocks.
    */
    [[nodiscard]] bool takeChanges();

    /** False when changes cannot be told apart from no change (every look says "maybe"). */
    [[nodiscard]] bool isWatching() const { return watching; }

private:
    int descriptor = -1;
    bool watching = false;
    std::set<int> watches;

    FolderWatch (const FolderWatch&) = delete;
    FolderWatch& operator= (const FolderWatch&) = delete;
};
