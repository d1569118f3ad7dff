#pragma once

#include <juce_core/juce_core.h>

/** The one way the program writes a file: the target ends up holding either its old content
    or the complete new one, never a truncated mix.

    The bytes go to a temporary file in the target's folder whose name starts with a dot (so
    the library scan and file managers never show it). Every write is checked, the data is
    flushed and synced to the disk, and only then is the temporary file renamed over the
    target. On any failure (a full disk, a quota, a file size limit, a folder that cannot be
    written) the temporary file is removed, an existing target keeps its old content and the
    result names the reason.

    Not thread-safe; one writer per file being written.
*/
class CheckedFileWriter final
{
public:
    /** What commit does when the target exists. */
    enum class Mode
    {
        replaceTarget,
        keepExistingTarget // fails with "the target exists" rather than replacing it
    };

    explicit CheckedFileWriter (const juce::File& target, Mode mode = Mode::replaceTarget);

    /** Removes the temporary file unless commit succeeded. */
    ~CheckedFileWriter();

    /** Appends bytes. After the first failure nothing more is written and commit fails. */
    bool write (const void* data, size_t numBytes);

    /** Syncs and closes the temporary file and renames it over the target. */
    juce::Result commit();

    /** The first failure so far, or ok. */
    [[nodiscard]] const juce::Result& getStatus() const { return status; }

    //==========================================================================
    /** Writes data as the whole content of target. */
    static juce::Result writeBytes (const juce::File& target, const void* data, size_t numBytes,
                                    Mode mode = Mode::replaceTarget);

    /** Writes text as UTF-8 without a byte-order mark with its line ends made lineEnd ("\n"
        or "\r\n", as juce::OutputStream::writeText does; anything else keeps the text as it
        is). Linear in the length of the text.
    */
    static juce::Result writeText (const juce::File& target, const juce::String& text, const char* lineEnd = "\n");

private:
    juce::Result fail (const juce::String& reason);
    void closeAndRemoveTemporary();

    juce::File target;
    juce::File temporary;
    Mode mode;
    int fd = -1;
    bool committed = false;
    juce::Result status = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckedFileWriter)
};

/** Moves or renames a file or folder to target, never replacing anything that exists at
    target, even an entry that appeared there a moment ago (renameat2 with RENAME_NOREPLACE,
    or a hard link and an unlink where the file system lacks it). A file moves to another
    file system through a CheckedFileWriter copy; a folder does not.
*/
juce::Result moveWithoutReplacing (const juce::File& source, const juce::File& target);
