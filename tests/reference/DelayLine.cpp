/*
 * Prepares and clears the per-line state of the reference engine: three framework delay buffers, a
 * tone stage, a decorrelator and a seeded offset of 0 to 2 samples. prepare must run before the
 * line is processed. clearMemory empties the buffers and filters but keeps the delay, feedback and
 * prepared sizes.
 */
#include "DelayLine.h"

#include <algorithm>
#include <cmath>

DelayLine::DelayLine()
{
    leftDelay.setMaximumDelayInSamples (maximumDelaySamples);
    rightDelay.setMaximumDelayInSamples (maximumDelaySamples);
}

int DelayLine::maximumDelayFor (double sampleRate)
{
    // At 48000 Hz six seconds is exactly the 288000 floor; at 96000 Hz the limit becomes 576000
    // samples.
    return static_cast<int> (std::max (288000.0, std::ceil (6.0 * sampleRate)));
}

void DelayLine::prepare (const juce::dsp::ProcessSpec& spec, int seed)
{
    // Only channel 0 of each buffer is ever used, so one channel is enough.
    const juce::dsp::ProcessSpec monoSpec { spec.sampleRate, spec.maximumBlockSize, 1 };
    const int maximum = maximumDelayFor (spec.sampleRate);

    for (auto* buffer : { &leftDelay, &rightDelay, &offsetDelay })
    {
        buffer->prepare (monoSpec);
        buffer->setMaximumDelayInSamples (maximum);
    }

    tone.resetFilters();
    tone.sampleRate = spec.sampleRate;
    tone.updateFilters();

    decorrelator.prepare (spec.sampleRate, seed);

    juce::Random random (seed);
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
