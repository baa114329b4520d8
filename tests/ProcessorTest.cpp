/*
 * Tests for TAVLOAudioProcessor, driven both through its host-facing interface and through the Rig
 * helper from TestHelpers, which sets parameters, prepares the processor and renders buffers block
 * by block. Echo positions are checked against 24000 samples, a quarter note at 120 BPM and 48
 * kHz, plus the line's seeded offset from randomOffsetForSeed. That offset is split into a whole
 * sample and a fraction, which together give the interpolated echo. The helpers noise and
 * firstNonZero build repeatable input and find where the first echo lands. The RealTime tests wrap
 * processBlock in AllocationCounter start and stop, and skip when the counter cannot see the
 * allocator.
 */
#include "AllocationCounter.h"
#include "TestHelpers.h"

#include <cmath>

using namespace testing_support;

namespace
{
// Gives values spread evenly over [-level, level) from a juce::Random seeded with seed, so one
// seed always gives the same buffer. Channel 0 is filled first, and channel 1 carries on the same
// random sequence.
juce::AudioBuffer<float> noise (int length, int seed, float level = 0.5f, int channels = 2)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < length; ++s)
            buffer.setSample (c, s, level * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

// Returns the index of the first sample whose magnitude exceeds threshold, or -1 when none does,
// as with a silent buffer.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel, float threshold = 1.0e-6f)
{
    for (int s = 0; s < buffer.getNumSamples(); ++s)
        if (std::abs (buffer.getSample (channel, s)) > threshold)
            return s;
    return -1;
}

// Line 1 alone at full level with no feedback: its echo shows where the delay time lands.
Rig lineOneRig()
{
    Rig rig;
    rig.set ("delay1_note", 7.0f); // 1/4
    rig.set ("delay1_volume", 1.0f);
    rig.set ("delay1_feedback", 0.0f);
    return rig;
}
} // namespace

