#include "DelayEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

// Every value here is computed with the same single-precision operations, in the same
// order, as one sample at a time through a framework delay line and biquad. This file is
// built without contraction into fused multiply-adds, so the lanes and the loops round
// exactly as the scalar steps do.

namespace
{
using Lanes = juce::dsp::SIMDRegister<float>;
static_assert (Lanes::size() == DelayEngine::numLines, "the tone stage puts one line in each lane");

// Samples per internal step of a block; the rings leave room for one step beyond their
// longest delay.
constexpr int maximumChunk = 256;

// The delay time: six seconds at any rate, and never fewer samples than six seconds at
// 48 kHz; below the 2^24 samples up to which a float delay time counts every sample exactly.
constexpr double maximumDelaySeconds = 6.0;
constexpr double smallestMaximumDelay = 288000.0;
constexpr double largestMaximumDelay = 16777216.0 - 2.0;

// Each line's delay is lengthened by a random part of this many samples, drawn from its
// seed, so that two lines on the same note do not echo on the same sample.
constexpr float randomOffsetRange = 2.0f;

// The tone control tilts two shelves against each other: tone 0 (dark) gives +8 dB below
// 250 Hz and -10 dB above 8 kHz, tone 1 (bright) the opposite, 0.5 leaves both flat. The
// quality factor is about 1 / sqrt 2, the flattest shelf without a bump.
constexpr float lowShelfFrequency = 250.0f;
constexpr float highShelfFrequency = 8000.0f;
constexpr float shelfQ = 0.707f;
constexpr float lowShelfDbAtFullTilt = -8.0f;
constexpr float highShelfDbAtFullTilt = 10.0f;

// The shelves are worked out afresh only when the tone moved by more than this.
constexpr float toneTolerance = 0.001f;

// The free per-sample steps below use the engine's Ping-Pong loss under its short name.
constexpr float pingPongTransfer = DelayEngine::pingPongTransfer;

// "Standard": the decorrelator's four taps lie between 15 and 20 ms, in memory for 25 ms.
constexpr float shortestTapMs = 15.0f;
constexpr float tapSpreadMs = 5.0f;
constexpr double tapMemorySeconds = 0.025;

// "Standard": the decorrelator's level in the output, 0.7 on the first line and 5 % of that
// less on each further one (0.665, 0.63, 0.595), so that the lines widen differently.
constexpr float firstWideLevel = 0.7f;
constexpr float wideLevelStepPerLine = -0.05f;

// Tells the compiler that the loop after it may run several samples at once: the caller
// made sure that no write of the run lands where a later sample of the run reads.
#if defined(__clang__)
    // Clang vectorises such a loop and then reports the scalar copy it keeps for the last
    // samples as "not vectorised".
    #pragma clang diagnostic ignored "-Wpass-failed"
    #define TAVLO_SAMPLES_INDEPENDENT _Pragma ("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
    #define TAVLO_SAMPLES_INDEPENDENT _Pragma ("GCC ivdep")
#else
    #define TAVLO_SAMPLES_INDEPENDENT
#endif

// The sample a delay reads, with the ring at the delay's whole part: linear interpolation
// toward the sample written just before it.
inline float interpolate (const float* at, float fraction) noexcept { return at[0] + fraction * (at[-1] - at[0]); }
} // namespace

//==============================================================================
int DelayEngine::maximumDelayFor (double rate) noexcept
{
    const double samples = std::ceil (maximumDelaySeconds * rate);
    return static_cast<int> (samples > smallestMaximumDelay ? juce::jmin (samples, largestMaximumDelay)
                                                            : smallestMaximumDelay);
}

int DelayEngine::delaySamplesFor (int noteChoice, double bpm, double rate) noexcept
{
    const int row = noteChoice - 1;
    if (row < 0 || row >= static_cast<int> (noteValues.size()))
        return 0;

    const int maximum = maximumDelayFor (rate);
    const double exact = static_cast<double> (noteValues[(size_t) row].beats) * (60000.0 / bpm) * rate / 1000.0;

    // Compare before converting: a huge value must not overflow the integer.
    if (! (exact < static_cast<double> (maximum)))
        return exact >= static_cast<double> (maximum) ? maximum : 0;

    const int samples = static_cast<int> (exact);
    return samples <= 0 ? 0 : samples;
}

std::array<float, 4> DelayEngine::decorrelatorTapLengths (int lineIndex, double rate) noexcept
{
    std::array<float, 4> lengths {};
    if (lineIndex < 0 || lineIndex >= numLines)
        return lengths;

    juce::Random random (lineSeeds[(size_t) lineIndex]);
    for (auto& length : lengths)
    {
        const float lengthMs = shortestTapMs + tapSpreadMs * random.nextFloat();
        length = static_cast<float> (static_cast<double> (lengthMs) * rate / 1000.0);
    }
    std::sort (lengths.begin(), lengths.end());
    return lengths;
}

