// Entry point of the window tests. Like the other suites' main, plus one step for bare X
// servers such as Xvfb: the framework looks up some window-manager atoms only if they
// already exist and then uses them unchecked when it creates a window; without a window
// manager they don't exist, and creating a window fails. Interning them first avoids that.
#include "PrivateSettings.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
    #include <X11/Xlib.h>

// The connection stays open until the process ends: a server whose last client leaves may
// reset, and the atoms would go with it.
static void internWindowManagerAtoms()
{
    static auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    // Every atom the framework's X11 layer only looks up, never creates.
    for (auto* name : { "WM_PROTOCOLS",
                        "WM_TAKE_FOCUS",
                        "WM_DELETE_WINDOW",
                        "_NET_WM_PING",
                        "WM_CHANGE_STATE",
                        "WM_STATE",
                        "_NET_WM_WINDOW_TYPE",
                        "_NET_WM_STATE",
                        "_NET_WM_STATE_HIDDEN",
                        "_NET_WM_STATE_FULLSCREEN",
                        "_NET_FRAME_EXTENTS",
                        "_NET_WORKAREA",
                        "_MOTIF_WM_HINTS",
                        "_WIN_HINTS",
                        "KWM_WIN_DECORATION",
                        "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                        "_NET_WM_ALLOWED_ACTIONS",
                        "_NET_WM_WINDOW_TYPE_COMBO",
                        "_NET_WM_WINDOW_TYPE_NORMAL",
                        "_NET_WM_ACTION_RESIZE",
                        "_NET_WM_ACTION_FULLSCREEN",
                        "_NET_WM_ACTION_MINIMIZE",
                        "_NET_WM_ACTION_CLOSE" })
        XInternAtom (display, name, False);

    XSync (display, False);
}
#endif

int main (int argc, char** argv)
{
    const PrivateSettingsFolder settings;
    ::testing::InitGoogleTest (&argc, argv);
#if JUCE_LINUX || JUCE_BSD
    internWindowManagerAtoms();
#endif
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
