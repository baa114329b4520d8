// Host-grade validation of the built VST3 and LV2 binaries: every rate and block size,
// re-preparation, layouts, state abuse, parameter storms, long runs at maximum feedback
// and non-finite input.
#include "HostingSupport.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace testing_support;

namespace
{
// Every rate is crossed with every block size in the echo test, giving 48 prepare-and-render
// passes per format.
constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
// Blocks of 1, 2 and 3 samples and the odd 511 do not divide the delay lengths, so an echo that
// depends on block boundaries would land on the wrong sample.
constexpr int blockSizes[] = { 1, 2, 3, 64, 511, 512, 1024, 4096 };

// Seconds of audio for the long runs; sanitizer builds shorten them through the environment.
double soakSeconds()
{
    // Defaults to 600 seconds; text that does not parse reads as 0 and, like any negative value,
    // is raised to one second by the jmax.
    const auto text = juce::SystemStats::getEnvironmentVariable ("TAVLO_SOAK_SECONDS", "600");
    return juce::jmax (1.0, text.getDoubleValue());
}

// Returns the index of the first sample louder than 1e-6 on that channel, or -1 for a silent
// buffer, so tiny residue does not count as an echo.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int s = 0; s < buffer.getNumSamples(); ++s)
        if (std::abs (buffer.getSample (channel, s)) > 1.0e-6f)
            return s;
    return -1;
}

// Checks both NaN and infinity, and stops at the first bad sample in any channel.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            if (! std::isfinite (buffer.getSample (c, s)))
                return false;
    return true;
}

// Uniform noise in [-level, level) on two channels; drawing from the caller's Random makes each
// call different while the whole run still repeats from the seed.
juce::AudioBuffer<float> noise (int length, juce::Random& random, float level)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < length; ++s)
            buffer.setSample (c, s, level * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// Only line 1, on "1/4" with no feedback at full level: an impulse's echo lands at the
// line's delay time (plus the line's fixed sub-two-sample offset, whole part 1).
void soloLineOne (juce::AudioProcessor& plugin)
{
    // Values are normalised: 0 is the lowest note choice, which the tail tests treat as no note,
    // and 7/18 picks choice 7 of the 0 to 18 range, the quarter note.
    for (const auto* name : { "Delay 2 Note", "Delay 3 Note", "Delay 4 Note" })
        setByName (plugin, name, 0.0f);
    setByName (plugin, "Delay 1 Note", 7.0f / 18.0f);
    setByName (plugin, "Delay 1 Feedback", 0.0f);
    setByName (plugin, "Delay 1 Volume", 1.0f);
}

// For example, 48000 Hz gives 24000 + 1 = 24001 and 22050 Hz gives 11025 + 1 = 11026; the cast
// truncates any fraction of half the rate.
int expectedEcho (double rate) { return static_cast<int> (rate * 0.5) + 1; } // a quarter at 120 BPM

// As a host does: the hosted instance passes the rate and block size on itself.
void prepare (juce::AudioProcessor& plugin, double rate, int block) { plugin.prepareToPlay (rate, block); }

// Each TEST_P loads a fresh binary of the parameter's format; a fatal failure in SetUp skips the
// test body, so the bodies may use plugin without checking it.
class Validation : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        plugin = loadBuiltPlugin (GetParam());
        ASSERT_NE (plugin, nullptr) << formatName (GetParam());
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_P (Validation, EveryRateAndBlockSizePutsTheEchoOnItsSample)
{
    // Set once outside the loops: the parameters must survive every later prepareToPlay.
    soloLineOne (*plugin);
    for (const double rate : rates)
    {
        for (const int block : blockSizes)
        {
            // Prepared anew for every pair, so each render starts from the state a fresh rate and
            // block size produce.
            prepare (*plugin, rate, block);
            const int echo = expectedEcho (rate);
            // The input reaches 64 samples past the expected echo, so a late echo still shows up
            // as a wrong index rather than -1.
            const auto out = renderThrough (*plugin, impulse (echo + 64), block);

            ASSERT_TRUE (allFinite (out)) << rate << " Hz, block " << block;
            // ASSERT stops the test at the first wrong combination, and the message names its rate
            // and block size.
            ASSERT_EQ (firstNonZero (out, 0), echo) << rate << " Hz, block " << block;
        }
    }
    plugin->releaseResources();
}

TEST_P (Validation, VaryingAndEmptyBlocksMatchTheProcessorInProcess)
{
    // The hosted binary and an in-process processor with its default lines both start at 48 kHz
    // and 1024 samples, the largest block the loop below can produce.
    prepare (*plugin, 48000.0, 1024);
    Rig rig (48000.0, 1024, false);

    // One seed fixes both the noise and the sequence of block sizes.
    juce::Random random (21);
    const auto input = noise (48000 * 2, random, 0.5f);
    juce::AudioBuffer<float> hosted (input), local (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples();)
    {
        // nextInt (1025) yields 0 to 1024, so empty blocks occur and no block exceeds the prepared
        // size; the jmin trims the final block to what is left.
        const int n = juce::jmin (random.nextInt (1025), input.getNumSamples() - start); // 0 included
        // Both views point into the full buffers at the same offset, so in-place processing writes
        // each block's result straight into hosted and local.
        juce::AudioBuffer<float> a (hosted.getArrayOfWritePointers(), 2, start, n);
        juce::AudioBuffer<float> b (local.getArrayOfWritePointers(), 2, start, n);
        plugin->processBlock (a, midi);
        rig.processor->processBlock (b, midi);
        start += n;
    }

    // Every sample of both channels must match within 1e-6, which fails if the wrapper drops,
    // repeats or alters any block, empty ones included.
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < input.getNumSamples(); ++s)
            ASSERT_NEAR (hosted.getSample (c, s), local.getSample (c, s), 1.0e-6f) << c << ":" << s;
}