//==============================================================================
TEST (Processor, AnswersTheHostsQuestions)
{
    TAVLOAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "TAVLO");
    EXPECT_NEAR (processor.getTailLengthSeconds(), 6.05, 0.001); // the default lines' echoes, see TailLengthTest
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // No audio has been processed yet, so the activity flag starts false.
    EXPECT_FALSE (processor.audioActive.load());
    // 120 is the tempo reported before any block has run; the tempo test below sees it again right
    // after prepareToPlay.
    EXPECT_EQ (processor.getCurrentBpm(), 120.0);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (Processor, AcceptsMonoOrStereoInWithStereoOutOnly)
{
    using Set = juce::AudioChannelSet;
    // Only a mono or stereo input feeding a stereo output is accepted; a disabled input, a mono
    // output and any 5.1 bus are all refused.
    const struct
    {
        Set in;
        Set out;
        bool accepted;
    } cases[] = {
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::mono(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
    };

    TAVLOAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout with no input bus at all is refused too, which is a different case from a disabled
    // input bus.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));
}

//==============================================================================
TEST (BlockProcessing, StandardModeEchoesKeepTheSidesApartAndWiden)
{
    auto rig = lineOneRig();
    const float offset = randomOffsetForSeed (10000);
    const double delay = 24000.0 + offset;
    const int at = static_cast<int> (delay);
    const float fraction = static_cast<float> (delay - at);

    const auto out = rig.render (impulse (30000, 2, 1.0f, 0.0f));

    EXPECT_EQ (firstNonZero (out, 0), at);
    // Linear interpolation splits the unit echo across two samples: about 0.21 at at and 0.79 at
    // at + 1.
    EXPECT_NEAR (out.getSample (0, at), 1.0f - fraction, 1.0e-3f);
    EXPECT_NEAR (out.getSample (0, at + 1), fraction, 1.0e-3f);
    // The right channel stays silent through at + 700, so the echo itself never crosses sides in
    // standard mode.
    EXPECT_NEAR (sumAbsRange (out, 1, 0, at + 700), 0.0, 1.0e-3); // nothing crosses to the right

    // The decorrelator adds the mid (half the echo) at its shortest tap, scaled by 1.25 x 0.7.
    const int tap0 = at + static_cast<int> (DelayEngine::decorrelatorTapLengths (0, 48000.0)[0]);
    // This comes to 0.21875. The window from tap0 - 3 to tap0 + 5 collects it even though the
    // interpolation spreads it over neighbouring samples.
    const double expected = 0.5 * 0.5 * 1.25 * 0.7;
    EXPECT_NEAR (sumRange (out, 0, tap0 - 3, tap0 + 5), expected, 2.0e-3);
    EXPECT_NEAR (sumRange (out, 1, tap0 - 3, tap0 + 5), expected, 2.0e-3);
}

TEST (BlockProcessing, PingPongCrossesOnceAtNinetyEightPercentThenFeedsBack)
{
    // With feedback at 0 the return to the left at 3d must vanish; at 0.5 it must come to 0.98 ×
    // 0.5 = 0.49.
    for (const float feedback : { 0.0f, 0.5f })
    {
        auto rig = lineOneRig();
        rig.set ("delay1_mode", 1.0f);
        rig.set ("delay1_feedback", feedback);
        // d is truncated, but the fraction adds up on each pass. With an offset of 1.79 the second
        // echo lands at 48003.58, about 1.6 samples past 2d, so the later windows reach further
        // past their multiple of d.
        const int d = static_cast<int> (24000.0f + randomOffsetForSeed (10000));

        const auto out = rig.render (impulse (80000));
        SCOPED_TRACE (feedback);

        EXPECT_EQ (firstNonZero (out, 0), d); // left first
        EXPECT_NEAR (sumRange (out, 0, d - 2, d + 4), 1.0, 1.0e-3);
        EXPECT_NEAR (sumAbsRange (out, 1, 0, 2 * d - 2), 0.0, 1.0e-6); // then right
        EXPECT_NEAR (sumRange (out, 1, 2 * d - 2, 2 * d + 6), 0.98, 1.0e-3);
        EXPECT_NEAR (sumRange (out, 0, 3 * d - 2, 3 * d + 8), 0.98 * feedback, 1.0e-3); // back left
        // Between its first echo and the fed-back return, the left channel carries nothing.
        EXPECT_NEAR (sumAbsRange (out, 0, d + 4, 3 * d - 2), 0.0, 1.0e-6);
    }
}

TEST (BlockProcessing, OffsetModeOnAnOddLineStartsRightThenLeftAThirdLater)
{
    Rig rig;
    rig.set ("delay2_note", 7.0f);
    rig.set ("delay2_volume", 1.0f);
    rig.set ("delay2_feedback", 0.0f);
    rig.set ("delay2_mode", 2.0f);
    const int d = static_cast<int> (24000.0f + randomOffsetForSeed (17919));

    const auto out = rig.render (impulse (40000));

    EXPECT_EQ (firstNonZero (out, 1), d);
    EXPECT_NEAR (sumRange (out, 1, d - 2, d + 4), 1.0, 1.0e-3);
    // The left side comes 8000 samples after the right, a third of the 24000-sample quarter note.
    EXPECT_EQ (firstNonZero (out, 0), d + 8000);
    EXPECT_NEAR (sumRange (out, 0, d + 7998, d + 8004), 1.0, 1.0e-3);
    // A total of 2 means the two unit echoes are all there is; with feedback at 0 nothing follows
    // them.
    EXPECT_NEAR (sumAbsRange (out, 0, 0, 40000) + sumAbsRange (out, 1, 0, 40000), 2.0, 2.0e-3);
}

TEST (BlockProcessing, VolumeAndMixScaleTheEcho)
{
    auto rig = lineOneRig();
    rig.set ("delay1_volume", 0.5f);
    rig.set ("mix", 0.25f);
    const int d = static_cast<int> (24000.0f + randomOffsetForSeed (10000));

    const auto out = rig.render (impulse (25000));

    // The dry impulse is scaled by 1 - 0.25 = 0.75. The echo below is volume × mix = 0.5 × 0.25 =
    // 0.125.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.75f); // dry at 1 - mix
    EXPECT_NEAR (sumRange (out, 0, d - 2, d + 4), 0.5 * 0.25, 1.0e-3);
}

TEST (BlockProcessing, MonoInputFeedsBothSides)
{
    Rig rig (48000.0, 256, true);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout is changed first and the processor prepared again afterwards, so rendering runs
    // with a mono input bus.
    ASSERT_TRUE (rig.processor->setBusesLayout (layout));
    rig.prepare (48000.0, 256);
    rig.set ("mix", 0.0f);

    auto input = noise (1024, 3);
    // Channel 1 is filled with junk. With a mono input both outputs must copy channel 0 and ignore
    // whatever the second channel holds.
    for (int s = 0; s < 1024; ++s)
        input.setSample (1, s, 123.0f); // whatever the host left in the second channel

    const auto out = rig.render (input);
    for (int s = 0; s < 1024; ++s)
    {
        ASSERT_EQ (out.getSample (0, s), input.getSample (0, s));
        ASSERT_EQ (out.getSample (1, s), input.getSample (0, s));
    }
}

TEST (BlockProcessing, DryOnlyAtMixZeroWhileTheLinesKeepFilling)
{
    Rig rig (48000.0, 512, false); // all four default lines running
    rig.set ("mix", 0.0f);
    const auto input = noise (48000, 7);
    const auto out = rig.render (input);

    // At mix 0 the output must equal the input exactly, bit for bit, while all four lines go on
    // recording.
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < input.getNumSamples(); ++s)
            ASSERT_EQ (out.getSample (c, s), input.getSample (c, s));

    // Switching to fully wet now plays what the lines stored meanwhile.
    rig.set ("mix", 1.0f);
    const auto tail = rig.render (silence (4096));
    // The 4096 samples of silence can only sound if the lines kept what they were fed while the
    // mix was dry.
    EXPECT_GT (sumAbsRange (tail, 0, 0, 4096), 1.0);
}

