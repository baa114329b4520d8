// The factory presets as hosts get them: the LV2 presets through lilv, the reference LV2 host
// library, in a small host of its own; the .vstpreset files through the framework's VST3
// hosting; and both against the data they were generated from.

#include "FactoryPresets.h"
#include "HostingSupport.h"
#include "ScratchFiles.h"
#include "ToolRunner.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
using Values = std::map<juce::String, float>;

const juce::String parameterUriPrefix = juce::String (JucePlugin_LV2URI) + ":";
constexpr float overrideTempo = 90.0f; // the user's tempo override, which no preset may touch

// The parameter values, in their own units, that the preset sets (every one but the tempo
// override) as the processor takes them from the data's texts.
Values expectedValues (const tavlo::FactoryPreset& preset)
{
    TAVLOAudioProcessor processor;
    processor.feed.reset();
    juce::String error;
    EXPECT_TRUE (tavlo::applyFactoryPreset (processor, preset, error)) << error;

    Values values;
    for (auto* p : processor.getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*p);
        if (ranged.getParameterID() != ParamIDs::TEMPO_OVERRIDE_BPM)
            values[ranged.getParameterID()] = ranged.convertFrom0to1 (ranged.getValue());
    }
    return values;
}

// A hosted plug-in's values in their own units. Its parameters come in TAVLO's order (the VST3
// host appends a bypass switch), so each is read with the range of TAVLO's own at that place.
Values valuesOf (juce::AudioProcessor& hosted)
{
    static TAVLOAudioProcessor reference;
    const auto& ours = reference.getParameters();
    Values values;
    for (int i = 0; i < ours.size() && i < hosted.getParameters().size(); ++i)
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*ours[i]);
        values[ranged.getParameterID()] = ranged.convertFrom0to1 (hosted.getParameters()[i]->getValue());
    }
    return values;
}