TEST_P (Validation, PreparingAgainAndAfterReleaseRetimesAndSilences)
{
    soloLineOne (*plugin);
    juce::Random random (3);

    prepare (*plugin, 44100.0, 512);
    // Loud noise at 44.1 kHz fills the delay lines with material that must not survive the next
    // prepare.
    renderThrough (*plugin, noise (30000, random, 1.0f), 512);

    prepare (*plugin, 96000.0, 256); // again, at another rate
    auto out = renderThrough (*plugin, impulse (expectedEcho (96000.0) + 64), 256);
    // An echo at exactly 48001 proves both that the delay was retimed for 96 kHz and that no noise
    // from the previous rate leaked out earlier.
    EXPECT_EQ (firstNonZero (out, 0), expectedEcho (96000.0));

    renderThrough (*plugin, noise (30000, random, 1.0f), 256);
    // The same check after releaseResources and a prepare at 48 kHz, where the echo must fall on
    // 24001.
    plugin->releaseResources();
    prepare (*plugin, 48000.0, 512);
    out = renderThrough (*plugin, impulse (expectedEcho (48000.0) + 64), 512);
    EXPECT_EQ (firstNonZero (out, 0), expectedEcho (48000.0));
    EXPECT_TRUE (allFinite (out));
}

TEST_P (Validation, NonFiniteBurstsPassAndTheOutputRecovers)
{
    prepare (*plugin, 48000.0, 512);
    // All four lines at full feedback keep the poison circulating as long as possible if it gets
    // into the loops.
    for (int line = 1; line <= 4; ++line)
        setByName (*plugin, "Delay " + juce::String (line) + " Feedback", 1.0f);

    juce::Random random (8);
    // One second of noise builds up echoes before the burst arrives.
    renderThrough (*plugin, noise (48000, random, 0.5f), 512);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto burst = noise (2048, random, 0.5f);
        // Stepping by 7 alternates the channel through s % 2: sample 0 goes left, 7 right, 14
        // left, and so on.
        for (int s = 0; s < 2048; s += 7)
            burst.setSample (s % 2, s, bad);
        renderThrough (*plugin, burst, 512);

        // Longest default line: "1/2" at 120 BPM, 48000 samples; then one block.
        const auto after = renderThrough (*plugin, noise (48000 + 1024 + 24000, random, 0.5f), 512);
        // The window starts after the longest default delay plus one block, so it holds only
        // output produced after the burst has passed through every line.
        juce::AudioBuffer<float> tail (2, 24000);
        for (int c = 0; c < 2; ++c)
            tail.copyFrom (c, 0, after, c, 48000 + 1024, 24000);
        EXPECT_TRUE (allFinite (tail)) << bad;
        // The two-argument getMagnitude covers all channels; requiring more than 0.01 shows the
        // output recovered with signal rather than falling silent.
        EXPECT_GT (tail.getMagnitude (0, 24000), 0.01f);
    }
}

