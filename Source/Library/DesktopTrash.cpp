#include "DesktopTrash.h"

#if JUCE_LINUX || JUCE_BSD
    #include <gio/gio.h>
#endif

bool moveToDesktopTrash (const juce::File& item)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE's moveToTrash writes no .trashinfo record, so nothing it trashes can be restored.
    GFile* file = g_file_new_for_path (item.getFullPathName().toRawUTF8());
    GError* error = nullptr;
    const auto trashed = g_file_trash (file, nullptr, &error) != FALSE;
    if (error != nullptr)
        g_error_free (error);
    g_object_unref (file);
    return trashed;
#else
    return item.moveToTrash();
#endif
}
