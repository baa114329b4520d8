#include "TailLength.h"
#include "TestHelpers.h"

#include <climits>
#include <cmath>
#include <limits>

using namespace testing_support;

namespace
{
constexpr auto standard = StereoMode::standard, pingPong = StereoMode::pingPong, offset = StereoMode::offset;
constexpr int bar = 1, dottedBar = 3, quarter = 7; // note choices

DelayEngine::BlockSettings noLines (double bpm = 120.0)
{
    DelayEngine::BlockSettings settings;
    settings.bpm = bpm;
    for (auto& line : settings.lines)
        line.note = 0;
    return settings;
}

DelayEngine::BlockSettings oneLine (int note, StereoMode mode, float feedback, double bpm, bool enabled = true)
{
    auto settings = noLines (bpm);
    settings.lines[2] = { note, mode, feedback, 0.5f, 1.0f, enabled };
    return settings;
}
} // namespace

// Expected tails worked out by hand: the number of repeats above -60 dB times the delay (four
// thirds of it in Offset), a few milliseconds of ringing on top, and never below six seconds.
TEST (TailLength, FollowsTheSettings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    auto fourLines = noLines (60.0);
    fourLines.lines[0] = { quarter, standard, 0.5f, 0.5f, 1.0f, true }; // 10 repeats of 1 s
    fourLines.lines[1] = { bar, pingPong, 0.6f, 0.5f, 1.0f, true }; // 0.98 * 0.6 per round trip: 27 of 4 s
    fourLines.lines[2] = { bar, standard, 0.95f, 0.5f, 1.0f, false }; // switched off
    fourLines.lines[3] = { 0, standard, 0.95f, 0.5f, 1.0f, true }; // no note

    const struct
    {
        const char* what;
        DelayEngine::BlockSettings settings;
        double rate;
        double low, high;
    } cases[] = {
        { "all lines off", noLines(), 48000.0, 6.0, 6.0 },
        { "a line with no feedback, shorter than the floor",
          oneLine (quarter, standard, 0.0f, 120.0),
          48000.0,
          6.0,
          6.0 },
        { "95 % at one bar and 60 BPM: 0.95^135 < 0.001 < 0.95^134",
          oneLine (bar, standard, 0.95f, 60.0),
          48000.0,
          540.0,
          540.1 },
        { "the same in Ping-Pong: 0.98 lost on every other repeat, 194 repeats",
          oneLine (bar, pingPong, 0.95f, 60.0),
          48000.0,
          776.0,
          776.1 },
        { "the same in Offset: passes of four thirds of the delay",
          oneLine (bar, offset, 0.95f, 60.0),
          48000.0,
          720.0,
          720.1 },
        { "Ping-Pong without feedback still crosses once: two repeats of 6 s",
          oneLine (dottedBar, pingPong, 0.0f, 40.0),
          48000.0,
          12.0,
          12.1 },
        { "Standard without feedback at the same note: one repeat",
          oneLine (dottedBar, standard, 0.0f, 40.0),
          48000.0,
          6.0,
          6.1 },
        { "the switched-off line and the line with no note count for nothing", fourLines, 48000.0, 108.0, 108.1 },
        { "95 % switched off", oneLine (bar, standard, 0.95f, 60.0, false), 48000.0, 6.0, 6.0 },
        { "feedback above the range counts as 95 %", oneLine (bar, standard, 7.0f, 60.0), 48000.0, 540.0, 540.1 },
        { "feedback that is not a number counts as 95 %",
          oneLine (bar, standard, std::numeric_limits<float>::quiet_NaN(), 60.0),
          48000.0,
          540.0,
          540.1 },
        { "a tempo near zero: the delay stops at 6 s", oneLine (bar, standard, 0.95f, 1.0e-9), 48000.0, 810.0, 810.1 },
        { "tempo zero", oneLine (bar, standard, 0.95f, 0.0), 48000.0, 810.0, 810.1 },
        { "a tempo of a billion: no delay", oneLine (bar, standard, 0.95f, 1.0e9), 48000.0, 6.0, 6.0 },
        { "a negative tempo", oneLine (bar, standard, 0.95f, -120.0), 48000.0, 6.0, 6.0 },
        { "an infinite tempo", oneLine (bar, standard, 0.95f, inf), 48000.0, 6.0, 6.0 },
        { "a tempo that is not a number", oneLine (bar, standard, 0.95f, nan), 48000.0, 6.0, 6.0 },
        { "no sample rate yet: as at 48 kHz", oneLine (bar, standard, 0.95f, 60.0), 0.0, 540.0, 540.1 },
        { "22.05 kHz holds 13 s: a dotted bar at 40 BPM is 9 s, in Offset 12 s a pass",
          oneLine (dottedBar, offset, 0.95f, 40.0),
          22050.0,
          1620.0,
          1620.1 },
        { "at 8 kHz the delay holds 36 s: an hour at most",
          oneLine (bar, offset, 0.95f, 1.0e-9),
          8000.0,
          3600.0,
          3600.0 },
        { "192 kHz", oneLine (bar, pingPong, 0.95f, 1.0e-9), 192000.0, 1164.0, 1164.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const double tail = TailLength::seconds (c.settings, c.rate);
        EXPECT_GE (tail, c.low);
        EXPECT_LE (tail, c.high);
        EXPECT_LT (tail * 384000.0, static_cast<double> (INT_MAX)); // a host's 32-bit sample count, even at 384 kHz
    }
}

// The tail against the echoes the processor really puts out: a short burst through one line, and
// the last moment the output is still within 60 dB of the loudest echo must fall inside the tail,
// and not long before its end.
TEST (TailLength, CoversTheEchoesTheProcessorPutsOut)
{
    // Offset's passes take a third of the delay longer on one side only, so its echoes fade
    // faster than the tail, which counts every pass at four thirds of the delay, assumes.
    const struct
    {
        const char* mode;
        float feedback;
        float tone;
        double heard; // at least this share of the tail is still heard
    } cases[] = {
        { "Standard", 0.9f, 0.5f, 0.9 },
        { "Ping-Pong", 0.9f, 0.9f, 0.9 },
        { "Offset", 0.9f, 0.1f, 0.7 },
        { "Ping-Pong", 0.7f, 0.5f, 0.9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " at " + juce::String (c.feedback));
        Rig rig (48000.0, 512);
        rig.set ("tempo_override_bpm", 240.0f);
        rig.set ("delay1_note", 7.0f); // a quarter note: 0.25 s at 240 BPM
        rig.set ("delay1_mode", (float) stereoModeChoices().indexOf (c.mode));
        rig.set ("delay1_feedback", c.feedback);
        rig.set ("delay1_tone", c.tone);
        rig.set ("delay1_volume", 1.0f);
        rig.set ("mix", 1.0f);

        // A smooth 10 ms burst: a single-sample click would be worn down by the interpolated
        // reads on every pass and fade sooner than the echoes of real material do.
        const double tail = rig.processor->getTailLengthSeconds();
        auto input = silence (static_cast<int> ((tail + 2.0) * 48000.0));
        for (int s = 0; s < 480; ++s)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (
                    ch, s, 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) s / 480.0f));
        const auto out = rig.render (input);

        float loudest = 0.0f;
        int last = 0;
        for (int ch = 0; ch < 2; ++ch)
            loudest = juce::jmax (loudest, out.getMagnitude (ch, 0, out.getNumSamples()));
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < out.getNumSamples(); ++s)
                if (std::abs (out.getSample (ch, s)) > loudest * 1.0e-3f)
                    last = juce::jmax (last, s);

        const double lastSeconds = last / 48000.0;
        EXPECT_GT (tail, 6.0);
        EXPECT_LE (lastSeconds, tail);
        EXPECT_GE (lastSeconds, c.heard * tail); // and the tail is not far longer
    }
}

