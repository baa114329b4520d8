/*
 * Runs every test while a PrivateSettingsFolder and JUCE's GUI initialiser live, then deletes
 * shutdown singletons before returning.
 */
#include "PrivateSettings.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const PrivateSettingsFolder settings;
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