// Every TEST_P above runs once per format, with the format's name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P (Formats,
                          Validation,
                          ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });

//==============================================================================
// The checks below use the VST3 build: JUCE's LV2 host keeps fixed stereo ports, lists
// no tail and lets its control ports override restored state.
TEST (ValidationVST3, LayoutsAcceptedAndRefused)
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (plugin, nullptr);

    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout refused;
    refused.inputBuses.add (Set::stereo());
    refused.outputBuses.add (Set::mono());
    // Stereo in and mono out is refused, and the output bus stays at two channels.
    EXPECT_FALSE (plugin->setBusesLayout (refused));
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::stereo());
    // Mono in with stereo out must be accepted; ASSERT stops the test here if it is not.
    ASSERT_TRUE (plugin->setBusesLayout (mono));
    // With Mix at 0 the output must equal the dry input exactly, which isolates the routing from
    // the delay.
    setByName (*plugin, "Mix", 0.0f);
    prepare (*plugin, 48000.0, 256);

    juce::Random random (4);
    auto input = noise (2048, random, 0.5f);
    const auto out = renderThrough (*plugin, input, 256);
    for (int s = 0; s < 2048; ++s)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, s), input.getSample (0, s));
        ASSERT_FLOAT_EQ (out.getSample (1, s), input.getSample (0, s)); // mono in reaches both sides
    }

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    plugin->releaseResources(); // layouts change only while the plug-in is inactive
    EXPECT_TRUE (plugin->setBusesLayout (stereo));
}

TEST (ValidationVST3, StateRoundTripsAcrossInstancesAndRates)
{
    // The two instances run at different rates and block sizes, so the saved state must not depend
    // on either.
    auto first = loadBuiltPlugin (Format::vst3, 44100.0, 512);
    auto second = loadBuiltPlugin (Format::vst3, 96000.0, 128);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    prepare (*first, 44100.0, 512);
    prepare (*second, 96000.0, 128);

    juce::Random random (77);
    // Random normalised values for every parameter, from a fixed seed.
    for (auto* p : first->getParameters())
        p->setValueNotifyingHost (random.nextFloat());

    juce::MemoryBlock saved, again;
    first->getStateInformation (saved);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    second->getStateInformation (again);

    // Compared as display text, so choice and stepped parameters match as the user would read
    // them, across the first 26 parameters.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ (second->getParameters()[i]->getCurrentValueAsText(),
                   first->getParameters()[i]->getCurrentValueAsText());

    // Save, restore, save: the same bytes.
    juce::MemoryBlock third;
    // The state saved by the second instance is loaded back into the first; MemoryBlock equality
    // compares size and every byte.
    first->setStateInformation (again.getData(), (int) again.getSize());
    first->getStateInformation (third);
    EXPECT_EQ (third, again);
}