TEST (BlockProcessing, AllLinesOffLeavesOnlyTheScaledDry)
{
    Rig rig;
    rig.set ("mix", 0.3f);
    const auto input = noise (4096, 11);
    const auto out = rig.render (input);
    for (int s = 0; s < 4096; ++s)
        ASSERT_FLOAT_EQ (out.getSample (1, s), input.getSample (1, s) * 0.7f);

    rig.set ("mix", 1.0f);
    const auto wet = rig.render (input);
    // At full wet with no line on, the output is exactly zero, and the activity flag must read it
    // as silence.
    EXPECT_EQ (wet.getMagnitude (0, 4096), 0.0f);
    EXPECT_FALSE (rig.processor->audioActive.load());
}

TEST (BlockProcessing, ActivityFlagFollowsTheOutputLevel)
{
    Rig rig;
    rig.set ("mix", 0.0f);
    // Both renders use seed 1, so they have the same shape and differ only in level. The activity
    // threshold therefore lies between peak levels of 0.01 and 0.0005.
    rig.render (noise (512, 1, 0.01f));
    EXPECT_TRUE (rig.processor->audioActive.load());
    rig.render (noise (512, 1, 0.0005f));
    EXPECT_FALSE (rig.processor->audioActive.load());
}

//==============================================================================
TEST (BlockProcessing, TempoFromHostElseOverrideAndTheLastHostTempoSticks)
{
    // A single play head is shared by every case below, and each case changes its fields.
    TestPlayHead head;
    const auto echoAt = [] (Rig& rig) { return firstNonZero (rig.render (impulse (60000)), 0); };
    const int offset = static_cast<int> (randomOffsetForSeed (10000)); // whole part: 1

    {
        auto rig = lineOneRig();
        // No play head is set, so the tempo is the override's default of 120 and the quarter note
        // is 24000 samples.
        EXPECT_EQ (echoAt (rig), 24000 + offset); // no play head: the override's 120
        rig.set ("tempo_override_bpm", 90.0f);
        // Preparing again clears the lines (see the re-prepare test), so the next echo comes from
        // the new tempo alone. At 90 BPM a quarter note is 48000 × 60 / 90 = 32000 samples.
        rig.prepare (48000.0, 512);
        EXPECT_EQ (echoAt (rig), 32000 + offset);
    }

    const struct
    {
        bool hasPosition;
        std::optional<double> bpm;
        int delay;
    } cases[] = {
        { false, std::nullopt, 32000 }, // no position: override (90)
        { true, std::nullopt, 32000 }, // position without tempo: override
        { true, 0.0, 32000 }, // zero is ignored
        { true, -60.0, 32000 }, // so is a negative tempo
        { true, 60.0, 48000 }, // a host tempo wins
    };

    for (const auto& c : cases)
    {
        auto rig = lineOneRig();
        rig.set ("tempo_override_bpm", 90.0f);
        head.hasPosition = c.hasPosition;
        head.bpm = c.bpm;
        rig.processor->setPlayHead (&head);
        EXPECT_EQ (echoAt (rig), c.delay + offset) << "bpm " << c.bpm.value_or (-1.0);
    }

    // Once seen, the host tempo is kept when the host stops reporting one...
    auto rig = lineOneRig();
    head.hasPosition = true;
    head.bpm = 60.0;
    rig.processor->setPlayHead (&head);
    // One block with a tempo of 60 is enough for the processor to store the host tempo.
    rig.render (impulse (512));
    head.bpm.reset();
    rig.set ("tempo_override_bpm", 200.0f);
    // The 60000 samples of silence let the echo of the earlier impulse die out before the tempo is
    // read.
    rig.render (silence (60000)); // flush the earlier echo
    EXPECT_EQ (rig.processor->getCurrentBpm(), 60.0);

    // ...until the next prepareToPlay, which goes back to the override.
    rig.prepare (48000.0, 512);
    // Right after prepareToPlay the tempo reads 120 before any block. The first block then takes
    // the override of 200, since the host still sends no tempo.
    EXPECT_EQ (rig.processor->getCurrentBpm(), 120.0);
    rig.render (impulse (512));
    EXPECT_EQ (rig.processor->getCurrentBpm(), 200.0);
}

