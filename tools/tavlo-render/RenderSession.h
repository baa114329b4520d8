#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

namespace tavlo
{
// Everything the command line asks for.
struct RenderOptions
{
    juce::File input; // empty: render the built-in demo
    juce::File output;
    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in order
    std::optional<double> hostBpm;
    juce::File stateIn;
    juce::File stateOut;
    int blockSize = 512;
    double sampleRate = 48000.0;
    std::optional<double> tailSeconds; // none: until the echoes have died away
    juce::String preset; // a factory preset's name, applied before the state file and the settings
    bool listPresets = false; // --list-presets: print the names instead of rendering

    // --snapshot FILE.png: instead of rendering audio, write a picture of the plug-in's
    // window after its opening sweep, optionally with one line's note list open
    // (--snapshot-list N) or a tooltip shown (--snapshot-tooltip), at a size step (--zoom).
    juce::File snapshot;
    int snapshotList = 0; // 0: every list closed
    bool snapshotTooltip = false;
    int snapshotZoom = 100; // --zoom PERCENT: the window's size step
};

// Parses argv into options. On failure returns nothing and sets error.
std::optional<RenderOptions> parseArguments (const juce::StringArray& args, juce::String& error);

// Turns the text of a --set value into the parameter's real value: a number in the
// parameter's own units, a choice's text, or on/off for a switch. Returns nothing and
// sets error when the text fits no value of the parameter.
std::optional<float>
    parseParameterValue (juce::RangedAudioParameter& parameter, const juce::String& text, juce::String& error);

// Sets each parameter named in the list to its value, as parsed by parseParameterValue, in order.
// Stops at the first unknown id or bad value, with the error set.
bool applySettings (TAVLOAudioProcessor& processor,
                    const std::vector<std::pair<juce::String, juce::String>>& settings,
                    juce::String& error);

// Renders as described by the options. Returns the process exit code; messages for the
// user go to the two streams.
int runRender (const RenderOptions& options, juce::String& summary, juce::String& error);

// Writes the window picture that options.snapshot asks for. Returns the exit code.
int runSnapshot (const RenderOptions& options, juce::String& summary, juce::String& error);

juce::String usage();
} // namespace tavlo
