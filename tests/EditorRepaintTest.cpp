// What the window asks the host to repaint from tick to tick: nothing once it has settled,
// and always enough that a host repainting only those areas shows what a whole repaint
// would.
#include "ControlsTestSupport.h"
#include "EditorTestSupport.h"
#include "HostRepaints.h"

using namespace editor_testing;

namespace
{
// The window with its timers stopped, so only the test ticks it, watched by a host.
struct WatchedWindow
{
    WatchedWindow()
    {
        editor.stopTimer();
        editor.glowOverlay->stopTimer();
    }

    // One tick of both timers, then the host's frame; returns the area it repainted.
    juce::RectangleList<int> frame()
    {
        editor.timerCallback();
        editor.glowOverlay->timerCallback();
        return host.paintFrame();
    }

    // Places the window so that the real pointer lies at a point of the window. The tests
    // never move the pointer (they run on a virtual display of their own, xvfb-run).
    void putPointerAt (juce::Point<int> inWindow)
    {
        editor.setTopLeftPosition (juce::Desktop::getMousePosition() - inWindow);
        host.pending.clear(); // a host's window never moves the plug-in window inside it
    }

    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor { processor };
    HostRepaints host { editor };
};

int areaOf (const juce::RectangleList<int>& list)
{
    int pixels = 0;
    for (const auto& r : list)
        pixels += r.getWidth() * r.getHeight();
    return pixels;
}

// Past the opening sweep, the glow's opening pulse and the pointer glow's fade-in.
constexpr int settlingTicks = 150;
} // namespace

TEST (EditorRepaints, SettledWindowAsksForNoRepaint)
{
    struct Case
    {
        const char* name;
        bool tooltip;
    };

    for (const auto& c : { Case { "idle", false }, Case { "tooltip shown over a still knob", true } })
    {
        SCOPED_TRACE (c.name);
        WatchedWindow window;
        window.putPointerAt ({ 400, 10 }); // in the margin, away from every control

        if (c.tooltip)
        {
            window.editor.hoveredComponent = window.editor.feedbackSliders[0];
            window.editor.updateTooltipForComponent (window.editor.hoveredComponent);
        }

        int repaintedTicks = 0;
        for (int tick = 0; tick < settlingTicks; ++tick)
            repaintedTicks += window.frame().isEmpty() ? 0 : 1;
        EXPECT_GT (repaintedTicks, 30); // the opening animations were seen

        for (int tick = 0; tick < 90; ++tick) // three seconds at rest
        {
            const auto area = window.frame();
            ASSERT_TRUE (area.isEmpty()) << "tick " << tick << ": " << area.getBounds().toString();
        }

        EXPECT_EQ (window.editor.tooltipVisible, c.tooltip);
        EXPECT_TRUE (samePixels (window.host.picture, window.host.paintWhole()));
    }
}

// Two hosts watch the window. One paints the areas asked for, as hosts do; the other copies
// them from a whole repaint, which shows whether the areas hold every change. The glow's own
// areas must also paint exactly what a whole repaint does. A knob's own repaint need not:
// the framework resamples its rotated images along spans that start where the clip starts,
// which may move a channel by one step at the edge of a repainted area.
TEST (EditorRepaints, RepaintedAreasShowWhatAWholeRepaintShows)
{
    WatchedWindow window;
    auto& editor = window.editor;
    window.putPointerAt ({ 400, 10 });

    struct Step
    {
        const char* name;
        std::function<void()> change;
        int ticks;
        int largestArea; // the most a single tick may repaint
        bool paintedExactly;
    };

    const int wholeWindow = editor.getWidth() * editor.getHeight();
    const int pointerSquares = 2 * 224 * 224;

    const Step steps[] = {
        { "opening", [] {}, settlingTicks, wholeWindow, true },
        { "pointer into the left margin",
          [&] {
              window.putPointerAt ({ 12, 220 });
          },
          10,
          pointerSquares,
          true },
        { "pointer across the panel",
          [&] {
              window.putPointerAt ({ 210, 160 });
          },
          10,
          pointerSquares,
          true },
        { "audio: the glow breathes",
          [&] { window.processor.audioActive = true; },
          60,
          wholeWindow / 2, // the margin around the panel
          true },
        { "silence: the glow fades",
          [&] { window.processor.audioActive = false; },
          30,
          wholeWindow / 2, // the margin around the panel
          true },
        { "pointer out of the window",
          [&] {
              window.putPointerAt ({ -300, 600 });
          },
          10,
          pointerSquares,
          true },
        { "tooltip over a knob the host automates",
          [&]
          {
              editor.hoveredComponent = editor.feedbackSliders[1];
              editor.updateTooltipForComponent (editor.hoveredComponent);
              setPlain (window.processor, ParamIDs::forLine (1, LineField::feedback), 0.7f);
          },
          5,
          wholeWindow / 4,
          false },
        { "tooltip gone, mix moved by the host",
          [&]
          {
              hideAndForget (editor);
              setPlain (window.processor, ParamIDs::MIX, 0.2f);
          },
          5,
          wholeWindow / 4,
          false },
    };

    auto painted = window.host.paintWhole();
    auto copied = painted.createCopy();

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();

        for (int tick = 0; tick < step.ticks; ++tick)
        {
            editor.timerCallback();
            editor.glowOverlay->timerCallback();
            const auto area = window.host.takePending();
            EXPECT_LE (areaOf (area), step.largestArea) << "tick " << tick;

            const auto whole = window.host.paintWhole();
            copyArea (whole, copied, area);
            ASSERT_TRUE (samePixels (copied, whole)) << "tick " << tick << ": a change outside the repainted area, in "
                                                     << differingArea (copied, whole).toString();

            window.host.paintArea (painted, area);
            if (step.paintedExactly)
            {
                ASSERT_TRUE (samePixels (painted, whole))
                    << "tick " << tick << ": differs in " << differingArea (painted, whole).toString();
            }
        }

        if (! step.paintedExactly)
            painted = copied.createCopy();
    }

    // At rest again: nothing more to repaint.
    for (int tick = 0; tick < 30; ++tick)
        ASSERT_TRUE (window.frame().isEmpty()) << "tick " << tick;
}