TEST (BlockProcessing, LineSwitchedOffOrNoteOffFreezesAndResumes)
{
    for (const auto* id : { "delay1_enabled", "delay1_note" })
    {
        SCOPED_TRACE (id);
        auto rig = lineOneRig();
        const int d = static_cast<int> (24000.0f + randomOffsetForSeed (10000));

        rig.render (impulse (10000));
        rig.set (id, 0.0f);
        const auto frozen = rig.render (silence (30000));
        // The echo was due at d, inside these 30000 samples, yet nothing comes out while the line
        // is paused.
        EXPECT_EQ (firstNonZero (frozen, 0), -1);

        rig.set (id, juce::String (id).endsWith ("note") ? 7.0f : 1.0f);
        const auto resumed = rig.render (silence (20000));
        // 10000 samples had passed before the pause, so the echo arrives d - 10000 samples after
        // resuming; with d = 24001 that is 14001.
        EXPECT_EQ (firstNonZero (resumed, 0), d - 10000); // the line picked up where it stopped
    }
}

TEST (BlockProcessing, NonFiniteInputDoesNotPoisonTheLines)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        Rig rig (48000.0, 512, false);
        for (int line = 0; line < DelayEngine::numLines; ++line)
        {
            rig.set (ParamIDs::forLine (line, LineField::feedback), 0.95f);
            // Every line gets feedback at 0.95, and the modes cycle through every stereo mode, so
            // each kind of signal path sees the bad samples.
            rig.set (ParamIDs::forLine (line, LineField::mode), float (line % numStereoModes));
        }

        rig.render (noise (24000, 5));
        auto poisoned = noise (512, 6);
        // One bad sample on each side, at different positions in the same block.
        poisoned.setSample (0, 100, bad);
        poisoned.setSample (1, 300, bad);
        rig.render (poisoned);

        // The longest line is "1/2" at 120 BPM: 48000 samples, plus one block.
        const auto after = rig.render (noise (48000 + 512 + 48000, 8));
        for (int c = 0; c < 2; ++c)
            for (int s = 48000 + 1024; s < after.getNumSamples(); ++s)
                ASSERT_TRUE (std::isfinite (after.getSample (c, s))) << bad << " channel " << c << " sample " << s;
        // The lines must still echo afterwards, not just fall silent.
        EXPECT_GT (after.getMagnitude (0, 48000 + 1024, 48000), 0.01f); // still producing echoes
    }
}

//==============================================================================
TEST (BlockProcessing, LongerBlockThanPreparedMatchesThePreparedSize)
{
    Rig small (48000.0, 64, false);
    Rig reference (48000.0, 64, false);
    const auto input = noise (48000, 9);

    // Both rigs are prepared for 64-sample blocks. Rendering one of them in 1000-sample blocks
    // must give exactly the same samples as rendering in 64-sample blocks.
    const auto whole = small.render (input, 1000); // the host breaks its promise
    const auto pieces = reference.render (input, 64);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < input.getNumSamples(); ++s)
            ASSERT_EQ (whole.getSample (c, s), pieces.getSample (c, s));
}

