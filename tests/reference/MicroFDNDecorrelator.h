#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <utility>

// Four short seeded taps (15 to 20 ms) mixed with signs into two decorrelated outputs;
// gives the "Standard" mode its stereo width.
class MicroFDNDecorrelator
{
public:
    using Tap = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    void prepare (double newSampleRate, int seed);

    // One mid sample in, (wideLeft, wideRight) out.
    std::pair<float, float> process (float mid) noexcept
    {
        for (auto& tap : taps)
            tap.pushSample (0, mid);

        const float d0 = taps[0].popSample (0);
        const float d1 = taps[1].popSample (0);
        const float d2 = taps[2].popSample (0);
        const float d3 = taps[3].popSample (0);

        const float wideLeft = ((d0 + d1) - d2 - d3) * 0.5f;
        const float wideRight = ((d0 - d1) + d2 - d3) * 0.5f;
        return { wideLeft, wideRight };
    }

    void reset();

    double sampleRate = 44100.0;
    std::array<Tap, 4> taps;
    std::array<float, 4> tapLengths {};
};
