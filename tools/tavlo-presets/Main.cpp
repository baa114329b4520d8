// Build step: writes the factory presets of Resources/presets.json as VST 3 preset files and
// as LV2 presets inside the LV2 bundle. Each preset's state is the block the plug-in itself
// saves after the preset's values are set, without the tempo override, so that loading a
// preset leaves the user's tempo as it is.
//
//   tavlo-presets DATA.json VST3_FOLDER LV2_BUNDLE
//
// VST3_FOLDER receives NAME.vstpreset for every preset (older .vstpreset files there are
// removed). LV2_BUNDLE receives factory-presets.ttl, and its manifest.ttl (written by the
// framework's generator) gets one entry per preset at its end, replacing any written before.

#include "FactoryPresets.h"

#include <iostream>

namespace
{
const juce::String manifestMarker = "# Factory presets, generated from the preset data by tavlo-presets";

// The processor class the VST 3 wrapper registers, as the 32 hexadecimal digits of a preset
// file's header.
juce::String vst3ClassId()
{
    const auto hex = [] (juce::uint32 value)
    { return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 8); };
    return (hex (0xABCDEF01u) + hex (0x9182FAEBu) + hex ((juce::uint32) JucePlugin_ManufacturerCode)
            + hex ((juce::uint32) JucePlugin_PluginCode))
        .toUpperCase();
}

// The state the plug-in saves, without the tempo override.
bool presetState (const tavlo::FactoryPreset& preset, juce::MemoryBlock& state, juce::String& error)
{
    TAVLOAudioProcessor processor;
    processor.feed.reset();
    if (! tavlo::applyFactoryPreset (processor, preset, error))
        return false;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr)
    {
        error = "the processor saved no state";
        return false;
    }
    for (auto* child : xml->getChildIterator())
    {
        if (child->getStringAttribute ("id") == ParamIDs::TEMPO_OVERRIDE_BPM)
        {
            xml->removeChildElement (child, true);
            break;
        }
    }
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return true;
}

// A VST 3 preset file: header ('VST3', version 1, class id, offset of the chunk list), the
// component state, and the list naming that one 'Comp' chunk.
juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& state)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (vst3ClassId().toRawUTF8(), 32);
    out.writeInt64 (headerSize + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

juce::String presetUri (const juce::String& name)
{
    juce::String slug;
    for (auto c : name.toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : "-");
    return juce::String (JucePlugin_LV2URI) + "/presets/" + slug;
}

int fail (const juce::String& message)
{
    std::cerr << "tavlo-presets: " << message << std::endl;
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 4)
        return fail ("usage: tavlo-presets DATA.json VST3_FOLDER LV2_BUNDLE");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto data = cwd.getChildFile (argv[1]);
    const auto vst3Folder = cwd.getChildFile (argv[2]);
    const auto bundle = cwd.getChildFile (argv[3]);
    const auto manifest = bundle.getChildFile ("manifest.ttl");

    juce::String error;
    const auto presets = tavlo::parseFactoryPresets (data.loadFileAsString(), error);
    if (! presets)
        return fail (data.getFullPathName() + ": " + error);
    if (! manifest.existsAsFile())
        return fail ("no manifest.ttl in " + bundle.getFullPathName());
    if (! vst3Folder.createDirectory())
        return fail ("cannot make " + vst3Folder.getFullPathName());

    for (const auto& old : vst3Folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();

    const juce::String stateKey = juce::String (JucePlugin_LV2URI) + ":StateString";
    juce::String ttl = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "\n"
                       "<"
                       + stateKey
                       + ">\n"
                         "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
                         "\trdfs:label \"TAVLO state\" ;\n"
                         "\trdfs:comment \"The plug-in's whole state, as its LV2 wrapper stores and restores it\" ;\n"
                         "\trdfs:range <http://lv2plug.in/ns/ext/atom#String> .\n";
    juce::String entries = manifestMarker + "\n";
    juce::StringArray uris;

    for (const auto& preset : *presets)
    {
        juce::MemoryBlock state;
        if (! presetState (preset, state, error))
            return fail (error);

        const auto file = vst3Folder.getChildFile (preset.name + ".vstpreset");
        const auto bytes = vst3PresetFile (state);
        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
            return fail ("cannot write " + file.getFullPathName());

        const auto uri = presetUri (preset.name);
        if (uris.contains (uri))
            return fail ("two presets have the address " + uri);
        uris.add (uri);

        const auto subject = "<" + uri
                             + ">\n"
                               "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                               "\t<http://lv2plug.in/ns/lv2core#appliesTo> <" JucePlugin_LV2URI "> ;\n"
                               "\t<http://www.w3.org/2000/01/rdf-schema#label> \""
                             + preset.name + "\" ;\n";
        entries << "\n" << subject << "\t<http://www.w3.org/2000/01/rdf-schema#seeAlso> <factory-presets.ttl> .\n";
        ttl << "\n"
            << subject << "\tstate:state [\n\t\t<" << stateKey << "> \"" << state.toBase64Encoding() << "\"\n\t] .\n";
    }

    if (! bundle.getChildFile ("factory-presets.ttl").replaceWithText (ttl))
        return fail ("cannot write factory-presets.ttl in " + bundle.getFullPathName());

    // The framework's manifest, without what an earlier run added, then this run's entries.
    auto text = manifest.loadFileAsString();
    if (text.contains (manifestMarker))
        text = text.upToFirstOccurrenceOf (manifestMarker, false, false);
    if (! manifest.replaceWithText (text.trimEnd() + "\n\n" + entries))
        return fail ("cannot write " + manifest.getFullPathName());

    std::cout << "tavlo-presets: " << presets->size() << " presets" << std::endl;
    return 0;
}
