#include "TestHelpers.h"

#include <cmath>

using namespace testing_support;

//==============================================================================
TEST (DelayTimes, NotesTempoAndRate)
{
    const struct
    {
        const char* note;
        double bpm;
        double rate;
        int samples;
    } cases[] = {
        { "1/4", 120.0, 48000.0, 24000 },  { "1/8T", 120.0, 48000.0, 8000 }, { "1D", 120.0, 48000.0, 144000 },
        { "1/4", 128.0, 44100.0, 20671 },  { "1D", 40.0, 48000.0, 288000 },  { "1/32T", 240.0, 22050.0, 459 },
        { "1/16", 120.0, 96000.0, 12000 }, { "1", 60.0, 192000.0, 768000 },  { "1/2D", 97.0, 44100.0, 81835 },
        { "off", 120.0, 48000.0, 0 },
    };

    for (const auto& c : cases)
    {
        const int choice = noteChoices().indexOf (c.note);
        EXPECT_EQ (DelayEngine::delaySamplesFor (choice, c.bpm, c.rate), c.samples)
            << c.note << " at " << c.bpm << " BPM, " << c.rate << " Hz";
    }

    // Out-of-range choices and absurd tempi stay inside the buffers.
    EXPECT_EQ (DelayEngine::delaySamplesFor (19, 120.0, 48000.0), 0);
    EXPECT_EQ (DelayEngine::delaySamplesFor (-3, 120.0, 48000.0), 0);
    EXPECT_EQ (DelayEngine::delaySamplesFor (1, 1.0e-300, 48000.0), 288000);
    EXPECT_EQ (DelayEngine::delaySamplesFor (18, 1.0e12, 48000.0), 0);
}

//==============================================================================
// The shipped engine's decorrelator, tone shelves and delay, checked through the processor
// with one line sounding. (The reference engine's own parts have their own checks in
// ReferenceTest.cpp.)
namespace
{
// Line 1 alone at full level, no feedback, the mix fully wet, in a mode and at a tone.
Rig lineOneAlone (int note, StereoMode mode, float tone = 0.5f, double rate = 48000.0)
{
    Rig rig (rate, 512);
    rig.set (ParamIDs::forLine (0, LineField::note), static_cast<float> (note));
    rig.set (ParamIDs::forLine (0, LineField::mode), static_cast<float> (mode));
    rig.set (ParamIDs::forLine (0, LineField::feedback), 0.0f);
    rig.set (ParamIDs::forLine (0, LineField::tone), tone);
    rig.set (ParamIDs::forLine (0, LineField::volume), 1.0f);
    rig.set (ParamIDs::MIX, 1.0f);
    return rig;
}

constexpr int quarterNote = 7; // "1/4": 24000 samples at 120 BPM and 48 kHz
} // namespace

TEST (Decorrelator, SeededTapLengthsAtTwoRates)
{
    const struct
    {
        double rate;
        float lengths[4];
    } cases[] = {
        { 48000.0, { 775.399f, 863.440f, 882.914f, 934.995f } },
        { 44100.0, { 712.398f, 793.286f, 811.178f, 859.027f } },
    };

    for (const auto& c : cases)
    {
        const auto lengths = DelayEngine::decorrelatorTapLengths (0, c.rate);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (lengths[i], c.lengths[i], 0.002f) << c.rate << " tap " << i;
    }

    // Each line draws its own; a line that does not exist has none.
    EXPECT_NE (DelayEngine::decorrelatorTapLengths (1, 48000.0), DelayEngine::decorrelatorTapLengths (0, 48000.0));
    EXPECT_EQ (DelayEngine::decorrelatorTapLengths (4, 48000.0), (std::array<float, 4> {}));
}

