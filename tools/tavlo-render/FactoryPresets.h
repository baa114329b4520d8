#pragma once

#include "PluginProcessor.h"

#include <optional>
#include <vector>

namespace tavlo
{
// One factory preset: its name and a value for every parameter but the tempo override, each
// as text in the parameter's own units or by its text ("1/8D", "Ping-Pong", "on", "0.35").
struct FactoryPreset
{
    juce::String name;
    std::vector<std::pair<juce::String, juce::String>> values;
};

// Reads the preset data file's text (Resources/presets.json). Returns nothing and sets error
// when it is not a list of named presets with values, or when two share a name or a name
// could not be a file name.
std::optional<std::vector<FactoryPreset>> parseFactoryPresets (const juce::String& json, juce::String& error);

// The presets built into this program from the data file.
const std::vector<FactoryPreset>& factoryPresets();

// The built-in preset of a name (letter case ignored), or nullptr.
const FactoryPreset* findFactoryPreset (const juce::String& name);

// The names of the built-in presets, in their order.
juce::StringArray factoryPresetNames();

// Sets the processor's parameters to the preset's values, the tempo override left alone.
// Fails, changing nothing, when the preset misses a parameter, names one twice, sets the
// tempo override or has a value its parameter does not take.
bool applyFactoryPreset (TAVLOAudioProcessor& processor, const FactoryPreset& preset, juce::String& error);

// The text of the data file, compiled in by the build.
const char* factoryPresetData();
} // namespace tavlo