// A short stereo loop with sharp hits and a held tone, different on the two sides.
juce::AudioBuffer<float> testSignal (int length)
{
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (16);
    for (int s = 0; s < length; ++s)
    {
        const float hit = (s % 12000) < 400 ? (random.nextFloat() - 0.5f) * 1.2f : 0.0f;
        signal.setSample (0, s, hit + 0.2f * std::sin (0.031f * (float) s));
        signal.setSample (1, s, 0.7f * hit + 0.2f * std::sin (0.017f * (float) s));
    }
    return signal;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

//==============================================================================
// A minimal LV2 host on lilv: it reads only the built bundle, offers the features TAVLO's
// wrapper needs (urid:map, opts:options with the block sizes, bufs:boundedBlockLength),
// restores presets through lilv's state functions, and reads the parameter values the plug-in
// reports as patch:Set messages on its output port.
class Lv2Host
{
public:
    static constexpr uint32_t sequenceBytes = 1 << 16;

    Lv2Host()
    {
        world = lilv_world_new();
        auto* bundle = lilv_new_file_uri (world, nullptr, (juce::String (TAVLO_LV2_PATH) + "/").toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uri = lilv_new_uri (world, JucePlugin_LV2URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2Host()
    {
        close();
        lilv_world_free (world);
    }

    const LilvPlugin* plugin = nullptr;

    // Every preset the bundle lists for the plug-in, by label.
    std::map<juce::String, const LilvNode*> presets()
    {
        std::map<juce::String, const LilvNode*> found;
        auto* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
        auto* label = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label");
        if (related != nullptr)
            lilv_nodes_free (related);
        related = lilv_plugin_get_related (plugin, presetClass);
        LILV_FOREACH (nodes, i, related)
        {
            const auto* preset = lilv_nodes_get (related, i);
            lilv_world_load_resource (world, preset);
            if (auto* name = lilv_world_get (world, preset, label, nullptr))
            {
                found[juce::String::fromUTF8 (lilv_node_as_string (name))] = preset;
                lilv_node_free (name);
            }
        }
        lilv_node_free (label);
        lilv_node_free (presetClass);
        return found;
    }

    LilvState* stateOf (const LilvNode* preset) { return lilv_state_new_from_world (world, &map, preset); }

    LilvState* stateFromText (const char* turtle) { return lilv_state_new_from_string (world, &map, turtle); }

    bool open (double rate, int block)
    {
        maxBlock = block;
        options = { { LV2_OPTIONS_INSTANCE,
                      0,
                      urid (LV2_BUF_SIZE__maxBlockLength),
                      sizeof (int32_t),
                      urid (LV2_ATOM__Int),
                      &maxBlock },
                    { LV2_OPTIONS_INSTANCE,
                      0,
                      urid (LV2_BUF_SIZE__minBlockLength),
                      sizeof (int32_t),
                      urid (LV2_ATOM__Int),
                      &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &map };
        unmapFeature = { LV2_URID__unmap, &unmap };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (instance == nullptr)
            return false;

        const auto ports = lilv_plugin_get_num_ports (plugin);
        std::vector<float> defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        controls.assign (ports, 0.0f);

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& buffers = input ? audioIn : audioOut;
                buffers.emplace_back ((size_t) block, 0.0f);
                lilv_instance_connect_port (instance, i, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, input ? (void*) atomIn.data() : (void*) atomOut.data());
            else
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }
        lilv_node_free (inputClass);
        lilv_node_free (atomClass);
        lilv_node_free (audioClass);

        lilv_instance_activate (instance);
        return audioIn.size() == 2 && audioOut.size() == 2;
    }

    void close()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
            instance = nullptr;
        }
        if (related != nullptr)
            lilv_nodes_free (related);
        related = nullptr;
    }

    void restore (const LilvState* state)
    {
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    }

    // Sets a parameter as a host does: a patch:Set on the input port, read in the next run.
    void queueSet (const juce::String& id, float value) { pending.emplace_back (id, value); }

    // Runs one block (the input's channels, at most the opened block size) and returns the
    // output; the values reported in it are gathered into reported.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int start, int n)
    {
        for (size_t c = 0; c < 2; ++c)
            std::copy (
                input.getReadPointer ((int) c, start), input.getReadPointer ((int) c, start) + n, audioIn[c].begin());

        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), sequenceBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& [id, value] : pending)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urid (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urid (parameterUriPrefix + id));
            lv2_atom_forge_key (&forge, urid (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        pending.clear();

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.type = urid (LV2_ATOM__Chunk);
        out->atom.size = sequenceBytes - sizeof (LV2_Atom);

        lilv_instance_run (instance, (uint32_t) n);

        const auto setType = urid (LV2_PATCH__Set);
        const auto propertyKey = urid (LV2_PATCH__property);
        const auto valueKey = urid (LV2_PATCH__value);
        if (out->atom.type == urid (LV2_ATOM__Sequence))
        {
            LV2_ATOM_SEQUENCE_FOREACH (out, event)
            {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                if (event->body.type != urid (LV2_ATOM__Object) || object->body.otype != setType)
                    continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, propertyKey, &property, valueKey, &value, 0);
                if (property != nullptr && value != nullptr && value->type == urid (LV2_ATOM__Float))
                {
                    const auto uri = uriOf (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                    reported[uri.fromFirstOccurrenceOf (parameterUriPrefix, false, false)] =
                        reinterpret_cast<const LV2_Atom_Float*> (value)->body;
                }
            }
        }

        juce::AudioBuffer<float> output (2, n);
        for (size_t c = 0; c < 2; ++c)
            output.copyFrom ((int) c, 0, audioOut[c].data(), n);
        return output;
    }

    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += maxBlock)
        {
            const int n = juce::jmin (maxBlock, input.getNumSamples() - start);
            const auto block = run (input, start, n);
            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, start, block, c, 0, n);
        }
        return output;
    }

    Values reported;

private:
    LV2_URID urid (const juce::String& uri)
    {
        const auto key = uri.toStdString();
        if (const auto found = ids.find (key); found != ids.end())
            return found->second;
        uris.push_back (key);
        return ids[key] = (LV2_URID) uris.size();
    }

    juce::String uriOf (LV2_URID id) const
    {
        return id >= 1 && id <= uris.size() ? juce::String (uris[id - 1]) : juce::String();
    }

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Lv2Host*> (handle)->urid (juce::String::fromUTF8 (uri));
    }

    static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        const auto& all = static_cast<Lv2Host*> (handle)->uris;
        return id >= 1 && id <= all.size() ? all[id - 1].c_str() : nullptr;
    }

    LilvWorld* world = nullptr;
    LilvNodes* related = nullptr;
    LilvInstance* instance = nullptr;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
    LV2_URID_Map map { this, mapUri };
    LV2_URID_Unmap unmap { this, unmapUri };
    int32_t maxBlock = 512, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<float> controls;
    std::vector<uint64_t> atomIn = std::vector<uint64_t> (sequenceBytes / 8),
                          atomOut = std::vector<uint64_t> (sequenceBytes / 8);
    std::vector<std::pair<juce::String, float>> pending;
};

