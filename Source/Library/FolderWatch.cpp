#include "FolderWatch.h"
#include "CurveFile.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
    #include <sys/inotify.h>
    #include <unistd.h>

    #include <cerrno>
    #include <cstring>
#endif

namespace
{
#if JUCE_LINUX
constexpr uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
                                   | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Hidden names (the order files and the checked writer's temporary files among them) and
// files other than curves are no part of the library. name is padded with NULs to length.
bool concernsLibrary (uint32_t mask, const char* name, uint32_t length)
{
    if ((mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || length == 0)
        return true;
    const auto text = juce::String::fromUTF8 (name, (int) strnlen (name, length));
    if (text.isEmpty())
        return true;
    if (text.startsWithChar ('.'))
        return false;
    return (mask & IN_ISDIR) != 0 || text.endsWithIgnoreCase (CurveFile::extension);
}
#endif
} // namespace

FolderWatch::FolderWatch()
{
#if JUCE_LINUX
    descriptor = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
#endif
}

FolderWatch::~FolderWatch()
{
#if JUCE_LINUX
    if (descriptor >= 0)
        ::close (descriptor);
#endif
}

void FolderWatch::beginScan()
{
#if JUCE_LINUX
    if (descriptor < 0)
        return;
    (void) takeChanges();
    scanned.clear();
    watching = true;
#endif
}

void FolderWatch::add (const std::string& folder)
{
#if JUCE_LINUX
    if (descriptor < 0)
        return;

    // A folder watched already keeps its descriptor.
    const auto wd = inotify_add_watch (descriptor, folder.c_str(), watchedEvents | IN_ONLYDIR);
    if (wd < 0)
    {
        watching = false; // gone meanwhile, or the watch limit: every look says "maybe"
        return;
    }
    watches.insert (wd);
    scanned.insert (wd);
#else
    (void) folder;
#endif
}

void FolderWatch::endScan()
{
#if JUCE_LINUX
    for (auto it = watches.begin(); it != watches.end();)
    {
        if (scanned.count (*it) > 0)
        {
            ++it;
            continue;
        }
        inotify_rm_watch (descriptor, *it);
        it = watches.erase (it);
    }
#endif
}

bool FolderWatch::takeChanges()
{
#if JUCE_LINUX
    if (descriptor < 0)
        return true;

    bool changed = ! watching;
    alignas (inotify_event) char buffer[16384];
    for (;;)
    {
        const auto length = ::read (descriptor, buffer, sizeof (buffer));
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
        {
            if (length < 0 && errno != EAGAIN)
                changed = true;
            break;
        }
        for (ssize_t offset = 0; offset < length;)
        {
            inotify_event event;
            std::memcpy (&event, buffer + offset, sizeof (event));
            const auto* name = buffer + offset + sizeof (inotify_event);
            // A watch removed by endScan() ends with IN_IGNORED; its folder left the library.
            const auto removedHere = (event.mask & IN_IGNORED) != 0 && watches.count (event.wd) == 0;
            changed = changed || (! removedHere && concernsLibrary (event.mask, name, event.len));
            offset += (ssize_t) (sizeof (inotify_event) + event.len);
        }
    }
    return changed;
#else
    return true;
#endif
}
