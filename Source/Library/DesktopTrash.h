#pragma once

#include <juce_core/juce_core.h>

/** Moves a file or a folder with its content to the desktop's trash, where the file
    manager can restore it. On Linux this follows the freedesktop.org trash layout through
    GIO: the item goes to "Trash/files" of the user's data folder (or of its own volume)
    with a "Trash/info/<name>.trashinfo" record of its original path and deletion time.
    False, with nothing changed, when the item cannot be trashed.
*/
bool moveToDesktopTrash (const juce::File& item);
