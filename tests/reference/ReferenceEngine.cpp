/*
 * Runs the reference audio path. process copies the input as the dry signal, and each line reads
 * that copy, passes it through its delay, tone and volume, and adds it into a wet sum. Dry and wet
 * are then blended by the mix. prepare assigns the lines' seeds and sizes the scratch buffers, and
 * it must come before process; reset clears only the lines' memory. State that lasts between
 * blocks lives in delayLines, while dryBuffer, wetBuffer and lineBuffer are rewritten every block.
 */
#include "ReferenceEngine.h"

#include "Parameters.h"

#include <cmath>

namespace
{
// The buffer gains exactly as the engine has always applied them, on the framework release it
// first shipped with: a gain of one leaves the samples alone and a gain of zero clears them.
// (Later framework releases multiply in every case, which differs in the sign of zero and in
// passing on a NaN or an infinity that a gain of zero would have removed.)
void applyGain (juce::AudioBuffer<float>& buffer, int channel, int n, float gain)
{
    // A buffer flagged as cleared is already silent, so nothing is written to it.
    if (gain == 1.0f || n <= 0 || buffer.hasBeenCleared())
        return;

    auto* samples = buffer.getWritePointer (channel);
    if (gain == 0.0f)
        juce::FloatVectorOperations::clear (samples, n);
    else
        juce::FloatVectorOperations::multiply (samples, gain, n);
}

// Delay of a note choice in whole samples, held at the lines' maximum.
int delaySamplesFor (int noteChoice, double bpm, double sampleRate)
{
    // Note choice 0 means off; choices 1 to 18 index noteValues from 0, and any other choice gives
    // no delay.
    const int k = noteChoice - 1;
    if (k < 0 || k > 17)
        return 0;

    const int maximum = DelayLine::maximumDelayFor (sampleRate);
    // At 120 bpm and 48000 Hz, a value of one beat gives 1 × 500 × 48 / 1 = 24000 samples.
    const double exact = static_cast<double> (noteValues[(size_t) k].beats) * (60000.0 / bpm) * sampleRate / 1000.0;

    // Written negated so a NaN falls through: it fails both comparisons and yields 0. A bpm of 0
    // makes exact infinite, which yields the maximum.
    if (! (exact < maximum))
        return exact >= maximum ? maximum : 0;

    // Truncated toward zero, so 24000.9 gives 24000; negative results end as 0.
    const int samples = static_cast<int> (exact);
    if (samples > maximum - 1)
        return maximum;
    return samples <= 0 ? 0 : samples;
}

// True if every sample of the first numSamples of each channel is a finite number.
bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float probe = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int s = 0; s < numSamples; ++s)
            probe += data[s] * 0.0f; // stays 0 unless a sample is NaN or infinite
    }
    // Multiplying by zero gives 0 for a finite sample and NaN for a NaN or an infinity. A NaN sum
    // never equals 0, so one bad sample makes the result false.
    return probe == 0.0f;
}
} // namespace

void ReferenceEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    constexpr int outs = 2;
    sampleRate = newSampleRate;
    // A negative block size is taken as 0 rather than wrapping to a huge unsigned value.
    const juce::dsp::ProcessSpec spec { newSampleRate,
                                        static_cast<juce::uint32> (juce::jmax (0, maximumBlockSize)),
                                        static_cast<juce::uint32> (outs) };

    // Each line uses the seed DelayEngine lists for it, so its random offset and tap lengths come
    // from the same seed.
    for (size_t i = 0; i < delayLines.size(); ++i)
        delayLines[i].prepare (spec, DelayEngine::lineSeeds[i]);

    const int preparedSize = juce::jmax (0, maximumBlockSize);
    // Resized only when the shape differs; the contents are not kept, and processing rewrites them
    // each block.
    for (auto* scratch : { &dryBuffer, &wetBuffer, &lineBuffer })
        if (scratch->getNumChannels() != outs || scratch->getNumSamples() != preparedSize)
            scratch->setSize (outs, preparedSize, false, false, false);
}

void ReferenceEngine::reset()
{
    for (auto& line : delayLines)
        line.clearMemory();
}

void ReferenceEngine::process (juce::AudioBuffer<float>& buffer, const DelayEngine::BlockSettings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    // dryBuffer has two channels only after prepare. Before that, or with a mono buffer, the block
    // passes through untouched.
    const int channelsToUse = juce::jmin (dryBuffer.getNumChannels(), buffer.getNumChannels());
    if (channelsToUse < 2)
        return;

    if (n >= 1)
        for (int c = 0; c < channelsToUse; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, n);

    // wetBuffer sums every line's output, so it must start at zero each block.
    wetBuffer.clear();

    for (int line = 0; line < DelayEngine::numLines; ++line)
        processLine (line, settings.lines[(size_t) line], settings.bpm, n, channelsToUse);

    const float m = settings.mix;

    for (int c = 0; c < channelsToUse; ++c)
    {
        // With m = 0.25 each sample becomes 0.75 × dry + 0.25 × wet; at m = 1 the dry part is
        // cleared outright.
        applyGain (buffer, c, n, 1.0f - m);
        if (m != 0.0f) // adds nothing, as the engine does
            buffer.addFrom (c, 0, wetBuffer, c, 0, n, m);
    }
}

