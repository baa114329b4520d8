#pragma once

#include <juce_dsp/juce_dsp.h>

// Tone stage of one delay line: a low shelf then a high shelf per channel, tilted
// against each other by one tone value.
class ToneControl
{
public:
    ToneControl();

    // Recomputes both shelves from the gains and sample rate held here. The coefficient
    // objects are made once, in the constructor, and rewritten in place, so this never
    // allocates and may run on the audio thread.
    void updateFilters();

    // Zeroes the state of the four filters.
    void resetFilters();

    // Sets the two shelf gains from a tone value in [0, 1].
    void setGainsFromTone (float toneValue) noexcept;

    juce::dsp::IIR::Filter<float> lowShelfLeft;
    juce::dsp::IIR::Filter<float> lowShelfRight;
    juce::dsp::IIR::Filter<float> highShelfLeft;
    juce::dsp::IIR::Filter<float> highShelfRight;

    float lastTone = 0.5f;
    float lowShelfFrequency = 250.0f;
    float lowShelfGainDb = 0.0f;
    float highShelfFrequency = 8000.0f;
    float highShelfGainDb = 0.0f;
    double sampleRate = 44100.0;

    static constexpr float shelfQ = 0.707f;

private:
    juce::dsp::IIR::Coefficients<float>::Ptr lowShelfCoefficients;
    juce::dsp::IIR::Coefficients<float>::Ptr highShelfCoefficients;
};
