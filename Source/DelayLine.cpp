/*
 * Prepares one line for a rate: its two side delays, the offset delay, its tone filters and its
 * decorrelator, with the decorrelator and a random delay offset both drawn from the line's seed;
 * clearMemory later silences each of these without touching the offset.
 */
#include "DelayLine.h"

DelayLine::DelayLine()
{
    leftDelay.setMaximumDelayInSamples (maximumDelaySamples);
    rightDelay.setMaximumDelayInSamples (maximumDelaySamples);
}

void DelayLine::prepare (const juce::dsp::ProcessSpec& spec, int seed)
{
    // Only channel 0 of each buffer is ever used, so one channel is enough.
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };

    leftDelay.prepare (monoSpec);
    rightDelay.prepare (monoSpec);
    offsetDelay.prepare (monoSpec);
    offsetDelay.setMaximumDelayInSamples (maximumDelaySamples);

    tone.resetFilters();
    tone.sampleRate = spec.sampleRate;
    tone.updateFilters();

    decorrelator.prepare (spec.sampleRate, seed);

    juce::Random random (seed);
    // nextFloat is in [0, 1), so the offset lies in [0, 2) samples, the same for a given seed.
    randomOffset = 2.0f * random.nextFloat();
}

void DelayLine::clearMemory()
{
    leftDelay.reset();
    rightDelay.reset();
    offsetDelay.reset();
    tone.resetFilters();
    decorrelator.reset();
}
