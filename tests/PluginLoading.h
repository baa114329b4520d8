#pragma once

#include "HostingSupport.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support
{
// Every file this process has mapped whose name ends in `fileName` (Linux).
inline juce::StringArray mappedFilesNamed (const juce::String& fileName)
{
    juce::StringArray paths;
    std::ifstream maps ("/proc/self/maps");
    for (std::string line; std::getline (maps, line);)
    {
        const auto slash = line.find ('/');
        if (slash == std::string::npos)
            continue;
        const juce::String path (line.substr (slash));
        if (path.endsWith ("/" + fileName))
            paths.addIfNotAlreadyThere (path);
    }
    return paths;
}

inline juce::String realPathOf (const juce::String& path)
{
    char resolved[PATH_MAX];
    return ::realpath (path.toRawUTF8(), resolved) != nullptr ? juce::String (resolved) : path;
}

// Loads TAVLO from the VST3 or LV2 bundle at `bundle`. The LV2 format reads every bundle on
// the system and keeps the first plug-in of each URI it finds, so TAVLO is asked for by its
// own URI, and the binary the process then maps must be the one inside `bundle`: anything
// else (another plug-in, or another copy of TAVLO that shadows this one) fails loudly.
inline std::unique_ptr<juce::AudioPluginInstance> loadPluginAt (Format format,
                                                                const juce::String& bundle,
                                                                double rate = 48000.0,
                                                                int block = 512)
{
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    const juce::File bundleDir (bundle);

    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        pluginFormat->findAllTypesForFile (types, bundle);
    }
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        pluginFormat->searchPathsForPlugins (juce::FileSearchPath (bundleDir.getParentDirectory().getFullPathName()), true, false);
        pluginFormat->findAllTypesForFile (types, JucePlugin_LV2URI);
    }

    if (types.isEmpty())
    {
        ADD_FAILURE() << formatName (format) << ": no plug-in " << (format == Format::lv2 ? JucePlugin_LV2URI : "") << " in "
                      << bundle;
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

    const auto binaryName = format == Format::vst3 ? "TAVLO.so" : "libTAVLO.so";
    const auto expectedFolder = realPathOf (bundleDir.getFullPathName()) + "/";
    const auto mapped = mappedFilesNamed (binaryName);
    if (instance != nullptr && mapped.isEmpty())
        ADD_FAILURE() << formatName (format) << ": no " << binaryName << " mapped after loading " << bundle;
    for (const auto& path : mapped)
        if (! path.startsWith (expectedFolder))
            ADD_FAILURE() << formatName (format) << ": loaded " << path << " instead of the one in " << bundle;

    return instance;
}
} // namespace testing_support
