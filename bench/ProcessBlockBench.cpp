// Cost of the audio path per stereo frame at 48 kHz, beside the reference engine (the
// framework-based one the engine must match) timed in the same run.
#include "PluginProcessor.h"

#if TAVLO_BENCH_REFERENCE
    #include "ReferenceEngine.h"
#endif

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

namespace
{
constexpr int allOff = -1;

// Processor time of this thread in nanoseconds.
double threadNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) * 1.0e9 + static_cast<double> (now.tv_nsec);
}

// The signal both engines are measured with: noise, a fresh stretch of it in every block
// as a host would hand over (the output is never fed back in).
struct Feed
{
    explicit Feed (int size, float level = 0.5f) : buffer (2, size), input (2, 48000 + size)
    {
        juce::Random random (1);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < input.getNumSamples(); ++s)
                input.setSample (c, s, level * (random.nextFloat() * 2.0f - 1.0f));
    }

    void next()
    {
        const int size = buffer.getNumSamples();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, position, size);
        position += size;
        if (position > 48000)
            position = 0;
    }

    // A second of signal first, so that the lines carry real echoes.
    template <typename Process>
    void warmUp (Process&& process)
    {
        for (int i = 0; i < 48000 / buffer.getNumSamples(); ++i)
        {
            next();
            process (buffer);
        }
    }

    juce::AudioBuffer<float> buffer;
    juce::AudioBuffer<float> input;
    int position = 0;
};

#if TAVLO_BENCH_REFERENCE
// Times the reference engine for as many blocks as the engine ran (at most ten seconds of
// audio), with the same settings and signal and the rest of the block as the processor
// used to do it (settings read, plain level sum), and adds its cost and the ratio to the row.
void addReference (benchmark::State& state,
                   const TAVLOAudioProcessor& processor,
                   int blockSize,
                   double engineNanosecondsPerFrame)
{
    ReferenceEngine reference;
    reference.prepare (48000.0, blockSize);
    Feed feed (blockSize);
    feed.warmUp ([&] (auto& buffer) { reference.process (buffer, processor.readBlockSettings()); });

    const auto blocks = juce::jlimit<std::int64_t> (1, 480000 / blockSize, state.iterations());
    const double start = threadNanoseconds();
    for (std::int64_t i = 0; i < blocks; ++i)
    {
        feed.next();
        reference.process (feed.buffer, processor.readBlockSettings());

        const float* out = feed.buffer.getReadPointer (0);
        float sum = 0.0f;
        for (int s = 0; s < blockSize; ++s)
            sum += out[s] * out[s];
        benchmark::DoNotOptimize (std::sqrt (sum / static_cast<float> (blockSize)) > 0.001f);
    }
    const double referencePerFrame = (threadNanoseconds() - start) / static_cast<double> (blocks * blockSize);

    state.counters["reference_ns_per_frame"] = referencePerFrame;
    state.counters["ratio"] = engineNanosecondsPerFrame / referencePerFrame;
}
#endif

// mode: 0 Standard, 1 Ping-Pong, 2 Offset, or allOff for four lines on "off".
void processBlock (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    const int mode = static_cast<int> (state.range (1));

    TAVLOAudioProcessor processor;
    for (int line = 0; line < DelayEngine::numLines; ++line)
    {
        auto* note = processor.parameters.getParameter (ParamIDs::forLine (line, LineField::note));
        auto* modeParameter = processor.parameters.getParameter (ParamIDs::forLine (line, LineField::mode));
        if (mode == allOff)
            note->setValueNotifyingHost (0.0f);
        else
            modeParameter->setValueNotifyingHost (modeParameter->convertTo0to1 (static_cast<float> (mode)));
    }

    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    Feed feed (blockSize);
    juce::MidiBuffer midi;
    feed.warmUp ([&] (auto& buffer) { processor.processBlock (buffer, midi); });

    const double start = threadNanoseconds();
    for (auto _ : state)
    {
        feed.next();
        processor.processBlock (feed.buffer, midi);
        benchmark::DoNotOptimize (feed.buffer.getReadPointer (0));
    }
    const double perFrame = (threadNanoseconds() - start) / static_cast<double> (state.iterations() * blockSize);

    state.SetItemsProcessed (state.iterations() * blockSize);
    // Frames counted in billions, as a rate and inverted: nanoseconds per stereo frame.
    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations() * blockSize) * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#if TAVLO_BENCH_REFERENCE
    addReference (state, processor, blockSize, perFrame);
#else
    juce::ignoreUnused (perFrame);
#endif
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
    for (int line = 0; line < DelayEngine::numLines; ++line)
    {
        auto* feedback = processor.parameters.getParameter (ParamIDs::forLine (line, LineField::feedback));
        feedback->setValueNotifyingHost (1.0f);
    }
    processor.setRateAndBufferSizeDetails (48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);

    juce::MidiBuffer midi;
    Feed feed (blockSize, tail ? 1.0e-33f : 0.5f);
    feed.warmUp ([&] (auto& buffer) { processor.processBlock (buffer, midi); });
    feed.warmUp ([&] (auto& buffer) { processor.processBlock (buffer, midi); });

    for (auto _ : state)
    {
        if (tail)
            feed.buffer.clear();
        else
            feed.next();
        processor.processBlock (feed.buffer, midi);
        benchmark::DoNotOptimize (feed.buffer.getReadPointer (0));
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

// Heap taken by making and preparing an object, in megabytes (10^6 bytes).
template <typename Make>
double megabytesFor (Make&& make)
{
    const auto before = heapInUse();
    auto object = make();
    const auto after = heapInUse();
    benchmark::DoNotOptimize (object.get());
    return static_cast<double> (after - before) * 1.0e-6;
}

// Memory of one prepared instance at a sample rate (MB), of its engine alone (engine_MB)
// and of the reference engine (reference_MB).
void memoryPerInstance (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    double instance = 0.0, engine = 0.0;

    for (auto _ : state)
    {
        instance = megabytesFor (
            [rate]
            {
                auto processor = std::make_unique<TAVLOAudioProcessor>();
                processor->setRateAndBufferSizeDetails (rate, 512);
                processor->prepareToPlay (rate, 512);
                return processor;
            });
        engine = megabytesFor (
            [rate]
            {
                auto delayEngine = std::make_unique<DelayEngine>();
                delayEngine->prepare (rate, 512);
                return delayEngine;
            });
    }

    state.counters["MB"] = instance;
    state.counters["engine_MB"] = engine;
#if TAVLO_BENCH_REFERENCE
    state.counters["reference_MB"] = megabytesFor (
        [rate]
        {
            auto reference = std::make_unique<ReferenceEngine>();
            reference->prepare (rate, 512);
            return reference;
        });
#endif
}
} // namespace

BENCHMARK (memoryPerInstance)
    ->ArgName ("rate")
    ->Arg (48000)
    ->Arg (192000)
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);
