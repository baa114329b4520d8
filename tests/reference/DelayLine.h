#pragma once

#include "MicroFDNDecorrelator.h"
#include "ToneControl.h"

#include <juce_dsp/juce_dsp.h>

// The reference engine's delay line: everything one of the four lines keeps between
// blocks, in the framework's delay lines and filters. ReferenceEngine drives these
// members sample by sample.
class DelayLine
{
public:
    using Buffer = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    // Before preparation; prepare sets the maximum for its rate.
    static constexpr int maximumDelaySamples = 288000;

    // Six seconds at the rate, never less than 288000 samples.
    static int maximumDelayFor (double sampleRate);

    DelayLine();

    // Prepares for a sample rate and block size; seed drives the line's random choices.
    void prepare (const juce::dsp::ProcessSpec& spec, int seed);

    // Silences every buffer and filter without touching the settings.
    void clearMemory();

    Buffer leftDelay { maximumDelaySamples };
    Buffer rightDelay { maximumDelaySamples };
    Buffer offsetDelay;
    ToneControl tone;
    MicroFDNDecorrelator decorrelator;
    float randomOffset = 0.0f;
    int delaySamples = 0;
    float feedback = 0.0f;
    int mode = 0;
    int lineIndex = 0;
};
