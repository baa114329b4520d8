#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The vocabulary the plug-in's parts share: the note values a line is timed to, the stereo
// modes, and the parameter IDs. The parameter layout, the engine, the editor, the render tool
// and the tests all read them from here, so each is written down once.

//==============================================================================
// A note value: its text in the note list and on the drop-down, its spoken name, and its
// length in beats (quarter notes).
struct NoteValue
{
    const char* label;
    const char* name;
    float beats;
};

// Row k is note choice k + 1; choice 0 is "off" (the line is silent). Each length from a
// whole bar down to a 32nd comes plain, as a triplet (two thirds of it) and dotted (one and a
// half times it).
inline constexpr std::array<NoteValue, 18> noteValues { {
    { "1", "1 Bar", 4.0f },
    { "1T", "1 Bar T", 8.0f / 3.0f },
    { "1D", "1 Bar D", 6.0f },
    { "1/2", "2nd", 2.0f },
    { "1/2T", "2nd T", 4.0f / 3.0f },
    { "1/2D", "2nd D", 3.0f },
    { "1/4", "4th", 1.0f },
    { "1/4T", "4th T", 2.0f / 3.0f },
    { "1/4D", "4th D", 1.5f },
    { "1/8", "8th", 0.5f },
    { "1/8T", "8th T", 1.0f / 3.0f },
    { "1/8D", "8th D", 0.75f },
    { "1/16", "16th", 0.25f },
    { "1/16T", "16th T", 1.0f / 6.0f },
    { "1/16D", "16th D", 0.375f },
    { "1/32", "32nd", 0.125f },
    { "1/32T", "32nd T", 1.0f / 12.0f },
    { "1/32D", "32nd D", 0.1875f },
} };

inline constexpr int noteOff = 0; // the note choice that silences a line

// The note list in choice order: "off", then each row's label.
const juce::StringArray& noteChoices();

//==============================================================================
// How a line places its echoes between the two sides. The value is the choice index of the
// mode parameter, and so what the saved state holds.
enum class StereoMode
{
    standard, // each side echoes itself, widened by the decorrelator
    pingPong, // the echoes cross from side to side
    offset // one side echoes at once, the other a third of the delay later
};

inline constexpr int numStereoModes = 3;

// The mode list in choice order: "Standard", "Ping-Pong", "Offset".
const juce::StringArray& stereoModeChoices();

// The mode of a choice index; anything outside the list reads as Standard, the default.
constexpr StereoMode stereoModeFromChoice (int choice) noexcept
{
    return choice > 0 && choice < numStereoModes ? static_cast<StereoMode> (choice) : StereoMode::standard;
}

//==============================================================================
// The fields each of the four lines has a parameter for, in host order.
enum class LineField
{
    enabled,
    note,
    mode,
    feedback,
    tone,
    volume
};

namespace ParamIDs
{
// The ID of a line's parameter: line index 0 to 3 and "note" give "delay1_note" to
// "delay4_note".
juce::String forLine (int lineIndex, LineField field);

inline const juce::String MIX { "mix" };
inline const juce::String TEMPO_OVERRIDE_BPM { "tempo_override_bpm" };
} // namespace ParamIDs
