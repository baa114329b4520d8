#pragma once

#include "TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cstdlib>

namespace testing_support
{
enum class Format
{
    vst3,
    lv2
};

inline const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Every file this process has mapped whose name ends in `fileName` (Linux).
inline juce::StringArray mappedFilesNamed (const juce::String& fileName)
{
    juce::StringArray lines, paths;
    lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto path = line.fromFirstOccurrenceOf (" /", true, false).trim();
        if (path.endsWith ("/" + fileName))
            paths.addIfNotAlreadyThere (path);
    }
    return paths;
}

// Loads TAVLO from the VST3 or LV2 bundle at `bundle`, through the framework's hosting, as a
// DAW would. The LV2 format reads every bundle on the system and keeps the first plug-in of
// each URI it finds (~/.lv2 and /usr/lib/lv2 come before anything else), so TAVLO is asked
// for by its own URI, and the binary the process then maps must be the one inside `bundle`:
// anything else (another plug-in, or another copy of TAVLO that shadows this one) fails the
// test loudly.
inline std::unique_ptr<juce::AudioPluginInstance>
    loadPluginAt (Format format, const juce::String& bundle, double rate = 48000.0, int block = 512)
{
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    const juce::File bundleDir (bundle);
    juce::StringArray known;

    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        pluginFormat->findAllTypesForFile (types, bundle);
    }
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        known = pluginFormat->searchPathsForPlugins (
            juce::FileSearchPath (bundleDir.getParentDirectory().getFullPathName()), true, false);
        pluginFormat->findAllTypesForFile (types, JucePlugin_LV2URI);
    }

    if (types.isEmpty())
    {
        ADD_FAILURE() << formatName (format) << ": no plug-in " << (format == Format::lv2 ? JucePlugin_LV2URI : "")
                      << " in " << bundle << "; the host found only: " << known.joinIntoString (", ");
        return nullptr;
    }

    juce::AudioPluginFormatManager manager;
#if JUCE_MAJOR_VERSION >= 8
    manager.addFormat (std::move (pluginFormat));
#else
    manager.addFormat (pluginFormat.release());
#endif
    juce::String error;
    auto instance = manager.createPluginInstance (*types[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    if (instance == nullptr)
    {
        ADD_FAILURE() << formatName (format) << " plug-in did not load from " << bundle;
        return nullptr;
    }

#if JUCE_LINUX
    const auto binaryName = format == Format::vst3 ? "TAVLO.so" : "libTAVLO.so";
    char resolved[PATH_MAX];
    const auto expectedFolder =
        juce::String (::realpath (bundle.toRawUTF8(), resolved) != nullptr ? resolved : bundle.toRawUTF8()) + "/";
    const auto mapped = mappedFilesNamed (binaryName);
    if (mapped.isEmpty())
        ADD_FAILURE() << formatName (format) << ": no " << binaryName << " mapped after loading " << bundle;
    for (const auto& path : mapped)
        if (! path.startsWith (expectedFolder))
            ADD_FAILURE() << formatName (format) << ": loaded " << path << " instead of the one in " << bundle;
#endif
    return instance;
}

#ifdef TAVLO_VST3_PATH
// The plug-in as built in this tree.
inline std::unique_ptr<juce::AudioPluginInstance>
    loadBuiltPlugin (Format format, double rate = 48000.0, int block = 512)
{
    return loadPluginAt (format, format == Format::vst3 ? TAVLO_VST3_PATH : TAVLO_LV2_PATH, rate, block);
}
#endif

// Runs the input through in blocks, as a host's audio thread would.
inline juce::AudioBuffer<float>
    renderThrough (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int block)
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
