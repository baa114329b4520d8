// Test and benchmark runs keep the window's per-user settings (its remembered size) in a
// folder of their own, so that neither the user's settings nor a previous run change what a
// new window looks like, and nothing is written into the user's configuration folder.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

class PrivateSettingsFolder
{
public:
    PrivateSettingsFolder()
    {
        folder.createDirectory();
#if JUCE_LINUX || JUCE_BSD
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
#endif
    }

    ~PrivateSettingsFolder() { folder.deleteRecursively(); }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("tavlo-settings-", "", false);
};
