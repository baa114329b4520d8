#pragma once

#include "DelayEngine.h"

// How long the echoes last: the tail a host is told about, worked out from the settings.
//
// Every function here is pure, allocation-free and lock-free: it reads only its arguments,
// so it may run on any thread at any time.
namespace TailLength
{
// Hosts were always told six seconds; no setting reports less.
constexpr double minimumSeconds = 6.0;

// The longest tail ever reported: an hour, which is 1.38e9 samples even at 384 kHz, well
// inside a host's signed 32-bit sample count.
constexpr double maximumSeconds = 3600.0;

// Echoes come up to two samples later than their note through the interpolated reads, and the
// decorrelator (at most 25 ms) and the tone shelves ring on a little after each one: time that
// every tail allows for.
constexpr double ringSeconds = 0.05;

// Seconds until the echoes of every line that is on have decayed by at least 60 dB below
// their first repeat, for the notes, modes, feedbacks, switches and tempo in `settings` at
// `sampleRate` (anything not above zero counts as 48 kHz). Between minimumSeconds and
// maximumSeconds, whatever the values.
double seconds (const DelayEngine::BlockSettings& settings, double sampleRate) noexcept;

// The longest delay, in samples, of the lines that are on and have a note; 0 when none has.
int longestDelaySamples (const DelayEngine::BlockSettings& settings, double sampleRate) noexcept;

// The number of repeats of a line that stay above -60 dB: its first echo and every later one
// louder than a thousandth of it. Standard and Offset lose the feedback on each pass;
// Ping-Pong loses 0.98 on each crossing to the second side and the feedback on the way back.
int audibleRepeats (StereoMode mode, float feedback) noexcept;
} // namespace TailLength
