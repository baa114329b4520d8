// Cost of the audio path per stereo frame at 48 kHz.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
constexpr int allOff = -1;

// mode: 0 Standard, 1 Ping-Pong, 2 Offset, or allOff for four lines on "off".
void processBlock (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    const int mode = static_cast<int> (state.range (1));

    TAVLOAudioProcessor processor;
    for (int line = 1; line <= 4; ++line)
    {
        const juce::String prefix = "delay" + juce::String (line) + "_";
        auto* note = processor.parameters.getParameter (prefix + "note");
        auto* modeParameter = processor.parameters.getParameter (prefix + "mode");
        if (mode == allOff)
            note->setValueNotifyingHost (0.0f);
        else
            modeParameter->setValueNotifyingHost (modeParameter->convertTo0to1 (static_cast<float> (mode)));
    }

    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    juce::MidiBuffer midi;

    // Fill the lines first so the loops carry real signal.
    for (int i = 0; i < 48000 / blockSize; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < blockSize; ++s)
                buffer.setSample (c, s, random.nextFloat() - 0.5f);
        processor.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < blockSize; s += 16)
                buffer.setSample (c, s, 0.25f);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    // Frames counted in billions, as a rate and inverted: nanoseconds per stereo frame.
    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations() * blockSize) * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (processBlock)
    ->ArgNames ({ "block", "mode" })
    ->ArgsProduct ({ { 64, 512 }, { 0, 1, 2, allOff } })
    ->Unit (benchmark::kMicrosecond);

// The decaying tail after the input stops, against the loud part. The tail is started at
// a tiny level so that it runs through the denormal range while it is measured.
void tailAgainstLoud (benchmark::State& state)
{
    const bool tail = state.range (0) == 1;
    const int blockSize = 512;

    TAVLOAudioProcessor processor;
    for (int line = 1; line <= 4; ++line)
    {
        auto* feedback = processor.parameters.getParameter ("delay" + juce::String (line) + "_feedback");
        feedback->setValueNotifyingHost (1.0f);
    }
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (2);
    juce::MidiBuffer midi;
    const float level = tail ? 1.0e-33f : 1.0f;

    for (int i = 0; i < 2 * 48000 / blockSize; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < blockSize; ++s)
                buffer.setSample (c, s, level * (random.nextFloat() - 0.5f));
        processor.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        if (tail)
            buffer.clear();
        else
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < blockSize; s += 16)
                    buffer.setSample (c, s, 0.25f);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations() * blockSize) * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (tailAgainstLoud)->ArgName ("silent_tail")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

namespace
{
// Heap in use by this process, small blocks and mapped ones alike.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Memory of one prepared instance at a sample rate, in megabytes (10^6 bytes).
void memoryPerInstance (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    double megabytes = 0.0;

    for (auto _ : state)
    {
        const auto before = heapInUse();
        auto processor = std::make_unique<TAVLOAudioProcessor>();
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
        megabytes = static_cast<double> (heapInUse() - before) * 1.0e-6;
        benchmark::DoNotOptimize (processor.get());
    }

    state.counters["MB"] = megabytes;
}
} // namespace

BENCHMARK (memoryPerInstance)->ArgName ("rate")->Arg (48000)->Arg (192000)->Iterations (3)->Unit (benchmark::kMillisecond);
