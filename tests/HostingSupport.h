#pragma once

#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testing_support
{
enum class Format
{
    vst3,
    lv2
};

inline const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Loads the built binary through the framework's hosting, as a DAW would.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (Format format, double rate = 48000.0, int block = 512)
{
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;

    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        pluginFormat->findAllTypesForFile (types, TAVLO_VST3_PATH);
    }
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        const juce::File bundle (TAVLO_LV2_PATH);
        const juce::FileSearchPath path (bundle.getParentDirectory().getFullPathName());
        for (const auto& uri : pluginFormat->searchPathsForPlugins (path, true, false))
            pluginFormat->findAllTypesForFile (types, uri);
    }

    if (types.isEmpty())
        return nullptr;

    juce::AudioPluginFormatManager manager;
    manager.addFormat (pluginFormat.release());
    juce::String error;
    auto instance = manager.createPluginInstance (*types[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Runs the input through in blocks, as a host's audio thread would.
inline juce::AudioBuffer<float> renderThrough (juce::AudioProcessor& processor,
                                               const juce::AudioBuffer<float>& input,
                                               int block)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, output.getNumSamples() - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (view, midi);
    }
    return output;
}

inline juce::AudioProcessorParameter* findByName (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

inline void setByName (juce::AudioProcessor& processor, const juce::String& name, float normalised)
{
    if (auto* p = findByName (processor, name))
        p->setValueNotifyingHost (normalised);
    else
        ADD_FAILURE() << "no parameter named " << name;
}
} // namespace testing_support
