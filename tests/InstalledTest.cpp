// The plug-ins where `cmake --install --prefix P` puts them (P/lib/vst3, P/lib/lv2), loaded
// from there through the framework's hosting, as a host searching those folders would.

#include "HostingSupport.h"

using namespace testing_support;

namespace
{
// TAVLO_VST3_PATH and TAVLO_LV2_PATH name the installed bundles here.
juce::String installedBundle (Format format) { return format == Format::vst3 ? TAVLO_VST3_PATH : TAVLO_LV2_PATH; }

class InstalledPlugin : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (InstalledPlugin, LoadsFromThePrefixAndPlaysLikeTheProcessor)
{
    // loadPluginAt fails the test if the process mapped any other copy of the binary.
    auto plugin = loadPluginAt (GetParam(), installedBundle (GetParam()));
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "TAVLO");

    TAVLOAudioProcessor reference;
    for (auto* expected : reference.getParameters())
        EXPECT_NE (findByName (*plugin, expected->getName (100)), nullptr) << expected->getName (100);

    // Line 3 at 1/8T in offset mode, in-process and through the installed binary.
    const auto input = impulse (44100);
    Rig rig (44100.0, 256, false);
    rig.set ("delay3_note", 11.0f);
    rig.set ("delay3_mode", 2.0f);
    const auto expected = rig.render (input);

    setByName (*plugin, "Delay 3 Note", 11.0f / 18.0f);
    setByName (*plugin, "Delay 3 Mode", 1.0f);
    plugin->setRateAndBufferSizeDetails (44100.0, 256);
    plugin->prepareToPlay (44100.0, 256);
    auto difference = renderThrough (*plugin, input, 256);

    ASSERT_EQ (difference.getNumChannels(), 2);
    for (int c = 0; c < 2; ++c)
        difference.addFrom (c, 0, expected, c, 0, input.getNumSamples(), -1.0f);
    EXPECT_LT (difference.getMagnitude (0, input.getNumSamples()), 1.0e-6f);
    EXPECT_GT (expected.getMagnitude (0, input.getNumSamples()), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          InstalledPlugin,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });
