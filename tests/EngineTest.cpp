#include "TestHelpers.h"
#include "reference/ReferenceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace testing_support;

namespace
{
// Input for a long render: bursts of noise, clicks and a sine, with silences long enough
// for the lines' tails to ring while their settings change.
float sourceSample (juce::Random& random, int s, double rate, int channel)
{
    const int period = static_cast<int> (rate * 0.9);
    const int phase = s % period;
    const int section = (s / period) % 4;
    if (phase > period / 3)
        return 0.0f;

    switch (section)
    {
        case 0:
            return 0.6f * (random.nextFloat() * 2.0f - 1.0f);
        case 1:
            return phase % 997 == 0 ? (channel == 0 ? 1.0f : -0.5f) : 0.0f;
        case 2:
            return 0.4f * static_cast<float> (std::sin (0.013 * s * (channel + 1)));
        default:
            return 1.0e-3f * (random.nextFloat() - 0.5f); // quiet enough to decay into the denormal range
    }
}

// Random block lengths: mostly host-like sizes, with single samples, empty blocks and
// the largest size mixed in.
int nextBlockSize (juce::Random& random, int maximum)
{
    switch (random.nextInt (8))
    {
        case 0:
            return 0;
        case 1:
            return 1 + random.nextInt (8);
        case 2:
            return maximum;
        case 3:
            return 64;
        case 4:
            return 512;
        default:
            return 1 + random.nextInt (maximum);
    }
}

// The first difference between two buffers' first two channels, with the largest one.
::testing::AssertionResult sameBytes (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < 2; ++c)
    {
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) n) == 0)
            continue;

        int first = -1;
        double largest = 0.0;
        for (int s = 0; s < n; ++s)
        {
            const float x = a.getSample (c, s), y = b.getSample (c, s);
            if (std::memcmp (&x, &y, sizeof (float)) != 0)
            {
                if (first < 0)
                    first = s;
                largest = juce::jmax (largest, std::abs (static_cast<double> (x) - static_cast<double> (y)));
            }
        }
        return ::testing::AssertionFailure()
               << "channel " << c << " differs first at sample " << first << " (" << a.getSample (c, first)
               << " against " << b.getSample (c, first) << "), largest difference " << largest;
    }
    return ::testing::AssertionSuccess();
}

// A random value for a parameter, in its own units and range.
float randomValue (juce::Random& random, const juce::String& id)
{
    if (id.endsWith ("_enabled"))
        return random.nextInt (8) == 0 ? 0.0f : 1.0f;
    if (id.endsWith ("_note"))
        return static_cast<float> (random.nextInt (8) == 0 ? noteOff : 1 + random.nextInt ((int) noteValues.size()));
    if (id.endsWith ("_mode"))
        return static_cast<float> (random.nextInt (numStereoModes));
    if (id == "tempo_override_bpm")
        return 40.0f + static_cast<float> (random.nextInt (201));
    if (id.endsWith ("_feedback"))
        return random.nextInt (4) == 0 ? 0.95f : 0.01f * static_cast<float> (random.nextInt (96));
    return random.nextInt (6) == 0 ? static_cast<float> (random.nextInt (2))
                                   : 0.01f * static_cast<float> (random.nextInt (101));
}
} // namespace

//==============================================================================
// The processor with its engine against the reference engine, fed the settings the
// processor read for each block, under automation of every parameter and the host tempo.
TEST (Engine, MatchesTheReferenceByteForByteUnderAutomation)
{
    constexpr int maximumBlock = 4096;

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const bool monoInput : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (monoInput ? " Hz, mono in" : " Hz, stereo in"));

            Rig rig (rate, maximumBlock, false);
            if (monoInput)
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::stereo());
                ASSERT_TRUE (rig.processor->setBusesLayout (layout));
                rig.prepare (rate, maximumBlock);
            }

            TestPlayHead head;
            head.hasPosition = false;
            rig.processor->setPlayHead (&head);

            ReferenceEngine reference;
            reference.prepare (rate, maximumBlock);

            juce::Random random (static_cast<juce::int64> (rate) + (monoInput ? 1 : 0));
            juce::Random noise (7);
            juce::AudioBuffer<float> ours (2, maximumBlock), theirs (2, maximumBlock);
            juce::MidiBuffer midi;

            // Ten seconds: long enough for the lines' memories to wrap around, lines being
            // switched off now and then.
            const int total = static_cast<int> (rate * 10.0);
            int blocks = 0;
            for (int done = 0; done < total; ++blocks)
            {
                for (auto* parameter : rig.processor->getParameters())
                {
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                    if (ranged != nullptr && random.nextInt (40) == 0)
                        rig.set (ranged->getParameterID(), randomValue (random, ranged->getParameterID()));
                }

                if (random.nextInt (50) == 0)
                {
                    // The host starts or stops reporting a tempo, or changes it.
                    head.hasPosition = random.nextBool();
                    if (random.nextBool())
                        head.bpm = 30.0 + random.nextDouble() * 270.0;
                    else
                        head.bpm.reset();
                }

                const int n = juce::jmin (nextBlockSize (random, maximumBlock), total - done);
                ours.setSize (2, n, false, false, true);
                theirs.setSize (2, n, false, false, true);
                for (int s = 0; s < n; ++s)
                {
                    const float left = sourceSample (noise, done + s, rate, 0);
                    const float right = sourceSample (noise, done + s, rate, 1);
                    ours.setSample (0, s, left);
                    ours.setSample (1, s, monoInput ? 123.0f : right); // a mono host leaves junk there
                    theirs.setSample (0, s, left);
                    theirs.setSample (1, s, monoInput ? left : right);
                }

                rig.processor->processBlock (ours, midi);
                reference.process (theirs, rig.processor->readBlockSettings());

                ASSERT_TRUE (sameBytes (ours, theirs, n)) << "block " << blocks << " at sample " << done;
                done += n;
            }
        }
    }
}

//==============================================================================
// The engine alone against the reference with any settings, also outside the parameters'
// ranges, and with host buffers marked clear.
TEST (Engine, MatchesTheReferenceForAnySettings)
{
    constexpr double rate = 48000.0;
    constexpr int maximumBlock = 1024;

    DelayEngine engine;
    ReferenceEngine reference;
    engine.prepare (rate, maximumBlock);
    reference.prepare (rate, maximumBlock);

    juce::Random random (99);
    juce::Random noise (5);
    DelayEngine::BlockSettings settings;
    for (auto& line : settings.lines)
        line.note = 1 + random.nextInt (18);

    const float volumes[] = { 0.0f, 1.0f, 0.5f, 1.5f, -0.25f };
    const float mixes[] = { 0.0f, 1.0f, 0.3f, 1.0e-9f, 1.25f, -0.5f };
    juce::AudioBuffer<float> ours (2, maximumBlock), theirs (2, maximumBlock);

    for (int block = 0; block < 3000; ++block)
    {
        for (auto& line : settings.lines)
        {
            if (random.nextInt (10) == 0)
                line.note = random.nextInt (21) - 1; // also below and above the choices
            if (random.nextInt (10) == 0)
                line.mode = static_cast<StereoMode> (random.nextInt (5) - 1); // also none of the three
            if (random.nextInt (10) == 0)
                line.feedback = random.nextFloat() * 1.4f - 0.2f;
            if (random.nextInt (10) == 0)
                line.tone = random.nextFloat() * 1.4f - 0.2f;
            if (random.nextInt (10) == 0)
                line.volume = volumes[random.nextInt (5)];
            if (random.nextInt (20) == 0)
                line.enabled = ! line.enabled;
        }
        if (random.nextInt (10) == 0)
            settings.mix = mixes[random.nextInt (6)];
        if (random.nextInt (30) == 0)
            settings.bpm = random.nextInt (10) == 0 ? 1.0e7 : 20.0 + random.nextDouble() * 400.0;

        const int n = nextBlockSize (random, maximumBlock);
        ours.setSize (2, n, false, false, true);
        theirs.setSize (2, n, false, false, true);
        if (random.nextInt (8) == 0)
        {
            // A host may hand over a buffer it marked as silent.
            ours.clear();
            theirs.clear();
        }
        else
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < n; ++s)
                {
                    const float x = block % 40 < 10 ? noise.nextFloat() - 0.5f : 0.0f;
                    ours.setSample (c, s, x);
                    theirs.setSample (c, s, x);
                }
        }

        engine.process (ours, settings);
        reference.process (theirs, settings);
        ASSERT_TRUE (sameBytes (ours, theirs, n)) << "block " << block;
        ASSERT_EQ (ours.hasBeenCleared(), theirs.hasBeenCleared()) << "block " << block;
    }
}

//==============================================================================
// The processor hands a host's block to the engine whole, however much longer than
// announced it is: blocks of 8192 and 65536 samples, to a processor prepared for 512,
// match the reference taking the same blocks, in every mode and with the lines' delays
// both shorter and longer than a block.
TEST (Engine, BlocksFarLongerThanPreparedMatchTheReference)
{
    constexpr double rate = 48000.0;
    constexpr int longest = 65536;

    for (const int blockSize : { 8192, longest })
    {
        for (int modeChoice = 0; modeChoice < numStereoModes; ++modeChoice)
        {
            SCOPED_TRACE (juce::String (blockSize) + " samples, " + stereoModeChoices()[modeChoice]);

            Rig rig (rate, 512, false);
            TestPlayHead head;
            head.bpm = 97.0;
            rig.processor->setPlayHead (&head);
            for (int line = 0; line < DelayEngine::numLines; ++line)
            {
                // Lines 1 and 2 repeat within a block, 3 and 4 ("1", "1D": 2.5 and 3.7 s)
                // reach back across blocks.
                rig.set (ParamIDs::forLine (line, LineField::note),
                         static_cast<float> (line < 2 ? 11 + line : 1 + 2 * (line - 2)));
                rig.set (ParamIDs::forLine (line, LineField::mode), static_cast<float> (modeChoice));
                rig.set (ParamIDs::forLine (line, LineField::feedback), 0.6f);
                rig.set (ParamIDs::forLine (line, LineField::tone), 0.2f + 0.2f * static_cast<float> (line));
            }
            rig.set (ParamIDs::MIX, 0.7f);

            ReferenceEngine reference;
            reference.prepare (rate, longest);

            juce::Random noise (21);
            juce::AudioBuffer<float> ours (2, blockSize), theirs (2, blockSize);
            juce::MidiBuffer midi;
            for (int block = 0, done = 0; done < 4 * longest; ++block, done += blockSize)
            {
                for (int s = 0; s < blockSize; ++s)
                    for (int c = 0; c < 2; ++c)
                    {
                        const float x = sourceSample (noise, done + s, rate, c);
                        ours.setSample (c, s, x);
                        theirs.setSample (c, s, x);
                    }

                rig.processor->processBlock (ours, midi);
                reference.process (theirs, rig.processor->readBlockSettings());
                ASSERT_TRUE (sameBytes (ours, theirs, blockSize)) << "block " << block;
            }
        }
    }
}

//==============================================================================
// The processor skips its level scan when the engine reports silence, so the engine may
// report it only for an output of zeros: every line off or switched off, the mix fully wet.
TEST (Engine, ReportsSilenceOnlyForAnOutputOfZeros)
{
    const struct
    {
        const char* name;
        int note;
        bool enabled;
        float mix;
        bool silent;
    } cases[] = {
        { "all off, fully wet", 0, true, 1.0f, true },   { "all switched off, fully wet", 7, false, 1.0f, true },
        { "all off, partly dry", 0, true, 0.3f, false }, { "all off, dry", 0, true, 0.0f, false },
        { "lines on, fully wet", 7, true, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DelayEngine engine;
        engine.prepare (48000.0, 256);

        DelayEngine::BlockSettings settings;
        for (auto& line : settings.lines)
            line = { c.note, StereoMode::standard, 0.3f, 0.5f, 1.0f, c.enabled };
        settings.mix = c.mix;

        juce::Random noise (4);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 256; ++s)
                buffer.setSample (ch, s, noise.nextFloat() - 0.5f);

        EXPECT_EQ (! engine.process (buffer, settings), c.silent);
        if (! c.silent)
            continue;

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::all_of (
                buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 256, [] (float x) { return x == 0.0f; }));
    }
}

//==============================================================================
// Non-finite input reaches the lines' outputs: both engines start the same lines afresh
// at the end of the same block and then agree again. (Which NaN a sum of two NaNs passes
// on is the processor's choice, so NaN samples are compared as NaN, everything else by
// its bytes.)
TEST (Engine, RecoversFromNonFiniteInputLikeTheReference)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        DelayEngine engine;
        ReferenceEngine reference;
        engine.prepare (48000.0, 512);
        reference.prepare (48000.0, 512);

        DelayEngine::BlockSettings settings;
        for (int i = 0; i < DelayEngine::numLines; ++i)
        {
            settings.lines[(size_t) i] = {
                7 + 3 * i, stereoModeFromChoice (i % numStereoModes), 0.95f, 0.3f, 0.8f, true
            };
        }

        juce::Random noise (3);
        juce::AudioBuffer<float> ours (2, 512), theirs (2, 512);
        for (int block = 0; block < 400; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 512; ++s)
                {
                    const float x = block == 50 && s == 100 + c ? bad : noise.nextFloat() - 0.5f;
                    ours.setSample (c, s, x);
                    theirs.setSample (c, s, x);
                }

            engine.process (ours, settings);
            reference.process (theirs, settings);

            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 512; ++s)
                {
                    const float x = ours.getSample (c, s), y = theirs.getSample (c, s);
                    if (std::isnan (x) || std::isnan (y))
                        ASSERT_TRUE (std::isnan (x) && std::isnan (y)) << bad << " block " << block << " sample " << s;
                    else
                        ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0)
                            << bad << " block " << block << " sample " << s;
                }
        }
    }
}