// An impulse in both channels: the echo's mid goes through the four taps, which come out
// at 1.25 x 0.7 of a half with signs + + - - on the left and + - + - on the right; a
// steady input cancels in the taps and leaves the plain echo.
TEST (Decorrelator, ImpulseSignsAndSilenceForConstantInput)
{
    auto rig = lineOneAlone (quarterNote, StereoMode::standard);
    const double delay = 24000.0 + randomOffsetForSeed (10000);
    const auto lengths = DelayEngine::decorrelatorTapLengths (0, 48000.0);

    const auto out = rig.render (impulse (26000));

    const double tapWeight = 0.5 * 1.25 * 0.7;
    const float expectedLeft[] = { 1.0f, 1.0f, -1.0f, -1.0f };
    const float expectedRight[] = { 1.0f, -1.0f, 1.0f, -1.0f };
    for (size_t i = 0; i < 4; ++i)
    {
        const int at = static_cast<int> (delay + lengths[i]);
        EXPECT_NEAR (sumRange (out, 0, at - 2, at + 4), expectedLeft[i] * tapWeight, 1.0e-4) << "tap " << i;
        EXPECT_NEAR (sumRange (out, 1, at - 2, at + 4), expectedRight[i] * tapWeight, 1.0e-4) << "tap " << i;
    }
    const int echoEnd = static_cast<int> (delay) + 3;
    const int firstTap = static_cast<int> (delay + lengths[0]) - 2;
    EXPECT_NEAR (sumAbsRange (out, 0, echoEnd, firstTap), 0.0, 1.0e-4);

    juce::AudioBuffer<float> steady (2, 26000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (steady.getWritePointer (c), 0.5f, steady.getNumSamples());
    auto steadyRig = lineOneAlone (quarterNote, StereoMode::standard);
    const auto held = steadyRig.render (steady);
    for (int c = 0; c < 2; ++c)
        for (const int s : { 25000, 25500, 25999 })
            EXPECT_NEAR (held.getSample (c, s), 0.5f, 1.0e-5f) << "channel " << c << " sample " << s;
}

//==============================================================================
namespace
{
// Level in dB of line 1's output against its input, for a steady sine. "Ping-Pong" with no
// feedback puts the plain delayed input on the left, through the shelves and nothing else.
double lineLevelDb (float toneValue, double frequency)
{
    constexpr double rate = 48000.0;
    constexpr int settle = 48000, measure = 48000;
    auto rig = lineOneAlone (16, StereoMode::pingPong, toneValue); // "1/32" at 120 BPM: 750 samples
    const int delay = 750 + static_cast<int> (randomOffsetForSeed (10000)) + 1;

    juce::AudioBuffer<float> sine (2, settle + measure + delay);
    for (int s = 0; s < sine.getNumSamples(); ++s)
    {
        const auto x = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * s / rate));
        sine.setSample (0, s, x);
        sine.setSample (1, s, x);
    }

    const auto out = rig.render (sine);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int s = settle; s < settle + measure; ++s)
    {
        inEnergy += double (sine.getSample (0, s)) * sine.getSample (0, s);
        outEnergy += double (out.getSample (0, s + delay)) * out.getSample (0, s + delay);
    }
    return 10.0 * std::log10 (outEnergy / inEnergy);
}
} // namespace

// The shelves' gain: the line's level at a tone against its level at the neutral tone,
// which leaves both shelves flat (so that the fractional delay's own slight loss in the
// highs cancels out).
TEST (ToneControl, ShelfGainsAtThreeFrequencies)
{
    const struct
    {
        float tone;
        double frequency;
        double gainDb;
        double tolerance;
    } cases[] = {
        { 0.0f, 50.0, 8.0, 0.3 },     { 0.0f, 1000.0, 0.0, 0.8 }, { 0.0f, 16000.0, -9.9, 0.3 },
        { 1.0f, 50.0, -8.0, 0.3 },    { 1.0f, 1000.0, 0.0, 0.8 }, { 1.0f, 16000.0, 9.9, 0.3 },
        { 0.75f, 16000.0, 4.9, 0.3 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (lineLevelDb (c.tone, c.frequency) - lineLevelDb (0.5f, c.frequency), c.gainDb, c.tolerance)
            << "tone " << c.tone << " at " << c.frequency << " Hz";

    // Neutral is flat: low down, where the fractional delay loses nothing, the line gives
    // the input back at its own level.
    EXPECT_NEAR (lineLevelDb (0.5f, 50.0), 0.0, 0.01);
}