TEST (BlockProcessing, UnpreparedProcessorPassesAudioThrough)
{
    TAVLOAudioProcessor processor;
    auto buffer = noise (256, 4);
    const auto input = buffer;
    juce::MidiBuffer midi;
    // processBlock without prepareToPlay must leave the audio as it was.
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 17), input.getSample (0, 17));

    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length block on an unprepared processor must also return without harm.
    processor.processBlock (empty, midi);
}

TEST (BlockProcessing, RePreparingAtAnotherRateSilencesAndRetimesTheLines)
{
    auto rig = lineOneRig();
    rig.prepare (44100.0, 512);
    rig.render (noise (30000, 2));
    // Preparing at a new rate must drop everything recorded at 44.1 kHz.
    rig.prepare (96000.0, 256);

    EXPECT_EQ (rig.render (silence (60000)).getMagnitude (0, 60000), 0.0f);

    const auto out = rig.render (impulse (60000));
    // At 96 kHz a quarter note at 120 BPM is 48000 samples. The seeded offset is added in samples,
    // unscaled by the rate.
    EXPECT_EQ (firstNonZero (out, 0), 48000 + static_cast<int> (randomOffsetForSeed (10000)));
}

TEST (BlockProcessing, ZeroSamplesBlockIsHarmless)
{
    Rig rig (48000.0, 512, false);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    rig.processor->processBlock (empty, midi);
    // A zero-length block leaves the activity flag false.
    EXPECT_FALSE (rig.processor->audioActive.load());
}

//==============================================================================
TEST (RealTime, AllocationCounterSeesAllocations)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer's runtime owns the allocator";

    // Storing each pointer in a volatile static keeps the compiler from removing the allocations.
    static void* volatile sink = nullptr;
    juce::ignoreUnused (sink);
    AllocationCounter::start();
    auto* p = new int (3);
    sink = p;
    void* q = std::malloc (16);
    sink = q;
    // The counter is stopped before the frees, so the count holds just the new and the malloc: 2.
    const auto count = AllocationCounter::stop();
    delete p;
    std::free (q);
    EXPECT_EQ (count, 2u);
}

TEST (RealTime, ProcessBlockNeverAllocates)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer's runtime owns the allocator";

    Rig rig (48000.0, 512, false);
    TestPlayHead head;
    head.bpm = 133.0;
    rig.processor->setPlayHead (&head);

    auto block = noise (512, 12);
    juce::MidiBuffer midi;
    auto& p = rig.processor->parameters;

    // Warm up outside the measurement so lazily built framework state exists.
    rig.processor->processBlock (block, midi);

    std::size_t count = 0;
    // Over 200 blocks every line's parameters and the mix change each time, and the host tempo
    // climbs from 60 to 259 BPM. Any path that reallocates when a setting changes would be
    // counted.
    for (int i = 0; i < 200; ++i)
    {
        for (int line = 1; line <= 4; ++line)
        {
            const auto parameter = [&p, line] (LineField field)
            { return p.getParameter (ParamIDs::forLine (line - 1, field)); };
            // Normalised values: (i + line) % 19 / 18 steps through 19 note choices, and the mode
            // value takes three steps: 0, 0.5 and 1.
            parameter (LineField::note)->setValueNotifyingHost (float ((i + line) % 19) / 18.0f);
            parameter (LineField::mode)->setValueNotifyingHost (float ((i / 3 + line) % 3) / 2.0f);
            parameter (LineField::tone)->setValueNotifyingHost (float ((i * 7 + line) % 100) / 99.0f);
            parameter (LineField::feedback)->setValueNotifyingHost (float (i % 10) / 9.0f);
            // A line is switched off only in blocks where i % 17 equals its number, so switching
            // on and off is exercised as well.
            parameter (LineField::enabled)->setValueNotifyingHost (i % 17 == line ? 0.0f : 1.0f);
        }
        p.getParameter ("mix")->setValueNotifyingHost (float (i % 5) / 4.0f);
        head.bpm = 60.0 + i;

        AllocationCounter::start();
        rig.processor->processBlock (block, midi);
        count += AllocationCounter::stop();
    }
    EXPECT_EQ (count, 0u);
}
