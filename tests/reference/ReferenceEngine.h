#pragma once

#include "DelayEngine.h"
#include "DelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The audio path as it was built on the framework's delay lines and filters, one sample at
// a time, kept as the reference that DelayEngine must match bit for bit. Same interface
// and settings as DelayEngine.
class ReferenceEngine
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void reset();

    // Channels 0 and 1 of the buffer in place; at most the prepared block size.
    void process (juce::AudioBuffer<float>& buffer, const DelayEngine::BlockSettings& settings);

    std::array<DelayLine, DelayEngine::numLines> delayLines;

private:
    void processLine (int lineNumber, const DelayEngine::LineSettings& settings, double bpm, int n, int outs);

    double sampleRate = 44100.0;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> lineBuffer;
};