//==============================================================================
// Six seconds of delay at every rate: long notes land on the beat at high rates too.
TEST (Engine, LongNotesKeepTheirLengthAtHighRates)
{
    const struct
    {
        double rate;
        const char* note;
        double bpm;
        int samples;
    } cases[] = {
        { 192000.0, "1", 120.0, 384000 }, { 96000.0, "1D", 100.0, 345600 }, { 192000.0, "1D", 40.0, 1152000 },
        { 48000.0, "1D", 40.0, 288000 },  { 44100.0, "1D", 40.0, 288000 },  { 88200.0, "1D", 60.0, 529200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + " at " + juce::String (c.bpm) + " BPM, " + juce::String (c.rate) + " Hz");
        const int choice = noteChoices().indexOf (c.note);
        EXPECT_EQ (DelayEngine::delaySamplesFor (choice, c.bpm, c.rate), c.samples);

        // The echo of an impulse comes that late plus the line's offset, all within the memory.
        Rig rig (c.rate, 4096);
        rig.set ("delay1_note", static_cast<float> (choice));
        rig.set ("delay1_volume", 1.0f);
        rig.set ("delay1_feedback", 0.0f);
        rig.set ("tempo_override_bpm", static_cast<float> (c.bpm));
        rig.prepare (c.rate, 4096);

        const auto out = rig.render (impulse (c.samples + 4096));
        int first = -1;
        for (int s = 0; s < out.getNumSamples() && first < 0; ++s)
            if (std::abs (out.getSample (0, s)) > 1.0e-6f)
                first = s;
        const float delay = juce::jmin (static_cast<float> (c.samples) + randomOffsetForSeed (10000),
                                        static_cast<float> (DelayEngine::maximumDelayFor (c.rate)));
        EXPECT_EQ (first, static_cast<int> (delay));
    }

    EXPECT_EQ (DelayEngine::maximumDelayFor (44100.0), 288000);
    EXPECT_EQ (DelayEngine::maximumDelayFor (48000.0), 288000);
    EXPECT_EQ (DelayEngine::maximumDelayFor (48000.5), 288003);
    EXPECT_EQ (DelayEngine::maximumDelayFor (192000.0), 1152000);
}

//==============================================================================
// The activity decision takes a shortcut unless the level is within rounding of the
// threshold; it must decide exactly as the plain single-precision sum does.
TEST (Engine, LevelDecisionMatchesThePlainSum)
{
    const auto plain = [] (const std::vector<float>& x, float threshold)
    {
        float sum = 0.0f;
        for (const float v : x)
            sum += v * v;
        return std::sqrt (sum / static_cast<float> (x.size())) > threshold;
    };

    juce::ScopedNoDenormals noDenormals;
    juce::Random random (11);
    int near = 0;

    for (int trial = 0; trial < 20000; ++trial)
    {
        const int n = 1 + random.nextInt (4096);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = random.nextFloat() - 0.5f;

        // Scale to an RMS right at the threshold, give or take a few parts in ten million.
        double sum = 0.0;
        for (const float v : x)
            sum += double (v) * v;
        const double scale = 0.001 / std::sqrt (sum / n) * (1.0 + (random.nextDouble() - 0.5) * 4.0e-7 * (trial % 50));
        for (auto& v : x)
            v = static_cast<float> (v * scale);

        const bool expected = plain (x, 0.001f);
        ASSERT_EQ (DelayEngine::rmsAbove (x.data(), n, 0.001f), expected)
            << "trial " << trial << ", " << n << " samples";
        near += expected ? 1 : 0;
    }
    EXPECT_GT (near, 1000); // both decisions came up often
    EXPECT_LT (near, 19000);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        std::vector<float> samples;
    } cases[] = { { { 0.0f, 0.0f } }, { { 1.0e-30f, -1.0e-30f } }, { { 0.5f, nan } },
                  { { inf, 0.0f } },  { { 3.0e38f, 3.0e38f } },    { { 0.001f } },
                  { { 0.0010001f } } };
    for (const auto& c : cases)
        EXPECT_EQ (DelayEngine::rmsAbove (c.samples.data(), (int) c.samples.size(), 0.001f), plain (c.samples, 0.001f));
    EXPECT_FALSE (DelayEngine::rmsAbove (nullptr, 0, 0.001f));
}