DelayEngine::FractionalDelay DelayEngine::FractionalDelay::of (float samples) noexcept
{
    FractionalDelay delay;
    delay.whole = static_cast<int> (std::floor (samples));
    delay.fraction = samples - static_cast<float> (delay.whole);
    return delay;
}

//==============================================================================
void DelayEngine::Ring::allocate (int newSize)
{
    if (static_cast<int> (storage.size()) != newSize + 1)
        std::vector<float> (static_cast<size_t> (newSize + 1)).swap (storage);

    size = newSize;
    clear();
}

void DelayEngine::Ring::clear() noexcept
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    write = 0;
}

int DelayEngine::Ring::indexBack (int stepsBack) const noexcept
{
    const int index = write - stepsBack;
    return index < 0 ? index + size : index;
}

void DelayEngine::Ring::push (const float* source, int count) noexcept
{
    float* ring = data();
    const int first = juce::jmin (count, size - write);
    std::copy (source, source + first, ring + write);
    std::copy (source + first, source + count, ring);
    advance (count);
}

void DelayEngine::Ring::advance (int count) noexcept
{
    if (write + count >= size)
        storage[0] = data()[size - 1];

    write += count;
    if (write >= size)
        write -= size;
}

void DelayEngine::Ring::readDelayed (int stepsBack, float fraction, float* destination, int count) const noexcept
{
    int index = indexBack (stepsBack);
    while (count > 0)
    {
        const int length = juce::jmin (count, size - index);
        const float* __restrict from = data() + index;
        float* __restrict to = destination;

        for (int k = 0; k < length; ++k)
            to[k] = interpolate (from + k, fraction);

        destination += length;
        count -= length;
        index = 0;
    }
}

//==============================================================================
DelayEngine::DelayEngine()
    : lowShelfCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
    , highShelfCoefficients (new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
}

void DelayEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maximumDelay = maximumDelayFor (newSampleRate);
    preparedBlockSize = juce::jmax (0, maximumBlockSize);

    const int tapMaximum = static_cast<int> (newSampleRate * tapMemorySeconds);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        line.left.allocate (maximumDelay + 2);
        line.right.allocate (maximumDelay + 2);
        line.offset.allocate (maximumDelay / 3 + maximumChunk + 4);
        line.decorrelator.allocate (tapMaximum + maximumChunk + 4);

        const auto tapLengths = decorrelatorTapLengths (static_cast<int> (i), newSampleRate);
        for (size_t t = 0; t < tapLengths.size(); ++t)
            line.taps[t] = FractionalDelay::of (juce::jlimit (0.0f, static_cast<float> (tapMaximum), tapLengths[t]));

        line.randomOffset = randomOffsetRange * juce::Random (lineSeeds[i]).nextFloat();
        line.timedNote = -1; // delay times are worked out afresh at the new rate

        clearLine (static_cast<int> (i));
        updateShelves (static_cast<int> (i)); // with the gains of the last block; lastTone stays
    }

    // Scratch of one chunk, every array starting on a vector boundary.
    constexpr int arrays = 2 * numLines + 2 * numLines + 5 + 4 + 4;
    constexpr auto stride = static_cast<size_t> (maximumChunk);
    if (scratch.size() != arrays * stride + Lanes::size())
        std::vector<float> (arrays * stride + Lanes::size()).swap (scratch);
    std::fill (scratch.begin(), scratch.end(), 0.0f);

    float* next = Lanes::getNextSIMDAlignedPtr (scratch.data());
    const auto take = [&next] (size_t count)
    {
        float* start = next;
        next += count * stride;
        return start;
    };

    for (size_t i = 0; i < lines.size(); ++i)
    {
        lineLeft[i] = take (1);
        lineRight[i] = take (1);
    }
    laneLeft = take (numLines);
    laneRight = take (numLines);
    echoLeft = take (1);
    echoRight = take (1);
    intoLeft = take (1);
    intoRight = take (1);
    mids = take (1);
    for (auto& tap : tapReads)
        tap = take (1);
    silence = take (1);
    discard = take (1);
    wetLeft = take (1);
    wetRight = take (1);
}

void DelayEngine::reset() noexcept
{
    for (int i = 0; i < numLines; ++i)
        clearLine (i);
}

void DelayEngine::clearLine (int index) noexcept
{
    auto& line = lines[(size_t) index];
    line.left.clear();
    line.right.clear();
    line.offset.clear();
    line.decorrelator.clear();

    for (auto& state : shelfStates)
        state[(size_t) index] = 0.0f;
}

std::size_t DelayEngine::getMemoryBytes() const noexcept
{
    std::size_t floats = scratch.capacity();
    for (const auto& line : lines)
        for (const auto* ring : { &line.left, &line.right, &line.offset, &line.decorrelator })
            floats += ring->storage.capacity();
    return sizeof (*this) + floats * sizeof (float);
}

