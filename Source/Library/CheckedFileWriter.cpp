/*
 * Writes a file through a randomly named temporary beside the target and then moves it into place
 * by rename, either replacing the target or refusing when it exists. A writer creates the
 * temporary when constructed, takes data through write and finishes with commit. The first failure
 * becomes its status, closes and removes the temporary, and is returned by every later write or
 * commit. Destroying a writer that never committed removes the temporary. moveWithoutReplacing
 * uses the same no-replace rename and, across file systems, copies through a keepExistingTarget
 * writer.
 */
#include "CheckedFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace
{
juce::String describeError (int error) { return std::generic_category().message (error); }

const char* pathOf (const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

// Linking fails on file systems without hard links (FAT, some network shares); only then
// is a plain rename after a check acceptable.
bool linkUnsupported (int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// renameat2 needs Linux 3.15 and support by the file system.
int renameNoReplace (const juce::File& source, const juce::File& target)
{
#if JUCE_LINUX
    if (::renameat2 (AT_FDCWD, pathOf (source), AT_FDCWD, pathOf (target), RENAME_NOREPLACE) == 0)
        return 0;
    // These errors mean the flag or the call is not supported here, so the link fallback is tried;
    // any other error, EEXIST included, is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif

    // Directories cannot be hard-linked, so they go straight to the existence check and a plain
    // rename.
    if (! source.isDirectory())
    {
        // link never replaces; the unlink then leaves the one name at the target.
        if (::link (pathOf (source), pathOf (target)) == 0)
        {
            ::unlink (pathOf (source));
            return 0;
        }
        // A link that fails because the target exists gives EEXIST here, which callers report as
        // an existing target.
        if (! linkUnsupported (errno))
            return errno;
    }

    // isSymbolicLink also catches a link whose destination is missing, which exists alone would
    // report as absent.
    if (target.exists() || target.isSymbolicLink())
        return EEXIST;
    return ::rename (pathOf (source), pathOf (target)) == 0 ? 0 : errno;
}

juce::Result copyFileWithoutReplacing (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return juce::Result::fail ("cannot read " + source.getFullPathName() + ": " + in.getStatus().getErrorMessage());

    CheckedFileWriter writer (target, CheckedFileWriter::Mode::keepExistingTarget);
    juce::HeapBlock<char> buffer (65536);
    for (;;)
    {
        // A read of 0 bytes marks the end of the input; a negative count or a bad stream status is
        // a read error.
        const auto count = in.read (buffer.get(), 65536);
        if (count < 0 || ! in.getStatus().wasOk())
            return juce::Result::fail ("cannot read " + source.getFullPathName());
        if (count == 0)
            break;
        if (! writer.write (buffer.get(), (size_t) count))
            return writer.getStatus();
    }
    // Because the writer keeps any existing target, a file that appears at the target during the
    // copy makes this return "the target exists" and leaves that file alone.
    return writer.commit();
}
} // namespace

//==============================================================================
CheckedFileWriter::CheckedFileWriter (const juce::File& targetFile, Mode m)
    : target (targetFile)
    , mode (m)
{
    // A default juce::File has no path, so nothing can be written.
    if (target == juce::File())
    {
        fail ("no file name was given");
        return;
    }

    const auto folder = target.getParentDirectory();

    // A name of our own beside the target: rename only replaces within one file system.
    const auto stem = "." + target.getFileName().substring (0, 100) + ".";
    // O_EXCL turns a name collision into EEXIST, so only collisions get another try, at most 100
    // of them; any other error ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary =
            folder.getChildFile (stem + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
        fd = ::open (pathOf (temporary), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        // errno is saved first because resetting temporary and building the message may change it.
        const auto error = errno;
        temporary = juce::File();
        fail ("cannot create a file in " + folder.getFullPathName() + ": " + describeError (error));
        return;
    }

    // A replaced file keeps who may read it.
    struct stat existing;
    // stat follows symlinks, so a linked target lends the permissions of the file it points to;
    // only the permission bits of a regular file are copied.
    if (::stat (pathOf (target), &existing) == 0 && S_ISREG (existing.st_mode))
        ::fchmod (fd, existing.st_mode & 07777);
}

CheckedFileWriter::~CheckedFileWriter()
{
    if (! committed)
        closeAndRemoveTemporary();
}

juce::Result CheckedFileWriter::fail (const juce::String& reason)
{
    // Only the first reason is kept; later failures still clean up but do not overwrite it.
    if (status.wasOk())
        status = juce::Result::fail (reason);
    closeAndRemoveTemporary();
    return status;
}

void CheckedFileWriter::closeAndRemoveTemporary()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (temporary != juce::File())
    {
        ::unlink (pathOf (temporary));
        temporary = juce::File();
    }
}

bool CheckedFileWriter::write (const void* data, size_t numBytes)
{
    if (status.failed() || committed)
        return false;

    // write may take less than it was given (a file size limit, a disk filling up); the
    // next call then names the reason.
    const auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        // A negative result with EINTR means a signal interrupted the call before any byte was
        // written, so the same bytes are tried again.
        const auto written = ::write (fd, bytes, numBytes);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            fail ("writing failed: " + describeError (errno));
            return false;
        }
        if (written == 0)
        {
            fail ("writing failed: the file takes no more data");
            return false;
        }
        bytes += written;
        numBytes -= (size_t) written;
    }
    return true;
}

