#include "TailLength.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double threshold = 1.0e-3; // -60 dB
constexpr double pingPongTransfer = DelayEngine::pingPongTransfer;
constexpr double fallbackRate = 48000.0;
constexpr int lateSamples = 2; // the interpolated read's largest lag behind the note

// How many of the gains start * factor^j (j = 0, 1, ...) stay above the threshold.
double countAbove (double start, double factor) noexcept
{
    if (! (start > threshold))
        return 0.0;
    if (! (factor > 0.0))
        return 1.0;
    return std::floor (std::log (threshold / start) / std::log (factor)) + 1.0;
}

float clampedFeedback (float feedback) noexcept
{
    // As the engine clamps it; a value that is not a number counts as the loudest.
    constexpr float loudest = DelayEngine::maximumFeedback;
    return std::isnan (feedback) ? loudest : std::clamp (feedback, 0.0f, loudest);
}

int lineDelaySamples (const DelayEngine::LineSettings& line, double bpm, double rate) noexcept
{
    return line.enabled ? DelayEngine::delaySamplesFor (line.note, bpm, rate) : 0;
}

double usableRate (double sampleRate) noexcept { return sampleRate > 0.0 ? sampleRate : fallbackRate; }
} // namespace

int TailLength::audibleRepeats (StereoMode mode, float feedback) noexcept
{
    const double fb = static_cast<double> (clampedFeedback (feedback));

    if (mode == StereoMode::pingPong)
    {
        // Echo 2j has the gain (0.98 fb)^j, echo 2j + 1 has 0.98 (0.98 fb)^j.
        const double roundTrip = pingPongTransfer * fb;
        const double even = countAbove (1.0, roundTrip);
        const double odd = countAbove (pingPongTransfer, roundTrip);
        return static_cast<int> (std::max (2.0 * even - 1.0, 2.0 * odd));
    }

    return static_cast<int> (countAbove (1.0, fb));
}

double TailLength::seconds (const DelayEngine::BlockSettings& settings, double sampleRate) noexcept
{
    const double rate = usableRate (sampleRate);
    double longest = 0.0;

    for (const auto& line : settings.lines)
    {
        const int delay = lineDelaySamples (line, settings.bpm, rate);
        if (delay <= 0)
            continue;

        // Offset's second side hears each pass a third of the delay later, so a pass can take
        // four thirds of the delay.
        constexpr double offsetPass = (DelayEngine::offsetDivisor + 1.0) / DelayEngine::offsetDivisor;
        const double pass =
            static_cast<double> (delay + lateSamples) * (line.mode == StereoMode::offset ? offsetPass : 1.0);
        const double lineSeconds = audibleRepeats (line.mode, line.feedback) * pass / rate + TailLength::ringSeconds;
        longest = std::max (longest, lineSeconds);
    }

    return std::clamp (longest, minimumSeconds, maximumSeconds);
}

int TailLength::longestDelaySamples (const DelayEngine::BlockSettings& settings, double sampleRate) noexcept
{
    const double rate = usableRate (sampleRate);
    int longest = 0;
    for (const auto& line : settings.lines)
        longest = std::max (longest, lineDelaySamples (line, settings.bpm, rate));
    return longest;
}