//==============================================================================
void DelayEngine::updateShelves (int index) noexcept
{
    using Array = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto& line = lines[(size_t) index];

    // Through the framework's coefficient objects, so that the normalisation rounds as theirs.
    *lowShelfCoefficients = Array::makeLowShelf (
        sampleRate, lowShelfFrequency, shelfQ, juce::Decibels::decibelsToGain (line.lowShelfGainDb));
    *highShelfCoefficients = Array::makeHighShelf (
        sampleRate, highShelfFrequency, shelfQ, juce::Decibels::decibelsToGain (line.highShelfGainDb));

    const float* low = lowShelfCoefficients->getRawCoefficients();
    const float* high = highShelfCoefficients->getRawCoefficients();
    for (size_t j = 0; j < 5; ++j)
    {
        lowShelf[j][(size_t) index] = low[j];
        highShelf[j][(size_t) index] = high[j];
    }
}

void DelayEngine::planLine (int index, const LineSettings& settings, double bpm) noexcept
{
    auto& plan = plans[(size_t) index];
    auto& line = lines[(size_t) index];

    plan.mode = stereoModeFromChoice (static_cast<int> (settings.mode)); // a value outside the enum is Standard
    plan.feedback = juce::jlimit (0.0f, maximumFeedback, settings.feedback);
    plan.volume = settings.volume;
    const float tone = juce::jlimit (0.0f, 1.0f, settings.tone);

    // -1 at tone 0, 0 at the middle, +1 at tone 1.
    const float tilt = (tone - 0.5f) + (tone - 0.5f);
    line.lowShelfGainDb = tilt * lowShelfDbAtFullTilt;
    line.highShelfGainDb = tilt * highShelfDbAtFullTilt;

    if (settings.note != line.timedNote || bpm != line.timedBpm)
    {
        line.timedNote = settings.note;
        line.timedBpm = bpm;
        line.timedSamples = delaySamplesFor (settings.note, bpm, sampleRate);
    }
    const int delaySamples = line.timedSamples;
    if (delaySamples == 0)
        return; // the dry input, scaled by the volume, with no echo

    plan.delayed = true;
    const float upper = static_cast<float> (maximumDelay);
    const float noteSamples = static_cast<float> (delaySamples);

    plan.delay = FractionalDelay::of (juce::jlimit (0.0f, upper, noteSamples + line.randomOffset));
    if (plan.mode == StereoMode::offset)
        plan.offset = FractionalDelay::of (juce::jlimit (0.0f, upper, noteSamples / offsetDivisor));

    plan.wideLevel = (1.0f + static_cast<float> (index) * wideLevelStepPerLine) * firstWideLevel;

    if (std::abs (tone - line.lastTone) > toneTolerance)
    {
        updateShelves (index);
        line.lastTone = tone;
    }
}

//==============================================================================
// The modes. Each step holds a mode's arithmetic for one sample, from the two sides' echoes
// (what the delay reads) and the input to what goes back into the rings and what the line
// puts out. Both ways of working through a run call it: one pass straight over the rings,
// and stage by stage through the scratch arrays.
namespace
{
struct Stereo
{
    float left, right;
};

// "Standard": each side feeds back into itself. The mid of the echoes goes through the
// decorrelator, whose four taps, summed with two patterns of signs, widen the echoes on
// their way out.
struct StandardStep
{
    float feedback, wideLevel;

    Stereo intoRings (Stereo echo, Stereo in) const noexcept
    {
        return { in.left + echo.left * feedback, in.right + echo.right * feedback };
    }

    static float intoDecorrelator (Stereo echo) noexcept { return (echo.left + echo.right) * 0.5f; }

    // taps: what the decorrelator's taps read, shortest first.
    Stereo output (Stereo echo, const std::array<float, 4>& taps) const noexcept
    {
        const float mid = intoDecorrelator (echo);
        const float side = (echo.left - echo.right) * 0.5f;
        const float wideLeft = ((taps[0] + taps[1]) - taps[2] - taps[3]) * 0.5f;
        const float wideRight = ((taps[0] - taps[1]) + taps[2] - taps[3]) * 0.5f;

        // The wide parts at 1.25 times the level: a quarter of each added to it.
        return { (wideLeft * 0.5f * 0.5f + wideLeft) * wideLevel + (mid + side),
                 (wideRight * 0.5f * 0.5f + wideRight) * wideLevel + (mid - side) };
    }
};

// "Ping-Pong": the input (both sides' average) enters the line's first side, the left on
// lines 1 and 3, the right on 2 and 4; each echo crosses to the second side at
// pingPongTransfer of its level and comes back scaled by the feedback. The output is the
// echoes.
template <bool firstIsLeft>
struct PingPongStep
{
    float feedback;

