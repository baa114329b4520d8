// The reference engine's own parts (tests/reference): its framework delay lines, shelves
// and decorrelator. They keep the reference honest as the independent check of the engine;
// the engine's own delay, tone and decorrelator are checked in DspTest.cpp.
#include "TestHelpers.h"
#include "reference/DelayLine.h"

using namespace testing_support;

TEST (ReferenceParts, DecorrelatorTapsAndTheirMemory)
{
    const struct
    {
        double rate;
        int maximum;
    } cases[] = { { 48000.0, 1200 }, { 44100.0, 1102 } };

    for (const auto& c : cases)
    {
        MicroFDNDecorrelator decorrelator;
        decorrelator.prepare (c.rate, DelayEngine::lineSeeds[0]);
        EXPECT_EQ (decorrelator.tapLengths, DelayEngine::decorrelatorTapLengths (0, c.rate)) << c.rate;
        for (auto& tap : decorrelator.taps)
            EXPECT_EQ (tap.getMaximumDelayInSamples(), c.maximum);
    }
}

TEST (ReferenceParts, ToneControlCoefficientsMatchTheFrameworkShelves)
{
    // Five tone values, both ends included. The coefficients must equal the framework's own
    // shelves at 250 Hz and 8000 Hz with Q 0.707, for both channels.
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
    // At tone 0 the low shelf is raised by 8 dB and the high shelf lowered by 10 dB.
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
TEST (ReferenceParts, DelayLineSeededOffsetsAndSilentBuffers)
{
    const juce::dsp::ProcessSpec spec { 44100.0, 512, 2 };

    DelayLine line1, line2;
    line1.prepare (spec, 10000);
    line2.prepare (spec, 17919);

    // The seeded offset for 10000 is about 1.7916, two seeds give different offsets, and every
    // offset lies in [0, 2).
    EXPECT_EQ (line1.randomOffset, randomOffsetForSeed (10000));
    EXPECT_NEAR (line1.randomOffset, 2.0f * 0.895813f, 1.0e-5f);
    EXPECT_NE (line1.randomOffset, line2.randomOffset);
    EXPECT_GE (line2.randomOffset, 0.0f);
    EXPECT_LT (line2.randomOffset, 2.0f);

    const float before = line1.randomOffset;
    // Preparing again with the same seed keeps the same offset, so the offset depends only on the
    // seed.
    line1.prepare (spec, 10000);
    EXPECT_EQ (line1.randomOffset, before);

    line1.leftDelay.setDelay (400000.0f);
    // A delay longer than the buffer is clamped to its 288000-sample capacity.
    EXPECT_FLOAT_EQ (line1.leftDelay.getDelay(), 288000.0f);
    for (auto* buffer : { &line1.leftDelay, &line1.rightDelay, &line1.offsetDelay })
    {
        // All three buffers share that capacity and start out silent.
        EXPECT_EQ (buffer->getMaximumDelayInSamples(), 288000);
        for (int s = 0; s < 1000; ++s)
            ASSERT_EQ (buffer->popSample (0), 0.0f);
    }
}
