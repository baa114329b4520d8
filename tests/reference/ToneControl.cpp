/*
 * Builds and updates the tone stage. Both channels of a shelf share one coefficient object, so
 * rewriting it in updateFilters changes left and right together. setGainsFromTone only stores
 * gains, and the filters follow them once updateFilters runs.
 */
#include "ToneControl.h"

ToneControl::ToneControl()
    : lowShelfCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
    , highShelfCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    // Second-order unity coefficients from the start, so the filters size their state
    // here and never have to reallocate it when the real shelves arrive.
    lowShelfLeft.coefficients = lowShelfCoefficients;
    lowShelfRight.coefficients = lowShelfCoefficients;
    highShelfLeft.coefficients = highShelfCoefficients;
    highShelfRight.coefficients = highShelfCoefficients;
    // Starts every filter from silence with the unity coefficients in place.
    resetFilters();
}

void ToneControl::resetFilters()
{
    lowShelfLeft.reset();
    lowShelfRight.reset();
    highShelfLeft.reset();
    highShelfRight.reset();
}

void ToneControl::setGainsFromTone (float toneValue) noexcept
{
    // tilt runs from −1 at tone 0 to +1 at tone 1. At tone 0.75 it is 0.5, giving −4 dB on the low
    // shelf and +5 dB on the high shelf.
    const float tilt = (toneValue - 0.5f) + (toneValue - 0.5f);
    lowShelfGainDb = tilt * -8.0f;
    highShelfGainDb = tilt * 10.0f;
}

void ToneControl::updateFilters()
{
    using Array = juce::dsp::IIR::ArrayCoefficients<float>;

    *lowShelfCoefficients =
        Array::makeLowShelf (sampleRate, lowShelfFrequency, shelfQ, juce::Decibels::decibelsToGain (lowShelfGainDb));
    *highShelfCoefficients =
        Array::makeHighShelf (sampleRate, highShelfFrequency, shelfQ, juce::Decibels::decibelsToGain (highShelfGainDb));
}