    Stereo intoRings (Stereo echo, Stereo in) const noexcept
    {
        const float input = (in.left + in.right) * 0.5f;
        if constexpr (firstIsLeft)
            return { input + echo.right * feedback, echo.left * pingPongTransfer };
        else
            return { echo.right * pingPongTransfer, input + echo.left * feedback };
    }
};

// "Offset": the loop signal (the input and the echoes' mid times the feedback) enters the
// first side at once and the second through the offset ring, a third of the delay later.
// The output is the echoes.
struct OffsetStep
{
    float feedback;

    float intoLoop (Stereo echo, Stereo in) const noexcept
    {
        const float input = (in.left + in.right) * 0.5f;
        return input + ((echo.left + echo.right) * 0.5f) * feedback;
    }
};

//==============================================================================
// One run that goes through in a single pass, reading and writing the rings in place. No
// span overlaps another over the run: reads reach only samples written before it, and no
// ring wraps inside it; so its loop may take several samples at once
// (TAVLO_SAMPLES_INDEPENDENT).
struct OnePassRun
{
    const float* readLeft; // each side's ring at the run's first read
    const float* readRight;
    float* writeLeft; // and at its first write
    float* writeRight;
    const float* inLeft;
    const float* inRight;
    float* outLeft;
    float* outRight;
    int length;
    float fraction; // of the delay

    Stereo echo (int k) const noexcept
    {
        return { interpolate (readLeft + k, fraction), interpolate (readRight + k, fraction) };
    }
    Stereo input (int k) const noexcept { return { inLeft[k], inRight[k] }; }

    void intoRings (int k, Stereo into) const noexcept
    {
        writeLeft[k] = into.left;
        writeRight[k] = into.right;
    }

    void output (int k, Stereo out) const noexcept
    {
        outLeft[k] = out.left;
        outRight[k] = out.right;
    }
};

// The decorrelator's ring during a one-pass run.
struct DecorrelatorRun
{
    float* write;
    std::array<const float*, 4> taps; // each tap's first read
    std::array<float, 4> fractions;

    std::array<float, 4> read (int k) const noexcept
    {
        return { interpolate (taps[0] + k, fractions[0]),
                 interpolate (taps[1] + k, fractions[1]),
                 interpolate (taps[2] + k, fractions[2]),
                 interpolate (taps[3] + k, fractions[3]) };
    }
};

// The offset ring during a one-pass run, and where the loop signal goes at once (the first
// side) and a third of the delay later (the second).
struct OffsetRun
{
    float* write;
    const float* read;
    float fraction;
    float* writeFirst;
    float* writeSecond;
};

void standardPass (const OnePassRun& run, const DecorrelatorRun& decorrelator, StandardStep step) noexcept
{
    TAVLO_SAMPLES_INDEPENDENT
    for (int k = 0; k < run.length; ++k)
    {
        const Stereo echo = run.echo (k);
        run.intoRings (k, step.intoRings (echo, run.input (k)));
        decorrelator.write[k] = StandardStep::intoDecorrelator (echo);
        run.output (k, step.output (echo, decorrelator.read (k)));
    }
}

template <bool firstIsLeft>
void pingPongPass (const OnePassRun& run, PingPongStep<firstIsLeft> step) noexcept
{
    TAVLO_SAMPLES_INDEPENDENT
    for (int k = 0; k < run.length; ++k)
    {
        const Stereo echo = run.echo (k);
        run.intoRings (k, step.intoRings (echo, run.input (k)));
        run.output (k, echo);
    }
}

void offsetPass (const OnePassRun& run, const OffsetRun& offset, OffsetStep step) noexcept
{
    TAVLO_SAMPLES_INDEPENDENT
    for (int k = 0; k < run.length; ++k)
    {
        const Stereo echo = run.echo (k);
        const float loop = step.intoLoop (echo, run.input (k));
        offset.writeFirst[k] = loop;
        offset.write[k] = loop;
        offset.writeSecond[k] = interpolate (offset.read + k, offset.fraction);
        run.output (k, echo);
    }
}
} // namespace

//==============================================================================
void DelayEngine::runDelayStage (int index, const float* inLeft, const float* inRight, int length) noexcept
{
    const auto& plan = plans[(size_t) index];

    for (int position = 0; position < length;)
    {
        Segment rest { inLeft + position,
                       inRight + position,
                       lineLeft[(size_t) index] + position,
                       lineRight[(size_t) index] + position,
                       length - position };

        if (const int done = runInOnePass (index, rest))
        {
            position += done;
            continue;
        }

        // Every read of the run comes from samples written before it.
        rest.length = juce::jmin (rest.length, plan.delay.whole);
        runStageByStage (index, rest);
        position += rest.length;
    }
}