void expectValues (const Values& actual, const Values& expected, const juce::String& what)
{
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find (id);
        if (found == actual.end())
            ADD_FAILURE() << what << ": no value for " << id;
        else
            EXPECT_NEAR (found->second, value, 1.0e-6f) << what << ": " << id;
    }
}

class FactoryPresets : public ScratchFolderTest
{
protected:
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        ASSERT_GE (tavlo::factoryPresets().size(), 16u);
    }
};
} // namespace

//==============================================================================
// The files the build wrote hold exactly the presets of the data file, each with every value.
TEST_F (FactoryPresets, GeneratedFilesMatchTheData)
{
    juce::String error;
    const auto data = tavlo::parseFactoryPresets (juce::File (TAVLO_PRESET_DATA).loadFileAsString(), error);
    ASSERT_TRUE (data.has_value()) << error;
    ASSERT_EQ (data->size(), tavlo::factoryPresets().size()); // the render tool's copy is the same data

    juce::StringArray expectedFiles;
    for (const auto& preset : *data)
        expectedFiles.add (preset.name + ".vstpreset");
    juce::StringArray files;
    for (const auto& f : juce::File (TAVLO_VST3_PRESET_DIR).findChildFiles (juce::File::findFiles, false))
        files.add (f.getFileName());
    expectedFiles.sort (false);
    files.sort (false);
    EXPECT_EQ (files, expectedFiles);

    const auto classId = (juce::String::toHexString ((juce::int64) 0xABCDEF01u) + "9182FAEB"
                          + juce::String::toHexString ((juce::int64) (juce::uint32) JucePlugin_ManufacturerCode)
                          + juce::String::toHexString ((juce::int64) (juce::uint32) JucePlugin_PluginCode))
                             .toUpperCase();

    for (const auto& preset : *data)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_EQ (preset.values.size(), 25u); // all 26 parameters but the tempo override

        // The file as the VST 3 preset format lays it out, read by hand.
        juce::MemoryBlock file;
        ASSERT_TRUE (
            juce::File (TAVLO_VST3_PRESET_DIR).getChildFile (preset.name + ".vstpreset").loadFileAsData (file));
        const auto* bytes = static_cast<const char*> (file.getData());
        ASSERT_GT (file.getSize(), 48u);
        EXPECT_EQ (std::memcmp (bytes, "VST3", 4), 0);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), 1u);
        EXPECT_EQ (juce::String (bytes + 8, 32), classId);
        const auto listAt = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + 40);
        ASSERT_EQ (listAt + 8 + 20, file.getSize());
        EXPECT_EQ (std::memcmp (bytes + listAt, "List", 4), 0);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + listAt + 4), 1u);
        EXPECT_EQ (std::memcmp (bytes + listAt + 8, "Comp", 4), 0);
        const auto compAt = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + listAt + 12);
        const auto compSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + listAt + 20);
        ASSERT_EQ (compAt, 48u);
        ASSERT_EQ (compAt + compSize, listAt);

        // Its state: one PARAM per value of the data, none for the tempo override.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes + compAt, (int) compSize);
        ASSERT_NE (xml, nullptr);
        const auto expected = expectedValues (preset);
        Values stored;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            stored[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
        EXPECT_EQ (stored.size(), expected.size());
        EXPECT_EQ (stored.count (ParamIDs::TEMPO_OVERRIDE_BPM), 0u);
        expectValues (stored, expected, "vstpreset state");
    }
}

