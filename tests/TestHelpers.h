#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace testing_support
{
// Sets a parameter by its real value, as a host would.
inline void setParameter (TAVLOAudioProcessor& processor, const juce::String& id, float realValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

inline float getParameter (TAVLOAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// A transport that reports a tempo, or none.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
};

// A prepared processor with every line off, so a test switches on only what it looks at.
struct Rig
{
    explicit Rig (double sampleRate = 48000.0, int blockSize = 512, bool allLinesOff = true)
    {
        processor = std::make_unique<TAVLOAudioProcessor>();
        if (allLinesOff)
            for (int line = 0; line < DelayEngine::numLines; ++line)
                setParameter (*processor, ParamIDs::forLine (line, LineField::note), static_cast<float> (noteOff));
        prepare (sampleRate, blockSize);
    }

    void prepare (double sampleRate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        preparedBlockSize = blockSize;
    }

    void set (const juce::String& id, float value) { setParameter (*processor, id, value); }

    // Runs the whole input through in blocks of the prepared size (or blockSize).
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int blockSize = 0)
    {
        if (blockSize <= 0)
            blockSize = preparedBlockSize;

        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            processor->processBlock (view, midi);
        }
        return output;
    }

    std::unique_ptr<TAVLOAudioProcessor> processor;
    int preparedBlockSize = 0;
};

// A stereo (or mono) buffer of the given length with a unit impulse at sample 0.
inline juce::AudioBuffer<float> impulse (int length, int channels = 2, float left = 1.0f, float right = 1.0f)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    buffer.setSample (0, 0, left);
    if (channels > 1)
        buffer.setSample (1, 0, right);
    return buffer;
}

inline juce::AudioBuffer<float> silence (int length, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    return buffer;
}

// Sum of the samples of a channel in [from, to).
inline double sumRange (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    double sum = 0.0;
    for (int s = juce::jmax (0, from); s < juce::jmin (to, buffer.getNumSamples()); ++s)
        sum += buffer.getSample (channel, s);
    return sum;
}

inline double sumAbsRange (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    double sum = 0.0;
    for (int s = juce::jmax (0, from); s < juce::jmin (to, buffer.getNumSamples()); ++s)
        sum += std::abs (buffer.getSample (channel, s));
    return sum;
}

inline float randomOffsetForSeed (int seed)
{
    juce::Random random (seed);
    return 2.0f * random.nextFloat();
}
} // namespace testing_support