// The common case in a single loop: when no read of the run, the decorrelator's and the
// offset ring's included, can see a sample written in the same run, and no ring wraps
// inside it. Returns the samples done, or 0 where the run has to go stage by stage.
int DelayEngine::runInOnePass (int index, const Segment& rest) noexcept
{
    const auto& plan = plans[(size_t) index];
    auto& line = lines[(size_t) index];
    const bool firstIsLeft = (index % 2) == 0;

    const int readIndex = line.left.indexBack (plan.delay.whole);
    OnePassRun run { line.left.data() + readIndex,
                     line.right.data() + readIndex,
                     line.left.writePosition(),
                     line.right.writePosition(),
                     rest.inLeft,
                     rest.inRight,
                     rest.outLeft,
                     rest.outRight,
                     juce::jmin (
                         rest.length, plan.delay.whole, line.left.size - readIndex, line.left.size - line.left.write),
                     plan.delay.fraction };

    switch (plan.mode)
    {
        case StereoMode::standard:
        {
            auto& ring = line.decorrelator;
            if (line.taps[0].whole < 1)
                return 0;

            DecorrelatorRun decorrelator { ring.writePosition(), {}, {} };
            run.length = juce::jmin (run.length, line.taps[0].whole, ring.size - ring.write);
            for (size_t t = 0; t < line.taps.size(); ++t)
            {
                const int tapIndex = ring.indexBack (line.taps[t].whole);
                decorrelator.taps[t] = ring.data() + tapIndex;
                decorrelator.fractions[t] = line.taps[t].fraction;
                run.length = juce::jmin (run.length, ring.size - tapIndex);
            }

            standardPass (run, decorrelator, { plan.feedback, plan.wideLevel });
            ring.advance (run.length);
            break;
        }

        case StereoMode::pingPong:
            if (firstIsLeft)
                pingPongPass (run, PingPongStep<true> { plan.feedback });
            else
                pingPongPass (run, PingPongStep<false> { plan.feedback });
            break;

        case StereoMode::offset:
        {
            auto& ring = line.offset;
            if (plan.offset.whole < 1)
                return 0;

            const int offsetIndex = ring.indexBack (plan.offset.whole);
            run.length = juce::jmin (run.length, plan.offset.whole, ring.size - offsetIndex, ring.size - ring.write);

            const OffsetRun offset { ring.writePosition(),
                                     ring.data() + offsetIndex,
                                     plan.offset.fraction,
                                     firstIsLeft ? run.writeLeft : run.writeRight,
                                     firstIsLeft ? run.writeRight : run.writeLeft };
            offsetPass (run, offset, { plan.feedback });
            ring.advance (run.length);
            break;
        }
    }

    line.left.advance (run.length);
    line.right.advance (run.length);
    return run.length;
}

// A run that one pass cannot take (a decorrelator tap or the offset shorter than a sample):
// each stage over the whole run before the next, so that a ring is read only after the
// run's samples went into it.
void DelayEngine::runStageByStage (int index, const Segment& run) noexcept
{
    const auto& plan = plans[(size_t) index];
    auto& line = lines[(size_t) index];
    const bool firstIsLeft = (index % 2) == 0;
    const int length = run.length;

    line.left.readDelayed (plan.delay.whole, plan.delay.fraction, echoLeft, length);
    line.right.readDelayed (plan.delay.whole, plan.delay.fraction, echoRight, length);

    const auto echo = [this] (int k) { return Stereo { echoLeft[k], echoRight[k] }; };
    const auto input = [&run] (int k) { return Stereo { run.inLeft[k], run.inRight[k] }; };
    const auto intoBothRings = [&] (auto step)
    {
        for (int k = 0; k < length; ++k)
        {
            const Stereo into = step.intoRings (echo (k), input (k));
            intoLeft[k] = into.left;
            intoRight[k] = into.right;
        }
        line.left.push (intoLeft, length);
        line.right.push (intoRight, length);
    };

    switch (plan.mode)
    {
        case StereoMode::standard:
        {
            const StandardStep step { plan.feedback, plan.wideLevel };
            intoBothRings (step);

            for (int k = 0; k < length; ++k)
                mids[k] = StandardStep::intoDecorrelator (echo (k));
            line.decorrelator.push (mids, length);

            for (size_t t = 0; t < tapReads.size(); ++t)
                line.decorrelator.readDelayed (length + line.taps[t].whole, line.taps[t].fraction, tapReads[t], length);

            for (int k = 0; k < length; ++k)
            {
                const Stereo out =
                    step.output (echo (k), { tapReads[0][k], tapReads[1][k], tapReads[2][k], tapReads[3][k] });
                run.outLeft[k] = out.left;
                run.outRight[k] = out.right;
            }
            return;
        }

        case StereoMode::pingPong:
            if (firstIsLeft)
                intoBothRings (PingPongStep<true> { plan.feedback });
            else
                intoBothRings (PingPongStep<false> { plan.feedback });
            break;

        case StereoMode::offset:
        {
            // The second side's ring takes the loop signal from the offset ring, after the
            // run's samples went into that.
            const OffsetStep step { plan.feedback };
            float* intoFirst = firstIsLeft ? intoLeft : intoRight;
            float* intoSecond = firstIsLeft ? intoRight : intoLeft;
            for (int k = 0; k < length; ++k)
                intoFirst[k] = step.intoLoop (echo (k), input (k));

            (firstIsLeft ? line.left : line.right).push (intoFirst, length);
            line.offset.push (intoFirst, length);
            line.offset.readDelayed (length + plan.offset.whole, plan.offset.fraction, intoSecond, length);
            (firstIsLeft ? line.right : line.left).push (intoSecond, length);
            break;
        }
    }

    // "Ping-Pong" and "Offset" put out the echoes themselves.
    std::copy (echoLeft, echoLeft + length, run.outLeft);
    std::copy (echoRight, echoRight + length, run.outRight);
}

