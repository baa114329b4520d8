// Cost of one frame of the window's glow at the window's size, with the panel mask, at
// the highest levels the animation reaches. The glow repaints 30 times a second. The
// argument is the pixel scale in percent: at 200 the glow is painted through a scale
// transform of 2, as in a window zoomed to 200 % or on a 2x screen, onto twice the pixels.
#include "GlowOverlay.h"

#if TAVLO_HAS_BINARY_DATA && __has_include("BinaryData.h")
    #include "BinaryData.h"
    #define TAVLO_BENCH_HAS_IMAGES 1
#else
    #define TAVLO_BENCH_HAS_IMAGES 0
#endif

#include <benchmark/benchmark.h>

namespace
{
constexpr int windowWidth = 413;
constexpr int windowHeight = 442;

// A stand-in for the panel mask: a 350 x 386 rounded rectangle with 100-pixel corners.
juce::Image syntheticMask()
{
    juce::Image mask (juce::Image::ARGB, 350, 386, true);
    juce::Graphics g (mask);
    g.setColour (juce::Colours::white);
    g.fillRoundedRectangle (0.0f, 0.0f, 350.0f, 386.0f, 100.0f);
    return mask;
}

// The embedded panel mask when the build has the artwork, else the stand-in.
juce::Image panelMask (bool& isReal)
{
    isReal = false;
#if TAVLO_BENCH_HAS_IMAGES
    int size = 0;
    if (const auto* data = BinaryData::getNamedResource ("TAVLO_Main_pill_mask_png", size); data != nullptr && size > 0)
    {
        if (auto image = juce::ImageCache::getFromMemory (data, size); image.isValid())
        {
            isReal = true;
            return image;
        }
    }
#endif
    return syntheticMask();
}

// A window's picture at the benchmark's pixel scale, and graphics that paint into it in
// the window's own coordinates.
struct ScaledWindow
{
    explicit ScaledWindow (const benchmark::State& state)
        : scale ((float) state.range (0) / 100.0f)
        , picture (juce::Image::ARGB,
                   juce::roundToInt ((float) windowWidth * scale),
                   juce::roundToInt ((float) windowHeight * scale),
                   true)
        , g (picture)
    {
        g.addTransform (juce::AffineTransform::scale (scale));
    }

    float scale;
    juce::Image picture;
    juce::Graphics g;
};

void prepareFullGlow (GlowOverlay& glow, const juce::Image& mask)
{
    glow.stopTimer();
    glow.maskImage = mask;
    glow.setSize (windowWidth, windowHeight);
    glow.activityLevel = glow.activityMaximum;
    glow.pointerLevel = glow.pointerLevelTarget;
    glow.pointerX = 0.1f; // in the margin left of the panel, where the pointer glow shows
    glow.pointerY = 0.5f;
}

// Paints the glow once, then a frame per iteration at a level that changes from frame to
// frame, as while the glow breathes.
void paintFrames (benchmark::State& state, GlowOverlay& glow, juce::Graphics& g)
{
    glow.paint (g);

    const float levels[] = { glow.activityMaximum * 0.95f, glow.activityMaximum };
    size_t frame = 0;

    for (auto _ : state)
    {
        glow.activityLevel = levels[++frame % 2];
        glow.paint (g);
        benchmark::ClobberMemory();
    }
}

// Every frame after the first: the mask's cut and fade are already worked out. The level
// changes from frame to frame, as while the glow breathes, so each frame is drawn afresh
// (an unchanged glow reuses its last frame).
void glowFrame (benchmark::State& state)
{
    bool realMask = false;
    const auto mask = panelMask (realMask);

    GlowOverlay glow;
    prepareFullGlow (glow, mask);

    ScaledWindow window (state);
    paintFrames (state, glow, window.g);

    state.counters["cached_bytes"] = (double) glow.cachedBytes();

    state.SetLabel (realMask ? "embedded mask" : "stand-in mask");
}

// The same frames where the glow is laid over the window's background and painted with it,
// as in the window, where it covers the background around the panel.
void glowFrameOverBackground (benchmark::State& state)
{
    bool realMask = false;
    const auto mask = panelMask (realMask);

    juce::Component window;
    window.setSize (windowWidth, windowHeight);
    GlowOverlay glow;
    window.addAndMakeVisible (glow);
    prepareFullGlow (glow, mask);

    ScaledWindow scaled (state);
    juce::Image background (juce::Image::ARGB, scaled.picture.getWidth(), scaled.picture.getHeight(), false);
    background.clear (background.getBounds(), juce::Colour (0xff645240));
    glow.backdrop = [&] (float) { return background; };
    glow.backdropReach = glow.getLocalBounds();

    paintFrames (state, glow, scaled.g);

    int pixels = 0;
    for (const auto& r : glow.backdropAreaAt (scaled.scale))
        pixels += r.getWidth() * r.getHeight();
    state.counters["backdrop_area"] = pixels;
    state.SetLabel (realMask ? "embedded mask" : "stand-in mask");
}

// The first frame of a new window, which also works out the cut and fade.
void glowFirstFrame (benchmark::State& state)
{
    bool realMask = false;
    const auto mask = panelMask (realMask);
    ScaledWindow window (state);

    for (auto _ : state)
    {
        GlowOverlay glow;
        prepareFullGlow (glow, mask);
        glow.paint (window.g);
        benchmark::ClobberMemory();
    }

    state.SetLabel (realMask ? "embedded mask" : "stand-in mask");
}
} // namespace

BENCHMARK (glowFrame)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (glowFrameOverBackground)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
BENCHMARK (glowFirstFrame)->Arg (100)->Arg (200)->Unit (benchmark::kMillisecond);