// Every LV2 preset loaded through lilv into a plug-in instance run by lilv gives the preset's
// values, leaves the tempo override alone, and sounds, byte for byte, as the render tool does
// with that preset at the same tempo and block size.
TEST_F (FactoryPresets, Lv2PresetsThroughLilv)
{
    Lv2Host host;
    ASSERT_NE (host.plugin, nullptr) << "lilv finds no " << JucePlugin_LV2URI << " in " << TAVLO_LV2_PATH;
    const auto listed = host.presets();

    juce::StringArray labels;
    for (const auto& [label, node] : listed)
        labels.add (label);
    auto expectedLabels = tavlo::factoryPresetNames();
    expectedLabels.add ("Default"); // the framework's one program
    expectedLabels.sort (false);
    EXPECT_EQ (labels, expectedLabels);

    // A second of the loop and a second and a half of silence for the echoes, as one file: the
    // render tool then hands the processor the same input blocks as the LV2 host does (a tail it
    // renders itself comes in blocks marked silent, which may differ in the sign of a zero).
    constexpr int block = 256;
    const auto input = testSignal (48000);
    juce::AudioBuffer<float> padded (2, input.getNumSamples() + 72000);
    padded.clear();
    for (int c = 0; c < 2; ++c)
        padded.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    const auto inWav = file ("in.wav");
    writeWav (inWav, padded, 48000.0);

    for (const auto& preset : tavlo::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        ASSERT_EQ (listed.count (preset.name), 1u);

        // The state is read with the same host (and URI map) that restores it.
        Lv2Host instanceHost;
        ASSERT_TRUE (instanceHost.open (48000.0, block));
        auto* state = instanceHost.stateOf (instanceHost.presets().at (preset.name));
        ASSERT_NE (state, nullptr);
        instanceHost.queueSet (ParamIDs::TEMPO_OVERRIDE_BPM, overrideTempo);
        instanceHost.run (padded, 0, 1); // the host's tempo override arrives
        instanceHost.restore (state);
        lilv_state_free (state);

        // The wrapper reports every value in the run after a restore.
        instanceHost.reported.clear();
        juce::AudioBuffer<float> silent (2, 1);
        silent.clear();
        instanceHost.run (silent, 0, 1);
        expectValues (instanceHost.reported, expectedValues (preset), "LV2 after the preset");
        EXPECT_EQ (instanceHost.reported[ParamIDs::TEMPO_OVERRIDE_BPM], overrideTempo);
        instanceHost.close();

        // A fresh instance for the audio, so that both start from silence.
        Lv2Host audioHost;
        ASSERT_TRUE (audioHost.open (48000.0, block));
        auto* again = audioHost.stateOf (audioHost.presets().at (preset.name));
        audioHost.restore (again);
        lilv_state_free (again);
        audioHost.queueSet (ParamIDs::TEMPO_OVERRIDE_BPM, overrideTempo);
        const auto hosted = audioHost.render (padded);

        const auto outWav = file ("out.wav");
        const auto result = runTool ({ "--preset",
                                       preset.name,
                                       "--set",
                                       "tempo_override_bpm=" + juce::String (overrideTempo),
                                       "--block",
                                       juce::String (block),
                                       "--tail",
                                       "0",
                                       inWav.getFullPathName(),
                                       outWav.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        double rate = 0.0;
        const auto rendered = readWav (outWav, rate);
        EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.01f);
        EXPECT_TRUE (sameBits (hosted, rendered)) << "the LV2 plug-in and the render tool differ";
    }
}

// A state that is not TAVLO's (a broken block, or none at all) loaded through lilv changes nothing.
TEST_F (FactoryPresets, Lv2BrokenPresetChangesNothing)
{
    Lv2Host host;
    ASSERT_NE (host.plugin, nullptr);
    ASSERT_TRUE (host.open (48000.0, 256));
    juce::AudioBuffer<float> silent (2, 1);
    silent.clear();
    host.queueSet ("mix", 0.25f);
    host.run (silent, 0, 1);
    host.run (silent, 0, 1);
    const auto before = host.reported;
    ASSERT_EQ (before.size(), 26u);

    const auto stateKey = juce::String (JucePlugin_LV2URI) + ":StateString";
    const juce::String broken[] = {
        "\"12.garbage\"", // not a state block
        "\"\"", // empty
        "\"" + juce::MemoryBlock ("VC2!\x10\0\0\0<Parameters><PA", 20).toBase64Encoding() + "\"", // cut short
    };
    for (const auto& value : broken)
    {
        SCOPED_TRACE (value);
        const auto turtle = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                            "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                            "<urn:broken> a pset:Preset ;\n"
                            "  <http://lv2plug.in/ns/lv2core#appliesTo> <" JucePlugin_LV2URI "> ;\n"
                            "  state:state [ <"
                            + stateKey + "> " + value + " ] .\n";
        auto* state = host.stateFromText (turtle.toRawUTF8());
        ASSERT_NE (state, nullptr);
        host.restore (state);
        lilv_state_free (state);
        // The wrapper reports every parameter that changes; a refused state changes none.
        host.reported.clear();
        host.run (silent, 0, 1);
        EXPECT_TRUE (host.reported.empty());
    }

    // While a sound preset, restored the same way, is reported in full.
    auto* good = host.stateOf (host.presets().at ("Slapback"));
    ASSERT_NE (good, nullptr);
    host.restore (good);
    lilv_state_free (good);
    host.run (silent, 0, 1);
    EXPECT_EQ (host.reported.size(), 26u);
    EXPECT_EQ (host.reported["mix"], 0.35f);
}

//==============================================================================
namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    if (plugin != nullptr)
    {
        // The user's tempo override, which reaches the plug-in with the next block.
        setByName (*plugin, "Tempo Override BPM", (overrideTempo - 40.0f) / 200.0f);
        plugin->prepareToPlay (48000.0, 512);
        renderThrough (*plugin, silence (512), 512);
        plugin->releaseResources();
    }
    return plugin;
}