//==============================================================================
namespace
{
// One shelf for the four lines at once, in the framework biquad's order of operations.
struct Shelf
{
    Lanes b0, b1, b2, a1, a2;

    template <typename Coefficients>
    static Shelf load (const Coefficients& c) noexcept
    {
        return { Lanes::fromRawArray (c[0].data()),
                 Lanes::fromRawArray (c[1].data()),
                 Lanes::fromRawArray (c[2].data()),
                 Lanes::fromRawArray (c[3].data()),
                 Lanes::fromRawArray (c[4].data()) };
    }
};

struct ShelfState
{
    Lanes s1, s2;

    Lanes JUCE_VECTOR_CALLTYPE process (const Shelf& c, Lanes x) noexcept
    {
        const Lanes out = (c.b0 * x) + s1;
        s1 = (c.b1 * x) - (c.a1 * out) + s2;
        s2 = (c.b2 * x) - (c.a2 * out);
        return out;
    }
};

// Marks the lanes in which an output is NaN or infinite.
void markNonFinite (const float* __restrict lanes, int length, int* __restrict flags) noexcept
{
    for (int k = 0; k < length; ++k)
        for (int i = 0; i < 4; ++i)
            flags[i] |= ! (std::abs (lanes[4 * k + i]) <= std::numeric_limits<float>::max());
}
} // namespace

void DelayEngine::runToneStage (int length) noexcept
{
    std::array<const float*, numLines> fromLeft {}, fromRight {};
    std::array<float*, numLines> toLeft {}, toRight {};
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const bool delayed = plans[i].delayed;
        fromLeft[i] = delayed ? lineLeft[i] : silence;
        fromRight[i] = delayed ? lineRight[i] : silence;
        toLeft[i] = delayed ? lineLeft[i] : discard;
        toRight[i] = delayed ? lineRight[i] : discard;
    }

    // One frame per lane vector: the four lines side by side.
    for (auto [from, lanes] : { std::pair { &fromLeft, laneLeft }, std::pair { &fromRight, laneRight } })
    {
        const float* __restrict l0 = (*from)[0];
        const float* __restrict l1 = (*from)[1];
        const float* __restrict l2 = (*from)[2];
        const float* __restrict l3 = (*from)[3];
        float* __restrict out = lanes;
        for (int k = 0; k < length; ++k)
        {
            out[4 * k + 0] = l0[k];
            out[4 * k + 1] = l1[k];
            out[4 * k + 2] = l2[k];
            out[4 * k + 3] = l3[k];
        }
    }

    // Both sides share the coefficients; the low shelf comes first.
    const auto low = Shelf::load (lowShelf);
    const auto high = Shelf::load (highShelf);
    ShelfState lowL { Lanes::fromRawArray (shelfStates[0].data()), Lanes::fromRawArray (shelfStates[1].data()) };
    ShelfState lowR { Lanes::fromRawArray (shelfStates[2].data()), Lanes::fromRawArray (shelfStates[3].data()) };
    ShelfState highL { Lanes::fromRawArray (shelfStates[4].data()), Lanes::fromRawArray (shelfStates[5].data()) };
    ShelfState highR { Lanes::fromRawArray (shelfStates[6].data()), Lanes::fromRawArray (shelfStates[7].data()) };

    for (int k = 0; k < length; ++k)
    {
        const auto left = highL.process (high, lowL.process (low, Lanes::fromRawArray (laneLeft + 4 * k)));
        const auto right = highR.process (high, lowR.process (low, Lanes::fromRawArray (laneRight + 4 * k)));
        left.copyToRawArray (laneLeft + 4 * k);
        right.copyToRawArray (laneRight + 4 * k);
    }

    // Only the lines that ran keep the new filter states.
    const std::array<Lanes, 8> states { lowL.s1, lowL.s2, lowR.s1, lowR.s2, highL.s1, highL.s2, highR.s1, highR.s2 };
    const bool allRan = std::all_of (plans.begin(), plans.end(), [] (const LinePlan& p) { return p.delayed; });
    for (size_t j = 0; j < states.size(); ++j)
    {
        if (allRan)
        {
            states[j].copyToRawArray (shelfStates[j].data());
            continue;
        }

        alignas (16) std::array<float, numLines> values {};
        states[j].copyToRawArray (values.data());
        for (size_t i = 0; i < (size_t) numLines; ++i)
            if (plans[i].delayed)
                shelfStates[j][i] = values[i];
    }

    markNonFinite (laneLeft, length, nonFinite.data());
    markNonFinite (laneRight, length, nonFinite.data());

    for (auto [to, lanes] : { std::pair { &toLeft, laneLeft }, std::pair { &toRight, laneRight } })
    {
        float* __restrict l0 = (*to)[0];
        float* __restrict l1 = (*to)[1];
        float* __restrict l2 = (*to)[2];
        float* __restrict l3 = (*to)[3];
        const float* __restrict in = lanes;
        for (int k = 0; k < length; ++k)
        {
            l0[k] = in[4 * k + 0];
            l1[k] = in[4 * k + 1];
            l2[k] = in[4 * k + 2];
            l3[k] = in[4 * k + 3];
        }
    }
}

