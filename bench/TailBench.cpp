// What a host's question for the tail costs, beside one 64-sample block of audio timed in the
// same run: the tail is worked out whenever the host asks, on the host's thread.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <time.h>

namespace
{
double threadNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) * 1.0e9 + static_cast<double> (now.tv_nsec);
}

void setLine (TAVLOAudioProcessor& processor, int line, float note, float mode, float feedback)
{
    const juce::String prefix = "delay" + juce::String (line) + "_";
    for (auto [id, value] :
         { std::pair { "note", note }, std::pair { "mode", mode }, std::pair { "feedback", feedback } })
    {
        auto* parameter = processor.parameters.getParameter (prefix + id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

void tailQuery (benchmark::State& state)
{
    TAVLOAudioProcessor processor;
    setLine (processor, 1, 1.0f, 0.0f, 0.95f); // every mode, every line on
    setLine (processor, 2, 12.0f, 1.0f, 0.7f);
    setLine (processor, 3, 7.0f, 2.0f, 0.5f);
    setLine (processor, 4, 4.0f, 0.0f, 0.3f);
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);

    double sum = 0.0;
    const double tailStart = threadNanoseconds();
    for (auto _ : state)
    {
        sum += processor.getTailLengthSeconds();
        benchmark::DoNotOptimize (sum);
    }
    const double tailNs = (threadNanoseconds() - tailStart) / static_cast<double> (state.iterations());

    // The reference: 64-sample blocks of noise through the same processor, in processor time.
    juce::AudioBuffer<float> noise (2, 48000), block (2, 64);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < noise.getNumSamples(); ++s)
            noise.setSample (c, s, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;
    constexpr int blocks = 20000;
    const double blockStart = threadNanoseconds();
    for (int i = 0; i < blocks; ++i)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise, c, (i * 64) % (48000 - 64), 64);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    const double blockNs = (threadNanoseconds() - blockStart) / blocks;
    state.counters["tail_ns"] = tailNs;
    state.counters["block64_ns"] = blockNs;
    state.counters["ratio"] = tailNs / blockNs;
}
BENCHMARK (tailQuery)->Unit (benchmark::kNanosecond);
} // namespace
