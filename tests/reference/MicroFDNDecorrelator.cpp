/*
 * Seeds and sizes the decorrelator's four taps. prepare draws each tap's length from the seed and
 * sorts the lengths so tap 0 is the shortest. It then sets them on the framework delay lines and
 * clears them; reset only clears.
 */
#include "MicroFDNDecorrelator.h"

#include <algorithm>

void MicroFDNDecorrelator::prepare (double newSampleRate, int seed)
{
    sampleRate = newSampleRate;

    juce::Random random (seed);
    std::array<float, 4> draws {};
    for (auto& r : draws)
        r = random.nextFloat();

    for (size_t i = 0; i < tapLengths.size(); ++i)
    {
        // A draw of 0.5 gives 17.5 ms, which is 771.75 samples at 44100 Hz.
        const float lengthMs = 15.0f + 5.0f * draws[i];
        tapLengths[i] = static_cast<float> (static_cast<double> (lengthMs) * sampleRate / 1000.0);
    }

    std::sort (tapLengths.begin(), tapLengths.end());

    const auto maximumDelay = static_cast<int> (sampleRate * 0.025);

    for (size_t i = 0; i < taps.size(); ++i)
    {
        taps[i].setMaximumDelayInSamples (maximumDelay);
        taps[i].prepare ({ sampleRate, 512, 1 });
        taps[i].setDelay (tapLengths[i]);
    }

    reset();
}

void MicroFDNDecorrelator::reset()
{
    for (auto& tap : taps)
        tap.reset();
}
