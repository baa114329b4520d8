#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The audio engine: four tempo-synchronised delay lines with their tone shelves and the
// "Standard" mode's decorrelator, summed into a wet signal and mixed with the dry one.
//
// Each line keeps its own ring buffers. A block is worked through in runs no longer than
// the shortest delay inside the line's feedback loops, so that every read of a run sees
// only samples written before it; within a run each step is a plain loop over the
// samples, and the tone shelves of the four lines run side by side in vector lanes. The
// arithmetic of every sample is the same, operation for operation, as a one-sample-at-a-
// time delay line with linear interpolation followed by the framework's biquads.
class DelayEngine
{
public:
    static constexpr int numLines = 4;

    // One line's settings for one block, as the parameters hold them.
    struct LineSettings
    {
        int note = 0; // note choice: 0 "off", 1 to 18 the note values
        int mode = 0; // 0 "Standard", 1 "Ping-Pong", 2 "Offset"
        float feedback = 0.0f; // clamped to [0, 0.95] here
        float tone = 0.5f; // clamped to [0, 1] here
        float volume = 0.0f; // a plain linear factor
        bool enabled = true; // the line's switch
    };

    struct BlockSettings
    {
        std::array<LineSettings, numLines> lines {};
        double bpm = 120.0;
        float mix = 1.0f;
    };

    static constexpr std::array<int, numLines> lineSeeds { 10000, 17919, 25838, 33757 };

    // Longest delay the lines hold at a sample rate: 6 s, and never less than 288000 samples.
    static int maximumDelayFor (double sampleRate) noexcept;

    // Delay of a note choice (1 to 18) in whole samples at a tempo and rate; 0 for "off" or
    // anything out of range, at most maximumDelayFor (sampleRate).
    static int delaySamplesFor (int noteChoice, double bpm, double sampleRate) noexcept;

    // Beats of each note choice from 1 to 18.
    static constexpr std::array<float, 18> noteBeats { 4.0f,  8.0f / 3.0f, 6.0f,   2.0f,   4.0f / 3.0f,  3.0f,
                                                       1.0f,  2.0f / 3.0f, 1.5f,   0.5f,   1.0f / 3.0f,  0.75f,
                                                       0.25f, 1.0f / 6.0f, 0.375f, 0.125f, 1.0f / 12.0f, 0.1875f };

    DelayEngine();

    // Sizes all memory for a rate and a largest block, and silences it. The only place
    // that allocates.
    void prepare (double sampleRate, int maximumBlockSize);

    // Silences every line's delay memory, decorrelator and shelves; the settings stay.
    void reset() noexcept;

    bool isPrepared() const noexcept { return preparedBlockSize > 0; }
    int getMaximumDelay() const noexcept { return maximumDelay; }

    // Processes channels 0 and 1 of the buffer in place (it must have at least two). The
    // delay memory advances by the buffer's number of samples; blocks of any length work,
    // and a line whose output turns non-finite is silenced at the end of the call. Returns
    // false when it set both channels to zero (every line off and the mix fully wet), so
    // that the caller need not scan them for sound; true otherwise.
    bool process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept;

    // sqrt (mean of the squares of the n samples) > threshold, with the sum of squares taken
    // in single precision from the first sample to the last, as that loop would decide it.
    static bool rmsAbove (const float* samples, int n, float threshold) noexcept;

    // Bytes of memory the engine holds.
    std::size_t getMemoryBytes() const noexcept;

private:
    // A ring of samples; index -1 mirrors the last slot so that a run can read the sample
    // before its first one without wrapping.
    struct Ring
    {
        std::vector<float> storage;
        int size = 0;
        int write = 0;

        void allocate (int newSize);
        void clear() noexcept;
        float* data() noexcept { return storage.data() + 1; }
        const float* data() const noexcept { return storage.data() + 1; }
        int indexBack (int stepsBack) const noexcept;
        void push (const float* source, int count) noexcept;
        void advance (int count) noexcept; // after writing count samples at data() + write
        void readInterpolated (int firstIndex, float fraction, float* destination, int count) const noexcept;
    };

    struct Line
    {
        Ring left, right, offset, spread;
        std::array<float, 4> tapLengths {};
        std::array<int, 4> tapInt {};
        std::array<float, 4> tapFrac {};
        float randomOffset = 0.0f;
        float lowShelfGainDb = 0.0f, highShelfGainDb = 0.0f, lastTone = 0.5f;
        int timedNote = -1, timedSamples = 0; // the delay time last worked out, for this note and tempo
        double timedBpm = 0.0;
    };

    // One line's work for the current block, worked out once.
    struct LinePlan
    {
        bool on = false;
        bool delayed = false; // the delay, tone and check stages run
        int mode = 0;
        float feedback = 0.0f, volume = 0.0f, level = 0.0f;
        int delayInt = 0;
        float delayFrac = 0.0f;
        int offsetInt = 0;
        float offsetFrac = 0.0f;
    };

    void planLine (int index, const LineSettings& line, double bpm) noexcept; // for a line that is on
    void updateShelves (int index) noexcept;
    void clearLine (int index) noexcept;
    void runDelayStage (int index, const float* inLeft, const float* inRight, int length) noexcept;
    int runInOnePass (int index, const float* inLeft, const float* inRight, int position, int length) noexcept;
    void runToneStage (int length) noexcept;
    void mixChunk (float* outLeft,
                   float* outRight,
                   const float* inLeft,
                   const float* inRight,
                   int length,
                   float mix,
                   bool hostClear) noexcept;

    double sampleRate = 44100.0;
    int maximumDelay = 288000;
    int preparedBlockSize = 0;
    int chunkSize = 0;

    std::array<Line, numLines> lines;
    std::array<LinePlan, numLines> plans;

    // Shelf coefficients (b0, b1, b2, a1, a2 after normalising), one lane per line, shared by
    // both sides; the two states of the low left, low right, high left and high right shelves;
    // and which lines put out a NaN or infinity in this block.
    using LaneValues = std::array<float, numLines>;
    alignas (16) std::array<LaneValues, 5> lowShelf {};
    alignas (16) std::array<LaneValues, 5> highShelf {};
    alignas (16) std::array<LaneValues, 8> shelfStates {};
    std::array<int, numLines> nonFinite {};

    // Written in place, so computing them never allocates.
    juce::dsp::IIR::Coefficients<float>::Ptr lowShelfCoefficients, highShelfCoefficients;

    // Scratch of one chunk: each line's two outputs, the lanes of the tone stage, the
    // loop values of a run, and a silent input.
    std::vector<float> scratch;
    std::array<float*, numLines> lineLeft {}, lineRight {};
    float *laneLeft = nullptr, *laneRight = nullptr;
    float *runA = nullptr, *runB = nullptr, *runX = nullptr, *runY = nullptr;
    std::array<float*, 4> runTaps {};
    float *silence = nullptr, *discard = nullptr, *wetLeft = nullptr, *wetRight = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DelayEngine)
};