//==============================================================================
namespace
{
// How a line's part goes into the wet sum. The sum starts as a copy of the first line's
// part on the left and as 0 + that part on the right, then each further part is added:
// the same roundings, down to the sign of a zero, as a cleared buffer that is added to.
enum class WetSum
{
    firstOnLeft,
    firstOnRight,
    further
};

// wet = the sum so far (see WetSum) and the line's part: 0 at volume 0, its own output at
// volume 1, else its output times the volume.
void addLine (float* __restrict wet, const float* __restrict line, float volume, WetSum sum, int length) noexcept
{
    const auto add = [=] (auto part)
    {
        if (sum == WetSum::firstOnLeft)
            for (int k = 0; k < length; ++k)
                wet[k] = part (k);
        else if (sum == WetSum::firstOnRight)
            for (int k = 0; k < length; ++k)
                wet[k] = 0.0f + part (k);
        else
            for (int k = 0; k < length; ++k)
                wet[k] = wet[k] + part (k);
    };

    if (volume == 0.0f)
        add ([] (int) { return 0.0f; });
    else if (volume == 1.0f)
        add ([line] (int k) { return line[k]; });
    else
        add ([line, volume] (int k) { return line[k] * volume; });
}

// out = in scaled by the dry gain: left alone at 1, zeroed at 0.
inline void scaleDry (float* out, const float* in, float dryGain, int length) noexcept
{
    if (dryGain == 1.0f)
        return;

    if (dryGain == 0.0f)
        std::fill (out, out + length, 0.0f);
    else
        for (int k = 0; k < length; ++k)
            out[k] = in[k] * dryGain;
}

// How the dry and wet parts of a chunk meet.
struct MixSettings
{
    float mix;
    bool hostClear; // the host marked the buffer as silent: nothing dry to scale
    bool anyWet; // some line is on
};

// out = in scaled by 1 - mix (skipped for a host buffer marked clear), then the wet part
// added (copied into the first channel of a buffer marked clear).
void mixChannel (float* out,
                 const float* in,
                 const float* __restrict wet,
                 int length,
                 MixSettings how,
                 bool left) noexcept
{
    const float mix = how.mix;
    if (! how.hostClear)
        scaleDry (out, in, 1.0f - mix, length);

    if (! how.anyWet || mix == 0.0f)
        return;

    if (how.hostClear && left)
    {
        if (mix != 1.0f)
            for (int k = 0; k < length; ++k)
                out[k] = wet[k] * mix;
        else
            std::copy (wet, wet + length, out);
    }
    else if (mix != 1.0f)
    {
        for (int k = 0; k < length; ++k)
            out[k] = out[k] + wet[k] * mix;
    }
    else
    {
        for (int k = 0; k < length; ++k)
            out[k] = out[k] + wet[k];
    }
}
} // namespace

void DelayEngine::mixChunk (const Segment& chunk, float mix, bool hostClear) noexcept
{
    bool first = true;
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const auto& plan = plans[i];
        if (! plan.on)
            continue;

        const float* left = plan.delayed ? lineLeft[i] : chunk.inLeft;
        const float* right = plan.delayed ? lineRight[i] : chunk.inRight;
        addLine (wetLeft, left, plan.volume, first ? WetSum::firstOnLeft : WetSum::further, chunk.length);
        addLine (wetRight, right, plan.volume, first ? WetSum::firstOnRight : WetSum::further, chunk.length);
        first = false;
    }

    const MixSettings how { mix, hostClear, ! first };
    mixChannel (chunk.outLeft, chunk.inLeft, wetLeft, chunk.length, how, true);
    mixChannel (chunk.outRight, chunk.inRight, wetRight, chunk.length, how, false);
}

