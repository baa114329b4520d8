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
TEST (Decorrelator, SeededTapLengthsAtTwoRates)
{
    const struct
    {
        double rate;
        float lengths[4];
        int maximum;
    } cases[] = {
        { 48000.0, { 775.399f, 863.440f, 882.914f, 934.995f }, 1200 },
        { 44100.0, { 712.398f, 793.286f, 811.178f, 859.027f }, 1102 },
    };

    for (const auto& c : cases)
    {
        MicroFDNDecorrelator decorrelator;
        decorrelator.prepare (c.rate, 10000);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (decorrelator.tapLengths[i], c.lengths[i], 0.002f) << c.rate << " tap " << i;
        for (auto& tap : decorrelator.taps)
            EXPECT_EQ (tap.getMaximumDelayInSamples(), c.maximum);
    }
}

TEST (Decorrelator, ImpulseSignsAndSilenceForConstantInput)
{
    MicroFDNDecorrelator decorrelator;
    decorrelator.prepare (48000.0, 10000);

    std::vector<float> left, right;
    for (int s = 0; s < 1000; ++s)
    {
        const auto [l, r] = decorrelator.process (s == 0 ? 1.0f : 0.0f);
        left.push_back (l);
        right.push_back (r);
    }

    // Each tap's echo is spread by linear interpolation over the two samples around it.
    const auto weightAround = [] (const std::vector<float>& signal, float length)
    {
        const int i = static_cast<int> (length);
        return signal[(size_t) i] + signal[(size_t) i + 1];
    };

    const float expectedLeft[] = { 0.5f, 0.5f, -0.5f, -0.5f };
    const float expectedRight[] = { 0.5f, -0.5f, 0.5f, -0.5f };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (weightAround (left, decorrelator.tapLengths[i]), expectedLeft[i], 1.0e-5f) << "tap " << i;
        EXPECT_NEAR (weightAround (right, decorrelator.tapLengths[i]), expectedRight[i], 1.0e-5f) << "tap " << i;
    }

    for (int s = 0; s < 775; ++s)
        ASSERT_EQ (left[(size_t) s], 0.0f) << s;

    // A steady mid cancels on both sides once every tap is full.
    for (int s = 0; s < 2000; ++s)
        decorrelator.process (1.0f);
    const auto [l, r] = decorrelator.process (1.0f);
    EXPECT_NEAR (l, 0.0f, 1.0e-6f);
    EXPECT_NEAR (r, 0.0f, 1.0e-6f);
}

//==============================================================================
namespace
{
// Gain in dB of the tone stage for a steady sine, after the filters settle.
double toneGainDb (float toneValue, double frequency, double rate = 48000.0)
{
    ToneControl tone;
    tone.sampleRate = rate;
    tone.setGainsFromTone (toneValue);
    tone.updateFilters();

    const int settle = 48000;
    const int measure = 48000;
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int s = 0; s < settle + measure; ++s)
    {
        const float x = static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * s / rate));
        const float y = tone.highShelfLeft.processSample (tone.lowShelfLeft.processSample (x));
        if (s >= settle)
        {
            inEnergy += double (x) * x;
            outEnergy += double (y) * y;
        }
    }
    return 10.0 * std::log10 (outEnergy / inEnergy);
}
} // namespace

TEST (ToneControl, ShelfGainsAtThreeFrequencies)
{
    const struct
    {
        float tone;
        double frequency;
        double gainDb;
        double tolerance;
    } cases[] = {
        { 0.0f, 50.0, 8.0, 0.3 },     { 0.0f, 1000.0, 0.0, 0.8 },  { 0.0f, 16000.0, -9.9, 0.3 },
        { 1.0f, 50.0, -8.0, 0.3 },    { 1.0f, 1000.0, 0.0, 0.8 },  { 1.0f, 16000.0, 9.9, 0.3 },
        { 0.5f, 50.0, 0.0, 0.01 },    { 0.5f, 1000.0, 0.0, 0.01 }, { 0.5f, 16000.0, 0.0, 0.01 },
        { 0.75f, 16000.0, 4.9, 0.3 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (toneGainDb (c.tone, c.frequency), c.gainDb, c.tolerance)
            << "tone " << c.tone << " at " << c.frequency << " Hz";
}

TEST (ToneControl, CoefficientsMatchTheFrameworkShelvesWithoutAllocating)
{
    for (const float toneValue : { 0.0f, 0.13f, 0.5f, 0.87f, 1.0f })
    {
        ToneControl tone;
        tone.sampleRate = 44100.0;
        tone.setGainsFromTone (toneValue);
        tone.updateFilters();

        const auto low = juce::dsp::IIR::Coefficients<float>::makeLowShelf (
            44100.0, 250.0f, 0.707f, juce::Decibels::decibelsToGain (tone.lowShelfGainDb));
        const auto high = juce::dsp::IIR::Coefficients<float>::makeHighShelf (
            44100.0, 8000.0f, 0.707f, juce::Decibels::decibelsToGain (tone.highShelfGainDb));

        ASSERT_EQ (tone.lowShelfLeft.coefficients->coefficients.size(), low->coefficients.size());
        for (int i = 0; i < low->coefficients.size(); ++i)
        {
            EXPECT_EQ (tone.lowShelfLeft.coefficients->coefficients[i], low->coefficients[i]);
            EXPECT_EQ (tone.lowShelfRight.coefficients->coefficients[i], low->coefficients[i]);
            EXPECT_EQ (tone.highShelfLeft.coefficients->coefficients[i], high->coefficients[i]);
            EXPECT_EQ (tone.highShelfRight.coefficients->coefficients[i], high->coefficients[i]);
        }
    }
    EXPECT_FLOAT_EQ (
        []
        {
            ToneControl t;
            t.setGainsFromTone (0.0f);
            return t.lowShelfGainDb;
        }(),
        8.0f);
    EXPECT_FLOAT_EQ (
        []
        {
            ToneControl t;
            t.setGainsFromTone (0.0f);
            return t.highShelfGainDb;
        }(),
        -10.0f);
}

//==============================================================================
TEST (DelayLine, SeededOffsetsAndSilentBuffers)
{
    const juce::dsp::ProcessSpec spec { 44100.0, 512, 2 };

    DelayLine line1, line2;
    line1.prepare (spec, 10000);
    line2.prepare (spec, 17919);

    EXPECT_EQ (line1.randomOffset, randomOffsetForSeed (10000));
    EXPECT_NEAR (line1.randomOffset, 2.0f * 0.895813f, 1.0e-5f);
    EXPECT_NE (line1.randomOffset, line2.randomOffset);
    EXPECT_GE (line2.randomOffset, 0.0f);
    EXPECT_LT (line2.randomOffset, 2.0f);

    const float before = line1.randomOffset;
    line1.prepare (spec, 10000);
    EXPECT_EQ (line1.randomOffset, before);

    line1.leftDelay.setDelay (400000.0f);
    EXPECT_FLOAT_EQ (line1.leftDelay.getDelay(), 288000.0f);
    for (auto* buffer : { &line1.leftDelay, &line1.rightDelay, &line1.offsetDelay })
    {
        EXPECT_EQ (buffer->getMaximumDelayInSamples(), 288000);
        for (int s = 0; s < 1000; ++s)
            ASSERT_EQ (buffer->popSample (0), 0.0f);
    }
}