void ReferenceEngine::processLine (int lineNumber, const DelayEngine::LineSettings& p, double bpm, int n, int outs)
{
    auto& L = delayLines[(size_t) lineNumber];

    const int note = p.note;
    // Off: the line adds nothing, and its buffers keep their contents until a note is chosen
    // again.
    if (note == 0)
        return;

    if (! p.enabled)
        return; // switched off: silenced and frozen just like "off"

    L.mode = static_cast<int> (p.mode);
    L.lineIndex = lineNumber;
    // Capping at 0.95 keeps the loop gain through fb below one, so repeats decay.
    L.feedback = juce::jlimit (0.0f, 0.95f, p.feedback);
    const float tone = juce::jlimit (0.0f, 1.0f, p.tone);
    const float volume = p.volume;

    // Only the gains are set here. The shelves are recomputed after the delay loop, and only when
    // tone has moved more than 0.001.
    L.tone.setGainsFromTone (tone);

    L.delaySamples = delaySamplesFor (note, bpm, sampleRate);

    // Each line starts from the same dry copy, because lineBuffer holds the previous line's
    // result.
    if (n >= 1 && outs >= 1)
        for (int c = 0; c < outs; ++c)
            lineBuffer.copyFrom (c, 0, dryBuffer, c, 0, n);

    // With no delay, the line skips delay and tone, and the dry copy goes to the wet sum at the
    // line's volume.
    if (L.delaySamples != 0 && lineBuffer.getNumChannels() >= 2)
    {
        const float D = static_cast<float> (L.delaySamples);
        // The seeded offset makes the delay fractional, read with linear interpolation: 24000
        // samples with an offset of 0.5 reads 24000.5 samples back.
        L.leftDelay.setDelay (D + L.randomOffset);
        L.rightDelay.setDelay (D + L.randomOffset);
        // Mode 2's third buffer delays by a third of the line: 24000 samples gives 8000.
        if (L.mode == 2)
            L.offsetDelay.setDelay (D / 3.0f);

        float* left = lineBuffer.getWritePointer (0);
        float* right = lineBuffer.getWritePointer (1);
        const float fb = L.feedback;
        // Even and odd lines feed the loop from opposite sides, so neighbouring lines mirror each
        // other.
        const bool even = (L.lineIndex % 2) == 0;

        if (L.mode == 2)
        {
            // Both buffers are read before either is written. The fed-back sum enters one side
            // directly and the other through offsetDelay, so that side lags by an extra third of
            // the delay.
            for (int s = 0; s < n; ++s)
            {
                const float in = (left[s] + right[s]) * 0.5f;
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);
                const float x = in + ((a + b) * 0.5f) * fb;

                if (even)
                {
                    L.leftDelay.pushSample (0, x);
                    L.offsetDelay.pushSample (0, x);
                    const float c = L.offsetDelay.popSample (0);
                    L.rightDelay.pushSample (0, c);
                }
                else
                {
                    L.rightDelay.pushSample (0, x);
                    L.offsetDelay.pushSample (0, x);
                    const float c = L.offsetDelay.popSample (0);
                    L.leftDelay.pushSample (0, c);
                }

                left[s] = a;
                right[s] = b;
            }
        }
        else if (L.mode == 1)
        {
            // Ping-pong: input and feedback enter one side, and the other side takes what the
            // first just output at 0.98, so repeats alternate between channels.
            for (int s = 0; s < n; ++s)
            {
                const float in = (left[s] + right[s]) * 0.5f;
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);

                if (even)
                {
                    L.leftDelay.pushSample (0, in + b * fb);
                    L.rightDelay.pushSample (0, a * 0.98f);
                }
                else
                {
                    L.rightDelay.pushSample (0, in + a * fb);
                    L.leftDelay.pushSample (0, b * 0.98f);
                }

                left[s] = a;
                right[s] = b;
            }
        }
        else
        {
            const float level = (1.0f + static_cast<float> (L.lineIndex) * -0.05f) * 0.7f;

            for (int s = 0; s < n; ++s)
            {
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);

                L.leftDelay.pushSample (0, left[s] + a * fb);
                L.rightDelay.pushSample (0, right[s] + b * fb);

                const float mid = (a + b) * 0.5f;
                const float side = (a - b) * 0.5f;
                const auto [wideLeft, wideRight] = L.decorrelator.process (mid);

                // mid + side gives back a, and mid − side gives back b, so the delayed signal
                // passes unchanged and the decorrelated part is added at 1.25 × level.
                left[s] = (wideLeft * 0.5f * 0.5f + wideLeft) * level + (mid + side);
                right[s] = (wideRight * 0.5f * 0.5f + wideRight) * level + (mid - side);
            }
        }

        // Checked after the delay loop but before the shelves run, so a new tone already shapes
        // this block.
        if (std::abs (tone - L.tone.lastTone) > 0.001f)
        {
            L.tone.updateFilters();
            L.tone.lastTone = tone;
        }

        // Low shelf then high shelf per channel, outside the feedback loop, so tone shapes only
        // what leaves the line.
        for (int s = 0; s < n; ++s)
        {
            left[s] = L.tone.highShelfLeft.processSample (L.tone.lowShelfLeft.processSample (left[s]));
            right[s] = L.tone.highShelfRight.processSample (L.tone.lowShelfRight.processSample (right[s]));
        }

        // A NaN or infinity from upstream would otherwise circulate in the feedback loop
        // for ever: once it reaches the line's output, start the line afresh.
        if (! isFinite (lineBuffer, 2, n))
            L.clearMemory();
    }

    for (int c = 0; c < lineBuffer.getNumChannels(); ++c)
        applyGain (lineBuffer, c, n, volume);

    // Every channel of lineBuffer has had the volume applied; here it is summed into the wet
    // signal without further gain.
    if (outs >= 1 && n >= 1)
        for (int c = 0; c < outs; ++c)
            wetBuffer.addFrom (c, 0, lineBuffer, c, 0, n, 1.0f);
}
