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

#if JUCE_LINUX
// The paths of the shared objects with this file name that the process has mapped.
inline juce::StringArray mappedBinariesNamed (const juce::String& fileName)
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
#endif

// The framework's LV2 host knows every bundle on the system, and when two bundles declare
// the same URI it keeps the one it read first: an installed copy in ~/.lv2 or /usr/lib/lv2
// comes before the build. So TAVLO is looked up by its URI, and its binary must be the build's.
inline bool findBuiltLv2Plugin (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& types)
{
    const juce::File bundle (TAVLO_LV2_PATH);
    const auto known = format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
    format.findAllTypesForFile (types, TAVLO_LV2_URI);
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no LV2 plug-in with the URI " << TAVLO_LV2_URI << " next to " << bundle.getFullPathName()
                      << "; the host found only: " << known.joinIntoString (", ");
        return false;
    }
    return true;
}

// Loads the built binary through the framework's hosting, as a DAW would. Fails the test
// when the built plug-in cannot be found or loaded.
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltPlugin (Format format, double rate = 48000.0, int block = 512)
{
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;

    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        pluginFormat->findAllTypesForFile (types, TAVLO_VST3_PATH);
        if (types.isEmpty())
        {
            ADD_FAILURE() << "no VST3 plug-in in " << TAVLO_VST3_PATH;
            return nullptr;
        }
    }
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        if (! findBuiltLv2Plugin (*pluginFormat, types))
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
        ADD_FAILURE() << formatName (format) << " plug-in did not load";
        return nullptr;
    }

#if JUCE_LINUX
    if (format == Format::lv2)
    {
        const auto binaries = juce::File (TAVLO_LV2_PATH).findChildFiles (juce::File::findFiles, false, "*.so");
        const auto built = binaries.size() == 1 ? binaries[0].getLinkedTarget() : juce::File();
        const auto loaded = mappedBinariesNamed (built.getFileName());
        if (built == juce::File() || ! loaded.contains (built.getFullPathName()))
        {
            ADD_FAILURE() << "the LV2 host loaded another bundle with the URI " << TAVLO_LV2_URI << " ("
                          << loaded.joinIntoString (", ") << "), not the build in " << TAVLO_LV2_PATH;
            return nullptr;
        }
    }
#endif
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
