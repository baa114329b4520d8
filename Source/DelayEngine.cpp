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

constexpr float shelfQ = 0.707f;
constexpr float lowShelfFrequency = 250.0f;
constexpr float highShelfFrequency = 8000.0f;
constexpr float pingPongTransfer = 0.98f;
} // namespace

//==============================================================================
int DelayEngine::maximumDelayFor (double rate) noexcept
{
    // Six seconds, never less than the 288000 samples that are six seconds at 48 kHz, and
    // within what a float delay time counts exactly.
    constexpr double floor = 288000.0;
    constexpr double ceiling = 16777216.0 - 2.0;
    const double sixSeconds = std::ceil (6.0 * rate);
    return static_cast<int> (sixSeconds > floor ? juce::jmin (sixSeconds, ceiling) : floor);
}

int DelayEngine::delaySamplesFor (int noteChoice, double bpm, double rate) noexcept
{
    const int k = noteChoice - 1;
    if (k < 0 || k >= static_cast<int> (noteBeats.size()))
        return 0;

    const int maximum = maximumDelayFor (rate);
    const double exact = static_cast<double> (noteBeats[(size_t) k]) * (60000.0 / bpm) * rate / 1000.0;

    // Compare before converting: a huge value must not overflow the integer.
    if (! (exact < static_cast<double> (maximum)))
        return exact >= static_cast<double> (maximum) ? maximum : 0;

    const int samples = static_cast<int> (exact);
    return samples <= 0 ? 0 : samples;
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

// For each sample of the run: v + fraction * (w - v), where v is the sample at the index
// and w the one written just before it; the index moves one step per sample.
void DelayEngine::Ring::readInterpolated (int firstIndex, float fraction, float* destination, int count) const noexcept
{
    int index = firstIndex;
    while (count > 0)
    {
        const int length = juce::jmin (count, size - index);
        const float* __restrict v = data() + index;
        float* __restrict out = destination;

        for (int k = 0; k < length; ++k)
            out[k] = v[k] + fraction * (v[k - 1] - v[k]);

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
    chunkSize = maximumChunk;

    const int tapMaximum = static_cast<int> (newSampleRate * 0.025);

    for (size_t i = 0; i < lines.size(); ++i)
    {
        auto& line = lines[i];
        line.left.allocate (maximumDelay + 2);
        line.right.allocate (maximumDelay + 2);
        line.offset.allocate (maximumDelay / 3 + chunkSize + 4);
        line.spread.allocate (tapMaximum + chunkSize + 4);

        // The decorrelator's four taps, 15 to 20 ms, drawn from the line's seed.
        juce::Random random (lineSeeds[i]);
        for (auto& length : line.tapLengths)
        {
            const float lengthMs = 15.0f + 5.0f * random.nextFloat();
            length = static_cast<float> (static_cast<double> (lengthMs) * newSampleRate / 1000.0);
        }
        std::sort (line.tapLengths.begin(), line.tapLengths.end());

        for (size_t t = 0; t < line.tapLengths.size(); ++t)
        {
            const float delay = juce::jlimit (0.0f, static_cast<float> (tapMaximum), line.tapLengths[t]);
            line.tapInt[t] = static_cast<int> (std::floor (delay));
            line.tapFrac[t] = delay - static_cast<float> (line.tapInt[t]);
        }

        line.randomOffset = 2.0f * juce::Random (lineSeeds[i]).nextFloat();
        line.timedNote = -1; // delay times are worked out afresh at the new rate

        clearLine (static_cast<int> (i));
        updateShelves (static_cast<int> (i)); // with the gains of the last block; lastTone stays
    }

    // Scratch of one chunk, every array starting on a vector boundary.
    constexpr int arrays = 2 * numLines + 2 * numLines + 4 + 4 + 4;
    const auto stride = static_cast<size_t> (chunkSize);
    if (scratch.size() != arrays * stride + Lanes::size())
        std::vector<float> (arrays * stride + Lanes::size()).swap (scratch);
    std::fill (scratch.begin(), scratch.end(), 0.0f);

    float* next = Lanes::getNextSIMDAlignedPtr (scratch.data());
    const auto take = [&next, stride] (size_t count)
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
    runA = take (1);
    runB = take (1);
    runX = take (1);
    runY = take (1);
    for (auto& tap : runTaps)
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
    line.spread.clear();

    for (auto& state : shelfStates)
        state[(size_t) index] = 0.0f;
}

std::size_t DelayEngine::getMemoryBytes() const noexcept
{
    std::size_t floats = scratch.capacity();
    for (const auto& line : lines)
        for (const auto* ring : { &line.left, &line.right, &line.offset, &line.spread })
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

    plan.mode = settings.mode;
    plan.feedback = juce::jlimit (0.0f, 0.95f, settings.feedback);
    plan.volume = settings.volume;
    const float tone = juce::jlimit (0.0f, 1.0f, settings.tone);

    const float tilt = (tone - 0.5f) + (tone - 0.5f);
    line.lowShelfGainDb = tilt * -8.0f;
    line.highShelfGainDb = tilt * 10.0f;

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
    const float d = static_cast<float> (delaySamples);

    const float delay = juce::jlimit (0.0f, upper, d + line.randomOffset);
    plan.delayInt = static_cast<int> (std::floor (delay));
    plan.delayFrac = delay - static_cast<float> (plan.delayInt);

    if (plan.mode == 2)
    {
        const float offset = juce::jlimit (0.0f, upper, d / 3.0f);
        plan.offsetInt = static_cast<int> (std::floor (offset));
        plan.offsetFrac = offset - static_cast<float> (plan.offsetInt);
    }

    plan.level = (1.0f + static_cast<float> (index) * -0.05f) * 0.7f;

    if (std::abs (tone - line.lastTone) > 0.001f)
    {
        updateShelves (index);
        line.lastTone = tone;
    }
}

//==============================================================================
void DelayEngine::runDelayStage (int index, const float* inLeft, const float* inRight, int length) noexcept
{
    const auto& plan = plans[(size_t) index];
    auto& line = lines[(size_t) index];
    const bool even = (index % 2) == 0;
    const float fb = plan.feedback;

    float* __restrict a = runA;
    float* __restrict b = runB;
    float* __restrict x = runX;
    float* __restrict y = runY;

    for (int position = 0; position < length;)
    {
        if (const int done = runInOnePass (index, inLeft, inRight, position, length))
        {
            position += done;
            continue;
        }

        // Every read of the run comes from samples written before it.
        const int run = juce::jmin (length - position, plan.delayInt);
        const float* __restrict inL = inLeft + position;
        const float* __restrict inR = inRight + position;
        float* __restrict outL = lineLeft[(size_t) index] + position;
        float* __restrict outR = lineRight[(size_t) index] + position;

        line.left.readInterpolated (line.left.indexBack (plan.delayInt), plan.delayFrac, a, run);
        line.right.readInterpolated (line.right.indexBack (plan.delayInt), plan.delayFrac, b, run);

        if (plan.mode == 2)
        {
            for (int k = 0; k < run; ++k)
            {
                const float in = (inL[k] + inR[k]) * 0.5f;
                x[k] = in + ((a[k] + b[k]) * 0.5f) * fb;
            }

            // The first side hears the loop at once, the second a third of the delay later.
            auto& first = even ? line.left : line.right;
            auto& second = even ? line.right : line.left;
            first.push (x, run);
            line.offset.push (x, run);
            line.offset.readInterpolated (line.offset.indexBack (run + plan.offsetInt), plan.offsetFrac, y, run);
            second.push (y, run);

            std::copy (a, a + run, outL);
            std::copy (b, b + run, outR);
        }
        else if (plan.mode == 1)
        {
            if (even)
            {
                for (int k = 0; k < run; ++k)
                {
                    const float in = (inL[k] + inR[k]) * 0.5f;
                    x[k] = in + b[k] * fb;
                    y[k] = a[k] * pingPongTransfer;
                }
            }
            else
            {
                for (int k = 0; k < run; ++k)
                {
                    const float in = (inL[k] + inR[k]) * 0.5f;
                    y[k] = in + a[k] * fb;
                    x[k] = b[k] * pingPongTransfer;
                }
            }

            line.left.push (x, run);
            line.right.push (y, run);
            std::copy (a, a + run, outL);
            std::copy (b, b + run, outR);
        }
        else
        {
            for (int k = 0; k < run; ++k)
            {
                x[k] = inL[k] + a[k] * fb;
                y[k] = inR[k] + b[k] * fb;
            }
            line.left.push (x, run);
            line.right.push (y, run);

            // The decorrelator: the mid of the echoes, pushed first, read at four taps.
            for (int k = 0; k < run; ++k)
                x[k] = (a[k] + b[k]) * 0.5f;
            line.spread.push (x, run);

            for (size_t t = 0; t < runTaps.size(); ++t)
                line.spread.readInterpolated (
                    line.spread.indexBack (run + line.tapInt[t]), line.tapFrac[t], runTaps[t], run);

            const float* __restrict d0 = runTaps[0];
            const float* __restrict d1 = runTaps[1];
            const float* __restrict d2 = runTaps[2];
            const float* __restrict d3 = runTaps[3];
            const float level = plan.level;

            for (int k = 0; k < run; ++k)
            {
                const float mid = (a[k] + b[k]) * 0.5f;
                const float side = (a[k] - b[k]) * 0.5f;
                const float wideLeft = ((d0[k] + d1[k]) - d2[k] - d3[k]) * 0.5f;
                const float wideRight = ((d0[k] - d1[k]) + d2[k] - d3[k]) * 0.5f;
                outL[k] = (wideLeft * 0.5f * 0.5f + wideLeft) * level + (mid + side);
                outR[k] = (wideRight * 0.5f * 0.5f + wideRight) * level + (mid - side);
            }
        }

        position += run;
    }
}

namespace
{
// The one-pass loops of the three modes. Their pointers never overlap over the run (reads
// reach only samples written before it), which the restrict parameters tell the compiler.
// pl, pr: each side's ring at the run's first read; in, out: the run's input and echoes.

void offsetPass (const float* __restrict pl,
                 const float* __restrict pr,
                 float* __restrict first,
                 float* __restrict second,
                 float* __restrict wo,
                 const float* __restrict po,
                 const float* __restrict inL,
                 const float* __restrict inR,
                 float* __restrict outL,
                 float* __restrict outR,
                 int run,
                 float f,
                 float fb,
                 float fo) noexcept
{
    for (int k = 0; k < run; ++k)
    {
        const float a = pl[k] + f * (pl[k - 1] - pl[k]);
        const float b = pr[k] + f * (pr[k - 1] - pr[k]);
        const float in = (inL[k] + inR[k]) * 0.5f;
        const float x = in + ((a + b) * 0.5f) * fb;
        first[k] = x;
        wo[k] = x;
        second[k] = po[k] + fo * (po[k - 1] - po[k]);
        outL[k] = a;
        outR[k] = b;
    }
}

template <bool even>
void pingPongPass (const float* __restrict pl,
                   const float* __restrict pr,
                   float* __restrict wl,
                   float* __restrict wr,
                   const float* __restrict inL,
                   const float* __restrict inR,
                   float* __restrict outL,
                   float* __restrict outR,
                   int run,
                   float f,
                   float fb) noexcept
{
    for (int k = 0; k < run; ++k)
    {
        const float a = pl[k] + f * (pl[k - 1] - pl[k]);
        const float b = pr[k] + f * (pr[k - 1] - pr[k]);
        const float in = (inL[k] + inR[k]) * 0.5f;
        if constexpr (even)
        {
            wl[k] = in + b * fb;
            wr[k] = a * pingPongTransfer;
        }
        else
        {
            wr[k] = in + a * fb;
            wl[k] = b * pingPongTransfer;
        }
        outL[k] = a;
        outR[k] = b;
    }
}

void standardPass (const float* __restrict pl,
                   const float* __restrict pr,
                   float* __restrict wl,
                   float* __restrict wr,
                   float* __restrict ws,
                   const float* __restrict t0,
                   const float* __restrict t1,
                   const float* __restrict t2,
                   const float* __restrict t3,
                   const float* __restrict inL,
                   const float* __restrict inR,
                   float* __restrict outL,
                   float* __restrict outR,
                   int run,
                   float f,
                   float fb,
                   const std::array<float, 4>& tapFrac,
                   float level) noexcept
{
    const float f0 = tapFrac[0], f1 = tapFrac[1], f2 = tapFrac[2], f3 = tapFrac[3];

    for (int k = 0; k < run; ++k)
    {
        const float a = pl[k] + f * (pl[k - 1] - pl[k]);
        const float b = pr[k] + f * (pr[k - 1] - pr[k]);
        wl[k] = inL[k] + a * fb;
        wr[k] = inR[k] + b * fb;

        // The decorrelator: the mid of the echoes, read back at four taps.
        const float mid = (a + b) * 0.5f;
        const float side = (a - b) * 0.5f;
        ws[k] = mid;
        const float d0 = t0[k] + f0 * (t0[k - 1] - t0[k]);
        const float d1 = t1[k] + f1 * (t1[k - 1] - t1[k]);
        const float d2 = t2[k] + f2 * (t2[k - 1] - t2[k]);
        const float d3 = t3[k] + f3 * (t3[k - 1] - t3[k]);
        const float wideLeft = ((d0 + d1) - d2 - d3) * 0.5f;
        const float wideRight = ((d0 - d1) + d2 - d3) * 0.5f;

        outL[k] = (wideLeft * 0.5f * 0.5f + wideLeft) * level + (mid + side);
        outR[k] = (wideRight * 0.5f * 0.5f + wideRight) * level + (mid - side);
    }
}
} // namespace

// The common case in a single loop: when no read of the run, the decorrelator's and the
// offset tap's included, can see a sample written in the same run, and no ring wraps
// inside it. Returns the samples done, or 0 where the run has to go step by step.
int DelayEngine::runInOnePass (int index, const float* inLeft, const float* inRight, int position, int length) noexcept
{
    const auto& plan = plans[(size_t) index];
    auto& line = lines[(size_t) index];
    const bool even = (index % 2) == 0;

    const int readIndex = line.left.indexBack (plan.delayInt);
    const int writeIndex = line.left.write;
    int run = juce::jmin (length - position, plan.delayInt, line.left.size - readIndex, line.left.size - writeIndex);

    std::array<int, 4> tapIndex {};
    int offsetIndex = 0;
    if (plan.mode == 2)
    {
        if (plan.offsetInt < 1)
            return 0;
        offsetIndex = line.offset.indexBack (plan.offsetInt);
        run = juce::jmin (run, plan.offsetInt, line.offset.size - offsetIndex, line.offset.size - line.offset.write);
    }
    else if (plan.mode != 1)
    {
        if (line.tapInt[0] < 1)
            return 0;
        run = juce::jmin (run, line.tapInt[0], line.spread.size - line.spread.write);
        for (size_t t = 0; t < tapIndex.size(); ++t)
        {
            tapIndex[t] = line.spread.indexBack (line.tapInt[t]);
            run = juce::jmin (run, line.spread.size - tapIndex[t]);
        }
    }

    const float* pl = line.left.data() + readIndex;
    const float* pr = line.right.data() + readIndex;
    float* wl = line.left.data() + writeIndex;
    float* wr = line.right.data() + writeIndex;
    const float* inL = inLeft + position;
    const float* inR = inRight + position;
    float* outL = lineLeft[(size_t) index] + position;
    float* outR = lineRight[(size_t) index] + position;

    const float f = plan.delayFrac, fb = plan.feedback;

    if (plan.mode == 2)
    {
        // The first side hears the loop at once, the second a third of the delay later.
        float* wo = line.offset.data() + line.offset.write;
        const float* po = line.offset.data() + offsetIndex;
        offsetPass (pl, pr, even ? wl : wr, even ? wr : wl, wo, po, inL, inR, outL, outR, run, f, fb, plan.offsetFrac);
        line.offset.advance (run);
    }
    else if (plan.mode == 1)
    {
        // The input enters on the first side; each crossing to the second loses a little.
        (even ? pingPongPass<true> : pingPongPass<false>) (pl, pr, wl, wr, inL, inR, outL, outR, run, f, fb);
    }
    else
    {
        const float* spread = line.spread.data();
        const float* t0 = spread + tapIndex[0];
        const float* t1 = spread + tapIndex[1];
        const float* t2 = spread + tapIndex[2];
        const float* t3 = spread + tapIndex[3];
        float* ws = line.spread.data() + line.spread.write;
        standardPass (pl, pr, wl, wr, ws, t0, t1, t2, t3, inL, inR, outL, outR, run, f, fb, line.tapFrac, plan.level);
        line.spread.advance (run);
    }

    line.left.advance (run);
    line.right.advance (run);
    return run;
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
// wet = contribution for the first line on the left, 0 + contribution for the first on
// the right, wet + contribution after that; the contribution of a line at volume 0 is 0,
// at volume 1 its own output, else its output times the volume.
void addLine (float* __restrict wet,
              const float* __restrict line,
              float volume,
              bool first,
              bool leftChannel,
              int length) noexcept
{
    const auto add = [=] (auto contribution)
    {
        if (first && leftChannel)
            for (int k = 0; k < length; ++k)
                wet[k] = contribution (k);
        else if (first)
            for (int k = 0; k < length; ++k)
                wet[k] = 0.0f + contribution (k);
        else
            for (int k = 0; k < length; ++k)
                wet[k] = wet[k] + contribution (k);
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

// out = in scaled by 1 - mix (skipped for a host buffer marked clear), then the wet part
// added (copied into the first channel of a buffer marked clear).
void mixChannel (float* out,
                 const float* in,
                 const float* __restrict wet,
                 float mix,
                 bool addWet,
                 bool hostClear,
                 bool leftChannel,
                 int length) noexcept
{
    const float dryGain = 1.0f - mix;

    if (! hostClear)
        scaleDry (out, in, dryGain, length);

    if (! addWet || mix == 0.0f)
        return;

    if (hostClear && leftChannel)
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

void DelayEngine::mixChunk (float* outLeft,
                            float* outRight,
                            const float* inLeft,
                            const float* inRight,
                            int length,
                            float mix,
                            bool hostClear) noexcept
{
    bool first = true;
    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        const auto& plan = plans[i];
        if (! plan.on)
            continue;

        addLine (wetLeft, plan.delayed ? lineLeft[i] : inLeft, plan.volume, first, true, length);
        addLine (wetRight, plan.delayed ? lineRight[i] : inRight, plan.volume, first, false, length);
        first = false;
    }

    mixChannel (outLeft, inLeft, wetLeft, mix, ! first, hostClear, true, length);
    mixChannel (outRight, inRight, wetRight, mix, ! first, hostClear, false, length);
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
        plan.on = line.note != 0 && line.enabled;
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

    for (int start = 0; start < n; start += chunkSize)
    {
        const int length = juce::jmin (chunkSize, n - start);
        const float* inL = hostClear ? silence : inLeft + start;
        const float* inR = hostClear ? silence : inRight + start;

        for (int i = 0; i < numLines; ++i)
            if (plans[(size_t) i].delayed)
                runDelayStage (i, inL, inR, length);

        if (anyDelayed)
            runToneStage (length);

        if (writes)
            mixChunk (outLeft + start, outRight + start, inL, inR, length, mix, hostClear);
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