TEST (TailLength, LongestDelayOfTheLinesThatAreOn)
{
    auto settings = noLines (60.0);
    EXPECT_EQ (TailLength::longestDelaySamples (settings, 48000.0), 0);
    settings.lines[0] = { quarter, standard, 0.3f, 0.5f, 1.0f, true };
    settings.lines[1] = { bar, standard, 0.3f, 0.5f, 1.0f, false };
    EXPECT_EQ (TailLength::longestDelaySamples (settings, 48000.0), 48000);
    settings.lines[1].enabled = true;
    EXPECT_EQ (TailLength::longestDelaySamples (settings, 48000.0), 192000);
}

// The host asks on its own thread, whenever it likes: the answer follows the parameters and the
// tempo in use, before and after the first block.
TEST (TailLength, TheProcessorReportsTheTailOfItsSettings)
{
    Rig rig (48000.0, 512, false);
    // The default half note at 120 BPM and 30 %: six repeats above -60 dB, the last at 6 s.
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 6.05, 0.001);

    rig.set ("delay4_note", (float) bar);
    rig.set ("delay4_feedback", 0.95f);
    rig.set ("tempo_override_bpm", 60.0f);
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 540.05, 0.01); // asked before any block

    // A host tempo, once seen, is the one that counts.
    TestPlayHead playHead;
    playHead.bpm = 120.0;
    rig.processor->setPlayHead (&playHead);
    rig.render (silence (512));
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 270.05, 0.01);

    // Preparing again forgets it until the host reports one.
    rig.processor->setPlayHead (nullptr);
    rig.prepare (48000.0, 512);
    EXPECT_NEAR (rig.processor->getTailLengthSeconds(), 540.05, 0.01);
}