TEST (ValidationVST3, ParameterStormWhileAudioRuns)
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 48000.0, 256);

    // Both threads touch these flags, hence the atomics: stop ends the audio loop and finite
    // records any non-finite output block.
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::thread audio (
        [&]
        {
            juce::Random random (5);
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < 256; ++s)
                        block.setSample (c, s, random.nextFloat() - 0.5f);
                // The block is refilled with fresh noise each pass, so any NaN comes from the
                // plug-in, not from feeding its own output back.
                plugin->processBlock (block, midi);
                if (! allFinite (block))
                    finite = false;
            }
        });

    juce::Random random (6);
    const auto& parameters = plugin->getParameters();
    // Each of the 2000 changes is wrapped in a gesture, as host automation does, while the audio
    // thread keeps processing.
    for (int round = 0; round < 2000; ++round)
    {
        auto* p = parameters[random.nextInt (26)];
        p->beginChangeGesture();
        p->setValueNotifyingHost (random.nextFloat());
        p->endChangeGesture();
    }
    // The audio thread is joined before finite is read and before the plug-in can be destroyed.
    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
}

TEST (ValidationVST3, MaximumFeedbackStaysBoundedThenDecays)
{
    auto plugin = loadBuiltPlugin (Format::vst3);
    ASSERT_NE (plugin, nullptr);

    const double rate = 48000.0;
    const int block = 512;
    const auto seconds = soakSeconds();

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE ("mode " + juce::String (mode));
        for (int line = 1; line <= 4; ++line)
        {
            setByName (*plugin, "Delay " + juce::String (line) + " Feedback", 1.0f);
            // The three mode choices map to normalised 0, 0.5 and 1.
            setByName (*plugin, "Delay " + juce::String (line) + " Mode", float (mode) / 2.0f);
            setByName (*plugin, "Delay " + juce::String (line) + " Volume", 1.0f);
        }
        // Prepared after the parameters change, once per mode, so each mode starts from empty
        // delay lines.
        prepare (*plugin, rate, block);

        juce::Random random (mode);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // At 48 kHz and 512 samples this is 5625 blocks a minute; the default 600 s gives 56250
        // loud blocks.
        const int blocksPerMinute = static_cast<int> (60.0 * rate / block);
        const int loudBlocks = static_cast<int> (seconds * rate / block);

        float peakFirstHalf = 0.0f, peakSecondHalf = 0.0f;
        double loudEnergy = 0.0;
        bool finite = true;
        for (int b = 0; b < loudBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < block; ++s)
                    buffer.setSample (c, s, random.nextFloat() * 2.0f - 1.0f); // full-scale noise
            plugin->processBlock (buffer, midi);
            finite = finite && allFinite (buffer);
            // The peak covers both channels; the run is split in halves to compare early and late
            // peaks.
            const float peak = buffer.getMagnitude (0, block);
            (b < loudBlocks / 2 ? peakFirstHalf : peakSecondHalf) =
                juce::jmax (b < loudBlocks / 2 ? peakFirstHalf : peakSecondHalf, peak);
            // The last blocksPerMinute / 6 blocks, 937 or about ten seconds, sum channel 0's RMS
            // per block as the reference level.
            if (b >= loudBlocks - blocksPerMinute / 6)
                loudEnergy += buffer.getRMSLevel (0, 0, block);
        }
        ASSERT_TRUE (finite);
        EXPECT_LT (peakSecondHalf, 1000.0f);
        EXPECT_LE (peakSecondHalf, peakFirstHalf * 1.5f); // not growing

        // Then silence. The slowest loop is a ping-pong round trip on the one-second line:
        // 0.98 x 0.95 every two seconds, about 0.965 a second. After T seconds the level
        // must be below 0.965^(T - 20), which leaves 20 seconds of slack.
        buffer.clear();
        double tailEnergy = 0.0;
        // The default 600 s soak gives 200 s of silence; soaks of 120 s or less keep the 40 s
        // minimum.
        const double tailSeconds = juce::jlimit (40.0, 200.0, seconds / 3.0);
        const int tailBlocks = static_cast<int> (tailSeconds * rate / block);
        for (int b = 0; b < tailBlocks; ++b)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            // The same 937-block window at the end of the silence makes the two sums directly
            // comparable.
            if (b >= tailBlocks - blocksPerMinute / 6)
                tailEnergy += buffer.getRMSLevel (0, 0, block);
        }
        // For 200 s the bound is 0.965^180, about 0.0016 of the loud level; for the 40 s minimum
        // it is 0.965^20, about 0.49.
        EXPECT_LT (tailEnergy, loudEnergy * std::pow (0.965, tailSeconds - 20.0));
    }
}