// The framework's reader of .vstpreset files (deprecated in favour of its extensions visitor,
// which runs the same code).
bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file)
{
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    return juce::VST3PluginFormat::setStateFromVSTPresetFile (&plugin, file);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

juce::MemoryBlock presetFile (const juce::String& name)
{
    juce::MemoryBlock data;
    juce::File (TAVLO_VST3_PRESET_DIR).getChildFile (name + ".vstpreset").loadFileAsData (data);
    return data;
}
} // namespace

// Every .vstpreset loaded through the framework's VST3 hosting gives the preset's values and
// leaves the tempo override alone.
TEST_F (FactoryPresets, Vst3PresetFilesThroughTheHost)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    for (const auto& preset : tavlo::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (loadPresetFile (*plugin, presetFile (preset.name)));
        auto values = valuesOf (*plugin);
        EXPECT_NEAR (values[ParamIDs::TEMPO_OVERRIDE_BPM], overrideTempo, 1.0e-4f);
        expectValues (values, expectedValues (preset), "VST3");
    }
}

// A damaged preset file changes nothing and crashes nothing.
TEST_F (FactoryPresets, Vst3DamagedPresetFilesChangeNothing)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (loadPresetFile (*plugin, presetFile ("Dub Spiral")));
    const auto before = valuesOf (*plugin);

    const auto good = presetFile ("Slapback");
    ASSERT_GT (good.getSize(), 100u);
    const auto listAt = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (good.getData()) + 40);

    const auto damaged = [&good] (auto&& change)
    {
        juce::MemoryBlock copy (good);
        change (copy);
        return copy;
    };

    const struct
    {
        const char* what;
        juce::MemoryBlock data;
        bool accepted; // the file is sound, only its state is not TAVLO's
    } cases[] = {
        { "empty", juce::MemoryBlock(), false },
        { "only the header", damaged ([] (juce::MemoryBlock& b) { b.setSize (48); }), false },
        { "cut inside the state", damaged ([] (juce::MemoryBlock& b) { b.setSize (300); }), false },
        { "cut inside the chunk list", damaged ([] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 10); }), false },
        { "another plug-in's class",
          damaged ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[39] ^= 1; }),
          false },
        { "not a preset file",
          damaged ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[0] = 'X'; }),
          false },
        { "the chunk list pointing past the end",
          damaged ([] (juce::MemoryBlock& b) { b.copyFrom ("\xff\xff\xff\x7f", 40, 4); }),
          false },
        { "a state that is not TAVLO's",
          damaged (
              [listAt] (juce::MemoryBlock& b)
              {
                  for (size_t i = 48; i < listAt; ++i)
                      static_cast<char*> (b.getData())[i] = (char) ('a' + i % 26);
              }),
          true },
        { "a state with broken XML",
          damaged ([listAt] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[listAt - 40] = '<'; }),
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool loaded = loadPresetFile (*plugin, c.data);
        if (! c.accepted)
        {
            EXPECT_FALSE (loaded);
        }
        EXPECT_EQ (valuesOf (*plugin), before);
    }

    // And the instance still plays.
    plugin->prepareToPlay (48000.0, 512);
    const auto out = renderThrough (*plugin, impulse (48000), 512);
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.01f);
    plugin->releaseResources();
}
