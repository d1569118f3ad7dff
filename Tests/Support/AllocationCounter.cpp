// Counts the allocations one thread makes while it is armed. Normally the program replaces
// every form of the global operator new and delete; under ThreadSanitizer, whose runtime owns
// those, it counts through the sanitizer's allocation hook instead (which also sees malloc).

#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
    // Selected under GCC's ThreadSanitizer macro.
    #define ORV_COUNT_WITH_SANITIZER_HOOK 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        // Clang reports ThreadSanitizer through __has_feature instead.
        #define ORV_COUNT_WITH_SANITIZER_HOOK 1
    #endif
#endif

namespace
{
// Both are thread_local, so each thread counts only its own allocations between arming and
// disarming.
thread_local bool armed = false;
thread_local long counted = 0;
} // namespace

namespace testutils::allocations
{
// The count is reset before arming, so the value returned by disarmOnThisThread covers only this
// arming.
void armOnThisThread()
{
    counted = 0;
    armed = true;
}

long disarmOnThisThread()
{
    armed = false;
    return counted;
}
} // namespace testutils::allocations

#if ORV_COUNT_WITH_SANITIZER_HOOK
    #include <sanitizer/allocator_interface.h>

namespace
{
// The sanitizer calls this for every allocation, malloc included, on the allocating thread.
void onAllocation (const volatile void*, std::size_t)
{
    if (armed)
        ++counted;
}

void onRelease (const volatile void*) {}

// The hooks are installed during static initialisation, before any test can arm.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease);
} // namespace
#else
namespace
{
// The call is counted before malloc, so a failed request is counted too. A size of 0 is turned
// into 1 so that malloc returns a distinct pointer.
void* allocate (std::size_t size)
{
    if (armed)
        ++counted;
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (armed)
        ++counted;
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded up;
    // for example, size 10 with alignment 64 becomes 64.
    const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
    if (auto* p = std::aligned_alloc (a, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// Turns the bad_alloc thrown by allocate into the nullptr that the nothrow form must return.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t& tag) noexcept
{
    return operator new (size, a, tag);
}

// Every form frees with std::free, because both malloc and aligned_alloc memory are released by
// it; deletes are never counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif
