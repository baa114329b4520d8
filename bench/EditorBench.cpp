// What the open window costs while it sits on screen: every 33 ms the editor's timer and
// the glow's timer tick, and the host repaints what the window asked to have repainted
// (HostRepaints), painting the window and its children into an image within that area.
// The reference row repaints the whole window at every tick, whatever was asked for.
//
// Besides the time per frame, "core_percent" is the share of one core the window takes at
// 30 frames per second. Run with --benchmark_repetitions=N to get medians.
//
// Each case runs at 100 % and at 200 %, the argument. At 200 % the window sits in a frame
// twice its size under a scale transform of 2, so that it paints the same picture twice as
// large onto the frame's pixels, as it does when zoomed; the host watches the frame.
#include "../tests/HostRepaints.h"
#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
constexpr double framesPerSecond = 30.0;

struct OpenWindow
{
    explicit OpenWindow (const benchmark::State& state)
    {
        processor.feed.reset(); // no announcement banner, no web service
        editor = std::make_unique<TAVLOAudioProcessorEditor> (processor);
        editor->stopTimer();
        editor->glowOverlay->stopTimer();

        juce::Component* watched = editor.get();
        if (const auto zoom = (float) state.range (0) / 100.0f; zoom != 1.0f)
        {
            frameOfWindow.setSize (juce::roundToInt ((float) editor->getWidth() * zoom),
                                   juce::roundToInt ((float) editor->getHeight() * zoom));
            frameOfWindow.addAndMakeVisible (*editor);
            editor->setTransform (juce::AffineTransform::scale (zoom));
            watched = &frameOfWindow;
        }

        host = std::make_unique<HostRepaints> (*watched);

        // Past the opening sweep, the glow's opening pulse and the pointer glow's fade-in
        // (about 100 ticks): the window at rest.
        for (int i = 0; i < 150; ++i)
            frame();
    }

    void tick()
    {
        editor->timerCallback();
        editor->glowOverlay->timerCallback();
    }

    void frame()
    {
        tick();
        host->paintFrame();
    }

    void repaintArea() { host->paintArea (host->picture, area); }

    void wholeFrame()
    {
        tick();
        host->pending.clear();

        juce::Graphics g (host->picture);
        host->window.paintEntireComponent (g, true);
    }

    TAVLOAudioProcessor processor;
    juce::Component frameOfWindow;
    std::unique_ptr<TAVLOAudioProcessorEditor> editor;
    std::unique_ptr<HostRepaints> host;
    juce::RectangleList<int> area; // for repaintArea
};

// The calling thread's processor time, in seconds.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

// The share of one core the benchmark's frames take at 30 frames per second, from the
// processor time per frame since start.
void reportCoreShare (benchmark::State& state, double start)
{
    const auto perFrame =
        (threadCpuSeconds() - start) / (double) juce::jmax<benchmark::IterationCount> (1, state.iterations());
    state.counters["core_percent"] = perFrame * framesPerSecond * 100.0;
}

// Runs frames for the benchmark and reports the share of one core they take at 30 frames
// per second, from the processor time per frame.
void runFrames (benchmark::State& state, OpenWindow& window, void (OpenWindow::*frame)() = &OpenWindow::frame)
{
    const auto start = threadCpuSeconds();

    for (auto _ : state)
        (window.*frame)();

    reportCoreShare (state, start);
}

// No audio, the pointer away from every control: what an idle window costs.
void windowIdle (benchmark::State& state)
{
    OpenWindow window (state);

    runFrames (state, window);
}
BENCHMARK (windowIdle)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// Reference: the same idle window with the whole of it repainted at every tick.
void windowIdleRepaintedWhole (benchmark::State& state)
{
    OpenWindow window (state);

    runFrames (state, window, &OpenWindow::wholeFrame);
}
BENCHMARK (windowIdleRepaintedWhole)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// A control hovered with its tooltip shown: the editor rewrites the text at every tick.
void windowWithTooltip (benchmark::State& state)
{
    OpenWindow window (state);
    auto& editor = *window.editor;
    editor.hoveredComponent = editor.feedbackSliders[0];
    editor.updateTooltipForComponent (editor.hoveredComponent);

    runFrames (state, window);

    if (! editor.tooltipVisible)
        state.SkipWithError ("the tooltip did not stay up");
}
BENCHMARK (windowWithTooltip)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// With audio passing: the glow breathes around the panel.
void windowBreathing (benchmark::State& state)
{
    OpenWindow window (state);
    window.processor.audioActive = true;

    runFrames (state, window);
}
BENCHMARK (windowBreathing)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// The host's part of a breathing frame: the area a breathing tick asks for, painted again
// while the glow's picture stays the same, so that the glow is not rendered. The window
// cannot cost less than this while the glow breathes, however cheaply the glow renders.
void windowBreathingAreaOnly (benchmark::State& state)
{
    OpenWindow window (state);
    window.processor.audioActive = true;
    window.tick();
    window.area = window.host->takePending();

    runFrames (state, window, &OpenWindow::repaintArea);

    int pixels = 0;
    for (const auto& r : window.area)
        pixels += r.getWidth() * r.getHeight();
    state.counters["area_pixels"] = pixels;
    int taken = 0;
    const auto& backdropArea = window.editor->glowOverlay->backdropAreaAt ((float) state.range (0) / 100.0f);
    for (const auto& r : backdropArea)
        taken += r.getWidth() * r.getHeight();
    state.counters["glow_paints_background"] = taken; // of the area, in the window's units
    state.counters["background_rectangles"] = backdropArea.getNumRectangles(); // each drawn on its own
}
BENCHMARK (windowBreathingAreaOnly)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);

// The least any window can cost while the glow breathes: the host clearing the area a
// breathing tick asks for and copying a finished opaque picture into it, with no component
// painting at all.
void hostCopyOfTheAreaOnly (benchmark::State& state)
{
    OpenWindow window (state);
    window.processor.audioActive = true;
    window.tick();
    const auto area = window.host->takePending();

    auto& picture = window.host->picture;
    const juce::Image finished (juce::Image::RGB, picture.getWidth(), picture.getHeight(), true);

    const auto start = threadCpuSeconds();

    for (auto _ : state)
    {
        for (const auto& r : area)
            picture.clear (r);

        juce::Graphics g (picture);
        for (const auto& r : area)
            g.drawImageAt (finished.getClippedImage (r), r.getX(), r.getY());
        benchmark::ClobberMemory();
    }

    reportCoreShare (state, start);
}
BENCHMARK (hostCopyOfTheAreaOnly)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
} // namespace
