#include "HostingSupport.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

using namespace testing_support;

namespace
{
class HostedPlugin : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostedPlugin, LoadsWithItsNameAndAllParameters)
{
    auto plugin = loadBuiltPlugin (GetParam());
    ASSERT_NE (plugin, nullptr) << formatName (GetParam());
    EXPECT_EQ (plugin->getName(), "TAVLO");

    TAVLOAudioProcessor reference;
    const auto& expected = reference.getParameters();
    const auto& hosted = plugin->getParameters();

    juce::StringArray hostedNames;
    for (auto* p : hosted)
        hostedNames.add (p->getName (100));

    for (auto* p : expected)
        EXPECT_TRUE (hostedNames.contains (p->getName (100))) << p->getName (100).toStdString();

    if (GetParam() == Format::vst3)
    {
        // JUCE's VST3 host keeps order, texts, layout and tail; its LV2 host does not.
        // The VST3 wrapper appends its own bypass parameter after ours.
        ASSERT_EQ (hosted.size(), 27);
        EXPECT_TRUE (hosted[26]->getName (100).containsIgnoreCase ("bypass")) << hosted[26]->getName (100);
        for (int i = 0; i < 26; ++i)
        {
            EXPECT_EQ (hosted[i]->getName (100), expected[i]->getName (100));
            EXPECT_EQ (hosted[i]->getCurrentValueAsText(), expected[i]->getCurrentValueAsText()) << i;
        }
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 6.05, 0.001); // the default lines' echoes

        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));
        juce::AudioProcessor::BusesLayout surround;
        surround.inputBuses.add (juce::AudioChannelSet::stereo());
        surround.outputBuses.add (juce::AudioChannelSet::create5point1());
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (surround));
    }
}

TEST_P (HostedPlugin, RendersTheSameAudioAsTheProcessorInProcess)
{
    auto plugin = loadBuiltPlugin (GetParam());
    ASSERT_NE (plugin, nullptr);

    // Line 2 in ping-pong with feedback: echoes on both sides and repeats.
    setByName (*plugin, "Delay 2 Mode", 0.5f);
    setByName (*plugin, "Delay 2 Feedback", 0.5f / 0.95f);
    setByName (*plugin, "Mix", 0.5f);
    plugin->setRateAndBufferSizeDetails (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    Rig rig (48000.0, 512, false);
    rig.set ("delay2_mode", 1.0f);
    rig.set ("delay2_feedback", 0.5f);
    rig.set ("mix", 0.5f);

    auto input = impulse (48000 * 2);
    input.setSample (0, 7000, 0.25f);
    const auto expected = rig.render (input);
    const auto hosted = renderThrough (*plugin, input, 512);

    ASSERT_EQ (hosted.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < input.getNumSamples(); ++s)
            ASSERT_NEAR (hosted.getSample (c, s), expected.getSample (c, s), 1.0e-6f) << c << ":" << s;
    EXPECT_GT (hosted.getMagnitude (1, 24000, 24000), 0.1f);
}

TEST (HostedPluginState, SavedStateRestoresIntoAnotherInstance)
{
    auto first = loadBuiltPlugin (Format::vst3);
    auto second = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    setByName (*first, "Delay 3 Note", 11.0f / 18.0f);
    setByName (*first, "Delay 1 Tone", 0.2f);
    setByName (*first, "Tempo Override BPM", 0.5f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < 26; ++i)
        EXPECT_EQ (second->getParameters()[i]->getCurrentValueAsText(),
                   first->getParameters()[i]->getCurrentValueAsText())
            << first->getParameters()[i]->getName (100);
    EXPECT_EQ (second->getParameters()[13]->getCurrentValueAsText(), "1/8T");
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostedPlugin,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });

// The VST3 wrapper publishes the programs as a factory preset list; validators and hosts
// read each program's name from it.
TEST (HostedPluginPrograms, VST3ListsOneNamedProgram)
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);

    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)),
               Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    EXPECT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    const juce::CharPointer_UTF16 text (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name));
    EXPECT_EQ (juce::String (text).toStdString(), "Default");
    units->release();
}

// A host that asks again after a change hears the longer tail: one bar at 60 BPM and 95 %
// echoes for minutes. The framework gives a plug-in no way to announce a new tail to a VST3
// host, so the host learns it when it next asks.
TEST (HostedPluginTail, VST3ReportsTheLongerTailAfterAChange)
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    const double before = plugin->getTailLengthSeconds();
    EXPECT_NEAR (before, 6.05, 0.001);

    setByName (*plugin, "Delay 1 Note", 1.0f / 18.0f); // "1", one bar
    setByName (*plugin, "Delay 1 Feedback", 1.0f);
    setByName (*plugin, "Tempo Override BPM", (60.0f - 40.0f) / 200.0f);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (block, midi); // the host's parameter changes reach the plug-in with a block

    EXPECT_NEAR (plugin->getTailLengthSeconds(), 540.05, 0.01);

    setByName (*plugin, "Delay 1 Enabled", 0.0f);
    plugin->processBlock (block, midi);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 12.05, 0.001); // line 4's half note at 60 BPM: six repeats of 2 s
    plugin->releaseResources();
}
