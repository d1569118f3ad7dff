#pragma once

#include "TestUtils.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace testutils
{
/** Points the desktop trash at a temporary folder for the rest of the test program and
    returns the data folder that holds it ("<data>/Trash/files", "<data>/Trash/info").
    GLib reads XDG_DATA_HOME and HOME once per process, so every test of the program shares
    this folder: call it before the first delete. HOME moves along because GIO uses the home
    trash only for items on the volume of the home folder.
*/
inline juce::File temporaryDataHome()
{
    static const TempFolder home;
    static const bool pointed = []
    {
        const auto data = home.child ("data");
        data.createDirectory();
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
        return true;
    }();
    juce::ignoreUnused (pointed);
    return home.child ("data");
}

/** Makes the trash impossible while it lives: "<data>/Trash" becomes a plain file, so no
    trash folder can be made there.
*/
class BlockedTrash
{
public:
    BlockedTrash()
        : trash (temporaryDataHome().getChildFile ("Trash"))
    {
        if (trash.isDirectory())
            trash.moveFileTo (aside);
        trash.replaceWithText ("not a folder");
    }

    ~BlockedTrash()
    {
        trash.deleteFile();
        if (aside.isDirectory())
            aside.moveFileTo (trash);
    }

private:
    juce::File trash;
    juce::File aside { temporaryDataHome().getChildFile ("Trash.aside") };
};

/** Decodes the %XX escapes of a .trashinfo "Path=" value. */
inline juce::String unescapeTrashPath (const juce::String& escaped)
{
    juce::MemoryOutputStream bytes;
    const auto raw = escaped.toStdString();
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '%' && i + 2 < raw.size())
        {
            bytes.writeByte ((char) juce::String (raw.substr (i + 1, 2)).getHexValue32());
            i += 2;
        }
        else
        {
            bytes.writeByte (raw[i]);
        }
    }
    return bytes.toUTF8();
}

/** An item in the desktop trash: where it lies and its restore record. */
struct TrashedItem
{
    juce::File file;
    juce::File info;
};

/** The trash entry whose record names original as its path; empty files when none. */
inline TrashedItem findTrashed (const juce::File& original)
{
    const auto trash = temporaryDataHome().getChildFile ("Trash");
    for (const auto& info : trash.getChildFile ("info").findChildFiles (juce::File::findFiles, false, "*.trashinfo"))
    {
        juce::StringArray lines;
        lines.addLines (info.loadFileAsString());
        if (lines[0].trim() != "[Trash Info]")
            continue;

        for (const auto& line : lines)
            if (line.startsWith ("Path=")
                && unescapeTrashPath (line.fromFirstOccurrenceOf ("Path=", false, false).trim())
                       == original.getFullPathName())
                return { trash.getChildFile ("files").getChildFile (info.getFileNameWithoutExtension()), info };
    }
    return {};
}
} // namespace testutils