//==============================================================================
bool DelayEngine::process (juce::AudioBuffer<float>& buffer, const BlockSettings& settings) noexcept
{
    // Denormals flushed, as the processor already has them for its whole block.
    std::optional<juce::ScopedNoDenormals> noDenormals;
    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        noDenormals.emplace();

    if (! isPrepared() || buffer.getNumChannels() < 2)
        return true;

    const int n = buffer.getNumSamples();
    const bool hostClear = buffer.hasBeenCleared();

    bool anyOn = false, anyDelayed = false;
    for (size_t i = 0; i < plans.size(); ++i)
    {
        // A line that is off or switched off runs nothing and changes nothing.
        const auto& line = settings.lines[i];
        auto& plan = plans[i];
        plan.on = line.note != noteOff && line.enabled;
        plan.delayed = false;
        if (! plan.on)
            continue;

        planLine (static_cast<int> (i), line, settings.bpm);
        anyOn = true;
        anyDelayed = anyDelayed || plan.delayed;
    }

    const float mix = settings.mix;
    const bool writes = (! hostClear && 1.0f - mix != 1.0f) || (anyOn && mix != 0.0f);
    if (n <= 0 || (! writes && ! anyDelayed))
        return true;

    if (! anyOn)
    {
        // No line sounds: only the dry part is left, scaled over the whole block at once.
        const float dryGain = 1.0f - mix;
        for (int channel = 0; channel < 2; ++channel)
            scaleDry (buffer.getWritePointer (channel), buffer.getReadPointer (channel), dryGain, n);
        return dryGain != 0.0f;
    }

    nonFinite.fill (0);

    // A buffer marked clear holds silence; it is only written if something is added to it.
    const float* inLeft = hostClear ? nullptr : buffer.getReadPointer (0);
    const float* inRight = hostClear ? nullptr : buffer.getReadPointer (1);
    float* outLeft = writes ? buffer.getWritePointer (0) : nullptr;
    float* outRight = writes ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < n; start += maximumChunk)
    {
        const int length = juce::jmin (maximumChunk, n - start);
        const float* chunkLeft = hostClear ? silence : inLeft + start;
        const float* chunkRight = hostClear ? silence : inRight + start;

        for (int i = 0; i < numLines; ++i)
            if (plans[(size_t) i].delayed)
                runDelayStage (i, chunkLeft, chunkRight, length);

        if (anyDelayed)
            runToneStage (length);

        if (writes)
            mixChunk ({ chunkLeft, chunkRight, outLeft + start, outRight + start, length }, mix, hostClear);
    }

    // A NaN or infinity would otherwise circulate in the feedback loop for ever: once it
    // reaches a line's output, that line starts afresh.
    for (int i = 0; i < numLines; ++i)
        if (plans[(size_t) i].delayed && nonFinite[(size_t) i] != 0)
            clearLine (i);

    return true;
}

//==============================================================================
bool DelayEngine::rmsAbove (const float* samples, int n, float threshold) noexcept
{
    if (n <= 0)
        return false;

    // Summed in any order, the squares differ from their sum taken first to last by at most
    // twice (n u / (1 - n u)) of the exact sum, u = 2^-24, plus what flushing tiny partial
    // sums to zero loses in either. Only when the threshold lies within that distance (and
    // a hair more for the division and root) does the slow, exact loop decide.
    constexpr double unit = 1.0 / 16777216.0;
    const double count = static_cast<double> (n);
    if (count * unit < 0.25)
    {
        std::array<float, 8> partial {};
        int s = 0;
        for (; s + 8 <= n; s += 8)
            for (size_t j = 0; j < partial.size(); ++j)
                partial[j] += samples[s + (int) j] * samples[s + (int) j];
        for (; s < n; ++s)
            partial[0] += samples[s] * samples[s];

        const float partialSum = ((partial[0] + partial[1]) + (partial[2] + partial[3]))
                                 + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        const double sum = static_cast<double> (partialSum);

        if (std::isfinite (sum))
        {
            // n u / (1 - n u) <= n u (1 + 2 n u), and 1 / (1 - g) <= 1 + 2 g, for n u <= 1/4.
            const double gamma = count * unit * (1.0 + 2.0 * count * unit);
            const double flushed = count * static_cast<double> (std::numeric_limits<float>::min());
            const double distance = 2.0 * gamma * (sum + flushed) * (1.0 + 2.0 * gamma) + 2.0 * flushed;
            const double atThreshold = count * static_cast<double> (threshold) * static_cast<double> (threshold);

            if (sum + distance < atThreshold * (1.0 - 1.0e-6))
                return false;
            if (sum - distance > atThreshold * (1.0 + 1.0e-6))
                return true;
        }
    }

    float sum = 0.0f;
    for (int s = 0; s < n; ++s)
        sum += samples[s] * samples[s];
    return std::sqrt (sum / static_cast<float> (n)) > threshold;
}