juce::Result CheckedFileWriter::commit()
{
    if (committed)
        return status;
    if (status.failed())
        return status;

    // A network file system may report a failed write only here.
    if (::fsync (fd) != 0)
        return fail ("syncing failed: " + describeError (errno));

    // fd is cleared whatever close returns, so the cleanup in fail never closes it a second time.
    const auto closed = ::close (fd);
    fd = -1;
    if (closed != 0)
        return fail ("closing failed: " + describeError (errno));

    if (mode == Mode::keepExistingTarget)
    {
        if (const auto error = renameNoReplace (temporary, target); error != 0)
            return fail (error == EEXIST ? juce::String ("the target exists")
                                         : "cannot move it into place: " + describeError (error));
    }
    else if (::rename (pathOf (temporary), pathOf (target)) != 0)
    {
        return fail ("cannot replace the file: " + describeError (errno));
    }

    // From here the temporary name is the target, so it must not be unlinked by the destructor or
    // a later fail.
    committed = true;
    temporary = juce::File();

    // The rename itself reaches the disk with the folder's entry.
    const auto folder = ::open (pathOf (target.getParentDirectory()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the folder does not change the result, since the file is already in
    // place.
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return status;
}

juce::Result CheckedFileWriter::writeBytes (const juce::File& target, const void* data, size_t numBytes, Mode mode)
{
    CheckedFileWriter writer (target, mode);
    // With zero bytes nothing is written and commit produces an empty file.
    if (numBytes > 0 && ! writer.write (data, numBytes))
        return writer.getStatus();
    return writer.commit();
}

juce::Result CheckedFileWriter::writeText (const juce::File& target, const juce::String& text, const char* lineEnd)
{
    const std::string utf8 = text.toStdString();
    // A null lineEnd counts as no conversion, so the UTF-8 bytes are written unchanged.
    const std::string end = lineEnd != nullptr ? lineEnd : "";
    if (end != "\n" && end != "\r\n")
        return writeBytes (target, utf8.data(), utf8.size());

    // As juce::OutputStream::writeText: "\r\n" stays one line end.
    const bool windows = end == "\r\n";
    std::string converted;
    converted.reserve (utf8.size() + (windows ? utf8.size() / 8 : 0));
    char previous = 0;
    // With "\r\n", "a\nb\r\nc" becomes "a\r\nb\r\nc"; with "\n" every '\r' is dropped, so it
    // becomes "a\nb\nc".
    for (const auto c : utf8)
    {
        if (windows && c == '\n' && previous != '\r')
            converted += '\r';
        if (windows || c != '\r')
            converted += c;
        previous = c;
    }
    return writeBytes (target, converted.data(), converted.size());
}

//==============================================================================
juce::Result moveWithoutReplacing (const juce::File& source, const juce::File& target)
{
    if (source == juce::File() || target == juce::File())
        return juce::Result::fail ("no file name was given");
    if (! source.exists())
        return juce::Result::fail (source.getFullPathName() + " does not exist");

    const auto error = renameNoReplace (source, target);
    if (error == 0)
        return juce::Result::ok();
    // ENOTEMPTY comes from renaming a directory onto a non-empty one and means the target exists,
    // as EEXIST does.
    if (error == EEXIST || error == ENOTEMPTY)
        return juce::Result::fail (target.getFullPathName() + " exists");
    // Only EXDEV for a file falls through to copying; directories are never copied.
    if (error != EXDEV || source.isDirectory())
        return juce::Result::fail ("cannot move " + source.getFullPathName() + ": " + describeError (error));

    // Another file system: a checked copy that never replaces, then the original goes.
    if (const auto copied = copyFileWithoutReplacing (source, target); copied.failed())
        return copied;
    // If the delete fails, both the copy and the original remain and the result reports failure.
    if (! source.deleteFile())
        return juce::Result::fail ("copied, but cannot remove " + source.getFullPathName());
    return juce::Result::ok();
}