//==============================================================================
// The wrappers hand state blocks to the processor as they come: run ten thousand broken
// ones straight into it and check that it keeps working with valid settings.
TEST (ValidationState, TenThousandBrokenBlocksLeaveValidSettings)
{
    // Default lines stay on, so the later renders pass through real delay lines.
    Rig rig (48000.0, 256, false);
    auto& processor = *rig.processor;

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);

    // A fixed seed makes any failing block index reproducible.
    juce::Random random (2024);
    for (int i = 0; i < 10000; ++i)
    {
        juce::MemoryBlock block (valid);
        // The index cycles through four kinds of damage, 2500 blocks each.
        switch (i % 4)
        {
            case 0: // random bytes, sometimes behind a valid header
                // Up to 599 random bytes; when it fits, half the time the first 8 bytes come from
                // the valid state, JUCE's binary XML magic number and length, so parsing goes past
                // the header.
                block.setSize ((size_t) random.nextInt (600));
                for (size_t b = 0; b < block.getSize(); ++b)
                    block[b] = static_cast<char> (random.nextInt (256));
                if (block.getSize() > 8 && random.nextBool())
                    block.copyFrom (valid.getData(), 0, 8);
                break;
            case 1: // truncated
                // nextInt gives 0 to size - 1, so the block is always shorter than the valid state
                // and sometimes empty.
                block.setSize ((size_t) random.nextInt ((int) valid.getSize()));
                break;
            case 2: // bytes of the text mutated
                // Writes only past the 8-byte header, so it is the XML text that changes.
                for (int m = 0; m < 1 + random.nextInt (8); ++m)
                    block[(size_t) (8 + random.nextInt ((int) valid.getSize() - 8))] =
                        static_cast<char> (random.nextInt (256));
                break;
            default: // values replaced with nonsense
            {
                const char* values[] = { "nan", "-inf", "1e30", "-5", "", "x", "0x10", "7.5", "1e-45" };
                auto xml = juce::AudioProcessor::getXmlFromBinary (valid.getData(), (int) valid.getSize());
                // About one child in three gets a value attribute from the nine strings above,
                // chosen by nextInt (9).
                for (auto* param : xml->getChildIterator())
                    if (random.nextInt (3) == 0)
                        param->setAttribute ("value", values[random.nextInt (9)]);
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
        }

        // Every block goes straight into the processor, with no wrapper in between.
        processor.setStateInformation (block.getData(), (int) block.getSize());

        for (auto* p : processor.getParameters())
        {
            // Normalised values must stay finite and within 0 to 1 whatever the block held.
            const float v = p->getValue();
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "block " << i << " " << p->getName (100);
        }
        for (int line = 0; line < DelayEngine::numLines; ++line)
        {
            // The raw note must be a whole number from 0 to 18.
            const auto note = getParameter (processor, ParamIDs::forLine (line, LineField::note));
            ASSERT_TRUE (note >= 0.0f && note <= 18.0f && note == std::floor (note)) << i;
        }

        // Every 250th block, 40 times in all, an impulse is rendered to confirm the audio path
        // still gives finite output.
        if (i % 250 == 0)
        {
            const auto out = rig.render (impulse (512));
            ASSERT_TRUE (allFinite (out)) << "block " << i;
        }
    }
}