// Where only the window's background lies under the glow, the glow paints the background
// itself with the glow already over it, and the window leaves that area alone. Against a
// window that paints plainly (the background, the controls, then the glow over them), every
// frame must come out the same, byte for byte, at every window size, at a screen scale of
// 1.1, and at one too fine for the glow's pixel grid (where it leaves the background to the
// window).
TEST (EditorRepaints, TheGlowPaintingTheBackgroundChangesNoPixelAtAnySize)
{
    struct Size
    {
        int percent;
        float screenScale;
        bool glowTakesBackground;
    };

    // A window in a host's frame at its size, watched by the host.
    struct Window
    {
        Window (const Size& size, bool plain)
        {
            editor.stopTimer();
            editor.glowOverlay->stopTimer();
            if (plain)
                editor.glowOverlay->backdrop = nullptr;

            editor.setZoomPercent (size.percent);
            editor.setScaleFactor (size.screenScale);
            frame.addAndMakeVisible (editor);
            frame.setSize (editor.getBoundsInParent().getWidth(), editor.getBoundsInParent().getHeight());
            host = std::make_unique<HostRepaints> (frame);
        }

        void frameTick()
        {
            editor.timerCallback();
            editor.glowOverlay->timerCallback();
            host->paintFrame();
        }

        // The real pointer at a point of the window's design.
        void putPointerAt (juce::Point<int> inWindow)
        {
            const auto scaled = (inWindow.toFloat() * editor.getTransform().mat00).roundToInt();
            frame.setTopLeftPosition (juce::Desktop::getMousePosition() - scaled);
            host->pending.clear();
        }

        OfflineProcessor processor;
        TAVLOAudioProcessorEditor editor { processor };
        juce::Component frame;
        std::unique_ptr<HostRepaints> host;
    };

    const Size sizes[] = {
        { 100, 1.0f, true }, { 125, 1.0f, true }, { 150, 1.0f, true },     { 175, 1.0f, true },
        { 200, 1.0f, true }, { 100, 1.1f, true }, { 100, 1.0005f, false },
    };

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.percent) + " % at a screen scale of " + juce::String (size.screenScale));
        Window glowPaints (size, false), plain (size, true);
        const auto physicalScale = glowPaints.editor.getTransform().mat00;

        struct Step
        {
            const char* name;
            std::function<void (Window&)> change;
            int ticks;
        };

        const Step steps[] = {
            { "opening, audio passing", [] (Window& w) { w.processor.audioActive = true; }, 150 },
            { "pointer in the left margin",
              [] (Window& w) {
                  w.putPointerAt ({ 12, 220 });
              },
              12 },
            { "tooltip over a knob the host moves",
              [] (Window& w)
              {
                  w.editor.hoveredComponent = w.editor.feedbackSliders[1];
                  w.editor.updateTooltipForComponent (w.editor.hoveredComponent);
                  setPlain (w.processor, ParamIDs::forLine (1, LineField::feedback), 0.7f);
              },
              5 },
            { "the host sweeps every knob and the mix to both ends",
              [] (Window& w)
              {
                  hideAndForget (w.editor);
                  for (int line = 0; line < 4; ++line)
                      for (const auto field : { LineField::feedback, LineField::tone, LineField::volume })
                          setPlain (w.processor, ParamIDs::forLine (line, field), line % 2 == 0 ? 0.0f : 0.95f);
                  setPlain (w.processor, ParamIDs::MIX, 1.0f);
              },
              5 },
            { "a banner shown, under the glow once the window lays itself out",
              [] (Window& w)
              {
                  auto banner = std::make_unique<AnnouncementBanner>();
                  banner->announcement = controls_testing::sampleAnnouncement();
                  banner->setVisible (true);
                  w.editor.showBanner (std::move (banner));
              },
              10 },
            { "silence: the glow fades",
              [] (Window& w)
              {
                  hideAndForget (w.editor);
                  w.processor.audioActive = false;
              },
              40 },
        };

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.name);
            step.change (glowPaints);
            step.change (plain);

            for (int tick = 0; tick < step.ticks; ++tick)
            {
                glowPaints.frameTick();
                plain.frameTick();
                ASSERT_TRUE (samePixels (glowPaints.host->picture, plain.host->picture))
                    << "tick " << tick << ": differs in "
                    << differingArea (glowPaints.host->picture, plain.host->picture).toString();
            }

            EXPECT_EQ (! glowPaints.editor.glowOverlay->backdropAreaAt (physicalScale).isEmpty(),
                       size.glowTakesBackground);
            EXPECT_TRUE (plain.editor.glowOverlay->backdropAreaAt (physicalScale).isEmpty());
        }

        EXPECT_TRUE (samePixels (glowPaints.host->paintWhole(), plain.host->paintWhole()));
    }
}
