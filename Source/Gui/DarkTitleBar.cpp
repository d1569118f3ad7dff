/*
 * Asks for a dark native title bar on Windows by finding the window manager's attribute setter in
 * its library at run time and calling it on the window's handle. On other platforms it does
 * nothing.
 */
#include "DarkTitleBar.h"

#if JUCE_WINDOWS
    #include <windows.h>
#endif

void applyDarkTitleBar (juce::Component& window)
{
#if JUCE_WINDOWS
    auto* peer = window.getPeer();
    // There is no peer until the window is on the desktop, so a call made before that has no
    // effect.
    if (peer == nullptr)
        return;

    if (auto* handle = (HWND) peer->getNativeHandle())
    {
        if (auto* dwm = LoadLibraryA ("dwmapi.dll"))
        {
            using SetAttribute = HRESULT (WINAPI*) (HWND, DWORD, LPCVOID, DWORD);
            if (auto setAttribute = (SetAttribute) GetProcAddress (dwm, "DwmSetWindowAttribute"))
            {
                const BOOL dark = 1;
                // 20 is the immersive dark-mode attribute; early Windows 10 builds used 19.
                setAttribute (handle, 20, &dark, sizeof (dark));
                setAttribute (handle, 19, &dark, sizeof (dark));
            }
            // The library is freed whether or not the entry point was found, which pairs it with
            // the load above.
            FreeLibrary (dwm);
        }
    }
#else
    juce::ignoreUnused (window);
#endif
}
