/*
 * Builds each choice list once, on first use, and the per-line parameter IDs. The note list is
 * "off" followed by each noteValues label, so note choice k + 1 is row k.
 */
#include "Parameters.h"

const juce::StringArray& noteChoices()
{
    static const juce::StringArray choices = []
    {
        juce::StringArray list { "off" };
        for (const auto& note : noteValues)
            list.add (note.label);
        return list;
    }();
    return choices;
}

const juce::StringArray& stereoModeChoices()
{
    static const juce::StringArray choices { "Standard", "Ping-Pong", "Offset" };
    // Debug builds check that the list and numStereoModes agree.
    jassert (choices.size() == numStereoModes);
    return choices;
}

juce::String ParamIDs::forLine (int lineIndex, LineField field)
{
    static constexpr std::array<const char*, 6> fieldNames { "enabled", "note", "mode", "feedback", "tone", "volume" };
    // The field's enum value picks its name, so lineIndex 2 with tone gives "delay3_tone".
    return "delay" + juce::String (lineIndex + 1) + "_" + fieldNames[static_cast<size_t> (field)];
}
