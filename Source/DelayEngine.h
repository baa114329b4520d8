#pragma once

#include "Parameters.h"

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
//
// Each mode's arithmetic for one sample lives in one step (DelayEngine.cpp, "The modes");
// the two ways of working through a run, one pass straight over the rings or stage by
// stage through scratch arrays, both call it.
class DelayEngine
{
public:
    static constexpr int numLines = 4;

    // One line's settings for one block, as the parameters hold them.
    struct LineSettings
    {
        int note = noteOff; // note choice: noteOff, or 1 to 18 for noteValues[note - 1]
        StereoMode mode = StereoMode::standard;
        float feedback = 0.0f; // clamped to [0, maximumFeedback] here
        float tone = 0.5f; // clamped to [0, 1] here: dark to bright
        float volume = 0.0f; // a plain linear factor
        bool enabled = true; // the line's switch
    };

    struct BlockSettings
    {
        std::array<LineSettings, numLines> lines {};
        double bpm = 120.0;
        float mix = 1.0f;
    };

    // Seeds of each line's random choices (its delay offset and decorrelator taps): 10000,
    // then steps of 7919, the thousandth prime, so that no two lines draw alike.
    static constexpr std::array<int, numLines> lineSeeds { 10000, 17919, 25838, 33757 };

    // The loop gain's ceiling: below one, so that even a full ping-pong cycle
    // (pingPongTransfer x 0.95) dies away.
    static constexpr float maximumFeedback = 0.95f;

    // "Ping-Pong": what each crossing toward the second side keeps of the echo.
    static constexpr float pingPongTransfer = 0.98f;

    // "Offset": the second side follows the first by the delay divided by this (a third of it).
    static constexpr float offsetDivisor = 3.0f;

    // Longest delay the lines hold at a sample rate: 6 s, and never less than 288000 samples.
    static int maximumDelayFor (double sampleRate) noexcept;

    // Delay of a note choice (1 to 18) in whole samples at a tempo and rate; 0 for "off" or
    // anything out of range, at most maximumDelayFor (sampleRate).
    static int delaySamplesFor (int noteChoice, double bpm, double sampleRate) noexcept;

    // The four decorrelator tap lengths of a line (its index 0 to 3) at a rate, in samples,
    // shortest first: each between 15 and 20 ms, drawn from the line's seed.
    static std::array<float, 4> decorrelatorTapLengths (int lineIndex, double sampleRate) noexcept;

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
    // A delay of a whole number of samples plus a fraction of one, read by linear
    // interpolation between the two samples around it.
    struct FractionalDelay
    {
        int whole = 0;
        float fraction = 0.0f;

        static FractionalDelay of (float samples) noexcept;
    };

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
        float* writePosition() noexcept { return data() + write; }
        const float* readPosition (int stepsBack) const noexcept { return data() + indexBack (stepsBack); }
        void push (const float* source, int count) noexcept;
        void advance (int count) noexcept; // after writing count samples at writePosition()

        // count samples of a delay whose first read lies stepsBack before the write position.
        void readDelayed (int stepsBack, float fraction, float* destination, int count) const noexcept;
    };

    // What a line keeps from block to block.
    struct Line
    {
        Ring left, right; // each side's echoes, fed back through the loop
        Ring offset; // the "Offset" mode's loop signal, on its way to the second side
        Ring decorrelator; // the "Standard" mode's mid of the echoes, read at four taps
        std::array<FractionalDelay, 4> taps {};
        float randomOffset = 0.0f; // added to the delay time, in [0, 2) samples
        float lowShelfGainDb = 0.0f, highShelfGainDb = 0.0f, lastTone = 0.5f;
        int timedNote = -1, timedSamples = 0; // the delay time last worked out, for this note and tempo
        double timedBpm = 0.0;
    };

    // One line's work for the current block, worked out once.
    struct LinePlan
    {
        bool on = false;
        bool delayed = false; // the delay, tone and check stages run
        StereoMode mode = StereoMode::standard;
        float feedback = 0.0f, volume = 0.0f;
        float wideLevel = 0.0f; // the decorrelator's share of the "Standard" output
        FractionalDelay delay, offset;
    };

    // A stretch of samples within the chunk: its input and where its output goes.
    struct Segment
    {
        const float* inLeft;
        const float* inRight;
        float* outLeft;
        float* outRight;
        int length;
    };

    void planLine (int index, const LineSettings& line, double bpm) noexcept; // for a line that is on
    void updateShelves (int index) noexcept;
    void clearLine (int index) noexcept;
    void runDelayStage (int index, const float* inLeft, const float* inRight, int length) noexcept;
    int runInOnePass (int index, const Segment& stretch) noexcept;
    void runStageByStage (int index, const Segment& stretch) noexcept;
    void runToneStage (int length) noexcept;

    void mixChunk (const Segment& chunk, float mix, bool hostClear) noexcept;

    double sampleRate = 44100.0;
    int maximumDelay = 288000;
    int preparedBlockSize = 0;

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

    // Scratch arrays of one chunk each, carved from one allocation.
    std::vector<float> scratch;
    std::array<float*, numLines> lineLeft {}, lineRight {}; // each line's output
    float* laneLeft = nullptr; // the four lines' outputs interleaved, one frame per lane vector,
    float* laneRight = nullptr; // for the tone stage
    float* echoLeft = nullptr; // stage by stage: each side's delayed samples,
    float* echoRight = nullptr;
    float* intoLeft = nullptr; // what goes back into each side's ring (the "Offset" mode: into
    float* intoRight = nullptr; // the first side, and the offset ring's read for the second),
    float* mids = nullptr; // the mid that goes into the decorrelator,
    std::array<float*, 4> tapReads {}; // and what the decorrelator's four taps read
    float* silence = nullptr; // zeros: the input of a buffer the host marked clear
    float* discard = nullptr; // where the tone stage writes the lanes of lines that did not run
    float* wetLeft = nullptr; // the sum of the lines that are on
    float* wetRight = nullptr;

    JUCE_DECLARE_NON_COPYABLE (DelayEngine)
};
