// The glow overlay: its levels tick by tick, its two gradients, the cut and fade against
// the panel mask, and that it never takes the mouse.
#include "ControlsTestSupport.h"
#include "HostRepaints.h"

#include <cmath>
#include <vector>

using namespace controls_testing;

namespace
{
// The panel silhouette: a 350 x 386 rounded rectangle with 100-pixel corners.
juce::Image roundedMask (int w = 350, int h = 386, float radius = 100.0f)
{
    return makeImage (w,
                      h,
                      [=] (int x, int y)
                      {
                          const auto px = (float) x + 0.5f;
                          const auto py = (float) y + 0.5f;
                          const auto cx = juce::jlimit (radius, (float) w - radius, px);
                          const auto cy = juce::jlimit (radius, (float) h - radius, py);
                          const bool inside = (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
                          return inside ? juce::Colour (0xFFEEDDCC) : juce::Colours::transparentBlack;
                      });
}

// The silhouette with a hole in the middle, stray pixels in its corners and faint edges.
juce::Image raggedMask()
{
    auto mask = roundedMask();
    for (int y = 180; y < 200; ++y)
        for (int x = 160; x < 185; ++x)
            mask.setPixelAt (x, y, juce::Colours::transparentBlack);
    mask.setPixelAt (3, 4, juce::Colours::black);
    mask.setPixelAt (20, 12, juce::Colour (0x01000000));
    mask.setPixelAt (340, 380, juce::Colour (0x01FFFFFF));
    for (int x = 120; x < 230; ++x)
        mask.setPixelAt (x, 0, juce::Colour (0x01808080));
    return mask;
}

juce::Image paintFrame (GlowOverlay& overlay, int width, int height)
{
    juce::Image window (juce::Image::ARGB, width, height, true);
    juce::Graphics g (window);
    overlay.paint (g);
    return window;
}

// An overlay of a size with its timer stopped, so only the test ticks it.
struct Glow
{
    Glow (int w, int h)
    {
        overlay.stopTimer();
        overlay.setSize (w, h);
    }

    // Paints one frame over a transparent window and returns what reaches the window.
    juce::Image frame() { return paintFrame (overlay, overlay.getWidth(), overlay.getHeight()); }

    GlowOverlay overlay;
};

// Both glows as the colour-stop table gives them, each filled over the whole buffer.
juce::Image glowByHand (const GlowOverlay& o)
{
    juce::Image buffer (juce::Image::ARGB, o.getWidth(), o.getHeight(), true);
    juce::Graphics g (buffer);
    const auto w = (float) o.getWidth(), h = (float) o.getHeight();
    const auto larger = std::max (w, h);

    struct Stop
    {
        double proportion;
        juce::Colour colour;
        float factor;
    };
    const auto fill = [&] (juce::Point<float> centre, float radius, float level, std::initializer_list<Stop> stops)
    {
        juce::ColourGradient gradient (o.coreColour.withAlpha (level),
                                       centre,
                                       o.coreColour.withAlpha (0.0f),
                                       centre.translated (radius, 0.0f),
                                       true);
        for (const auto& stop : stops)
            gradient.addColour (stop.proportion, stop.colour.withAlpha (stop.factor * level));
        g.setGradientFill (gradient);
        g.fillAll();
    };

    if (o.activityLevel > 0.001f)
        fill ({ w * 0.5f, h * 0.5f },
              larger * 0.9f,
              o.activityLevel,
              { { 0.1, o.warmColour, 0.9f }, { 0.4, o.softColour, 0.5f }, { 0.7, o.coreColour, 0.1f } });
    if (o.pointerLevel > 0.001f)
        fill ({ o.pointerX * w, o.pointerY * h },
              larger * 0.25f,
              o.pointerLevel,
              { { 0.15, o.warmColour, 0.8f }, { 0.5, o.softColour, 0.3f }, { 0.8, o.coreColour, 0.05f } });

    return buffer;
}

// The cut and fade done the slow way, position by position, on a frame without them.
juce::Image cutAndFadeByHand (const juce::Image& frame, const juce::Image& mask, int ox, int oy, int feather)
{
    auto result = frame.createCopy();
    const int mw = mask.getWidth(), mh = mask.getHeight();

    std::vector<bool> opaque ((size_t) (mw * mh));
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            opaque[(size_t) (y * mw + x)] = mask.getPixelAt (x, y).getAlpha() >= 1;
    const auto isOpaque = [&] (int x, int y)
    { return x >= 0 && y >= 0 && x < mw && y < mh && opaque[(size_t) (y * mw + x)]; };

    const juce::Image::BitmapData pixels (result, juce::Image::BitmapData::readWrite);
    const auto inside = [&] (int x, int y) { return x >= 0 && y >= 0 && x < pixels.width && y < pixels.height; };

    for (int my = 0; my < mh; ++my)
        for (int mx = 0; mx < mw; ++mx)
            if (isOpaque (mx, my) && inside (mx + ox, my + oy))
                pixels.setPixelColour (mx + ox, my + oy, juce::Colours::transparentBlack);

    for (int my = -feather; my < mh + feather; ++my)
        for (int mx = -feather; mx < mw + feather; ++mx)
        {
            if (! inside (mx + ox, my + oy))
                continue;
            const auto colour = pixels.getPixelColour (mx + ox, my + oy);
            if (colour.getAlpha() < 1)
                continue;

            float d = (float) feather + 1.0f;
            for (int dy = -feather; dy <= feather; ++dy)
                for (int dx = -feather; dx <= feather; ++dx)
                    if (isOpaque (mx + dx, my + dy))
                        d = std::min (d, std::sqrt ((float) (dx * dx + dy * dy)));

            if (d <= (float) feather)
                pixels.setPixelColour (
                    mx + ox,
                    my + oy,
                    colour.withAlpha ((juce::uint8) (int) ((float) colour.getAlpha() * d / (float) feather)));
        }

    return result;
}

int alphaAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha(); }
} // namespace

//==============================================================================
TEST (GlowOverlay, IntroPulseRisesAndFadesToThePointerGlowWithoutAudio)
{
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.introActive = true;
    o.introPhase = 0.0f;

    for (int tick = 1; tick <= 200; ++tick)
    {
        o.timerCallback();
        SCOPED_TRACE (tick);

        switch (tick)
        {
            case 21:
                EXPECT_NEAR (o.activityLevel, 0.41f, 0.01f);
                break;
            case 26:
                EXPECT_TRUE (o.introActive);
                break;
            case 27:
                EXPECT_FALSE (o.introActive); // the half-sine has reached pi
                EXPECT_EQ (o.introPhase, 0.0f);
                EXPECT_NEAR (o.pointerLevel, 0.15f, 0.005f);
                break;
            case 44:
                EXPECT_GT (o.activityLevel, 0.001f);
                break;
            case 45:
                EXPECT_LT (o.activityLevel, 0.001f);
                break;
            default:
                break;
        }
    }

    EXPECT_NEAR (o.pointerLevel, 0.2f, 1.0e-3f);
    EXPECT_LT (o.activityLevel, 1.0e-6f);
    EXPECT_EQ (o.breathingPhase, 0.0f); // no breathing without audio
}

TEST (GlowOverlay, BreathesWithAudioAndFallsFastWhenItStops)
{
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.audioActive = true;

    std::vector<float> levels;
    for (int tick = 0; tick < 400; ++tick)
    {
        o.timerCallback();
        levels.push_back (o.activityLevel);
        ASSERT_GE (o.breathingPhase, 0.0f);
        ASSERT_LT (o.breathingPhase, juce::MathConstants<float>::twoPi);
    }

    // A breath lasts 2 pi / 0.14, about 45 ticks.
    std::vector<int> peaks;
    for (size_t i = 100; i + 1 < levels.size(); ++i)
        if (levels[i] > levels[i - 1] && levels[i] >= levels[i + 1])
            peaks.push_back ((int) i);
    ASSERT_GE (peaks.size(), 5u);
    for (size_t i = 1; i < peaks.size(); ++i)
        EXPECT_NEAR (peaks[i] - peaks[i - 1], 44.9, 1.0);

    // Silence: the target drops to 0 and the level falls by a quarter each tick.
    o.audioActive = false;
    const auto level = o.activityLevel;
    ASSERT_GT (level, 0.01f);
    o.timerCallback();
    EXPECT_NEAR (o.activityLevel, level * 0.75f, 1.0e-6f);
    o.timerCallback();
    EXPECT_NEAR (o.activityLevel, level * 0.5625f, 1.0e-6f);

    // During the intro with audio the breath advances, while the intro sets the level.
    Glow withAudio (413, 442), silent (413, 442);
    for (auto* g : { &withAudio.overlay, &silent.overlay })
        g->introActive = true;
    withAudio.overlay.audioActive = true;
    for (int tick = 0; tick < 5; ++tick)
    {
        withAudio.overlay.timerCallback();
        silent.overlay.timerCallback();
    }
    EXPECT_NEAR (withAudio.overlay.breathingPhase, 0.7f, 1.0e-5f);
    EXPECT_EQ (withAudio.overlay.activityLevel, silent.overlay.activityLevel);
}

TEST (GlowOverlay, GradientsFollowTheirColourStops)
{
    // A square overlay, so the centre glow's radius is 0.9 x 600 = 540 and the pointer
    // glow's 0.25 x 600 = 150; probes lie on the diagonal from the centre.
    Glow glow (600, 600);
    auto& o = glow.overlay;

    struct Probe
    {
        const char* name;
        float activity, pointer;
        int x, y;
        int alpha;
        juce::Colour colour; // transparent: do not compare the colour
    };

    constexpr float diagonal = 0.70710678f;
    const auto along = [&] (float distance) { return (int) std::floor (300.0f + distance * diagonal); };

    const Probe probes[] = {
        { "centre", 0.8f, 0.0f, 300, 300, 204, o.coreColour },
        { "centre, 0.1 of the radius", 0.8f, 0.0f, along (54.0f), along (54.0f), 184, o.warmColour },
        { "centre, 0.4 of the radius", 0.8f, 0.0f, along (216.0f), along (216.0f), 102, o.softColour },
        { "centre, 0.7 of the radius", 0.8f, 0.0f, along (378.0f), along (378.0f), 20, {} },
        { "pointer", 0.0f, 0.2f, 150, 450, 51, o.coreColour },
        { "pointer, half its radius", 0.0f, 0.2f, 225, 450, 15, {} },
        { "beyond the pointer glow", 0.0f, 0.2f, 310, 450, 0, {} },
    };

    o.pointerX = 0.25f;
    o.pointerY = 0.75f;

    for (const auto& p : probes)
    {
        SCOPED_TRACE (p.name);
        o.activityLevel = p.activity;
        o.pointerLevel = p.pointer;
        const auto frame = glow.frame();
        const auto pixel = frame.getPixelAt (p.x, p.y);
        EXPECT_NEAR (pixel.getAlpha(), p.alpha, 3);

        // The colour is compared as stored, premultiplied by the pixel's alpha: at low alpha the
        // straight colour read back from it moves by several steps for one step of rounding, which
        // framework versions do differently.
        if (! p.colour.isTransparent())
        {
            const auto stored = pixel.getPixelARGB();
            const auto expected = p.colour.withAlpha (pixel.getAlpha()).getPixelARGB();
            EXPECT_NEAR (stored.getRed(), expected.getRed(), 3);
            EXPECT_NEAR (stored.getGreen(), expected.getGreen(), 3);
            EXPECT_NEAR (stored.getBlue(), expected.getBlue(), 3);
        }
    }

    // Both levels below the threshold: nothing at all is drawn.
    o.activityLevel = 0.0009f;
    o.pointerLevel = 0.0009f;
    EXPECT_EQ (countDrawnPixels (glow.frame()), 0);
}

TEST (GlowOverlay, NothingInsideThePanelAndAnEighthBesideIt)
{
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.activityLevel = 0.8f;
    o.pointerLevel = 0.2f;
    o.pointerX = 0.05f;
    o.pointerY = 0.5f;

    const auto unmasked = glow.frame();
    const auto mask = roundedMask();
    o.maskImage = mask;
    const auto masked = glow.frame();

    // Every pixel under an opaque mask pixel is transparent black.
    for (int my = 0; my < mask.getHeight(); ++my)
        for (int mx = 0; mx < mask.getWidth(); ++mx)
            if (mask.getPixelAt (mx, my).getAlpha() > 0)
            {
                ASSERT_EQ (masked.getPixelAt (mx + 32, my + 27), juce::Colours::transparentBlack) << mx << ", " << my;
            }

    // Beside the left edge at mid-height, by distance to the silhouette.
    const int y = 27 + 193;
    struct Case
    {
        int x, distance;
    };
    for (const auto& c :
         { Case { 31, 1 }, Case { 28, 4 }, Case { 25, 7 }, Case { 24, 8 }, Case { 23, 9 }, Case { 5, 27 } })
    {
        SCOPED_TRACE (c.x);
        const int before = alphaAt (unmasked, c.x, y);
        ASSERT_GT (before, 8);
        EXPECT_EQ (alphaAt (masked, c.x, y), c.distance >= 8 ? before : before * c.distance / 8);
    }

    // The transparent corner of the mask, far from the silhouette, keeps its glow.
    EXPECT_EQ (alphaAt (masked, 37, 32), alphaAt (unmasked, 37, 32));
    EXPECT_GT (alphaAt (masked, 37, 32), 0);

    // Without a mask the glow covers the panel too.
    o.maskImage = {};
    EXPECT_GT (alphaAt (glow.frame(), 206, 221), 0);
}

TEST (GlowOverlay, FramesEqualTheGradientsCutAndFadedPixelByPixel)
{
    struct Case
    {
        const char* name;
        int width, height;
        juce::Image mask;
        float offsetX, offsetY;
        float pointerX, pointerY;
    };

    const Case cases[] = {
        { "no mask", 413, 442, {}, 32.0f, 27.0f, 0.5f, 0.5f },
        { "window and panel", 413, 442, roundedMask(), 32.0f, 27.0f, 0.1f, 0.9f },
        { "ragged mask", 413, 442, raggedMask(), 32.0f, 27.0f, 0.4f, 0.05f },
        { "pointer glow partly outside", 413, 442, roundedMask(), 32.0f, 27.0f, 0.98f, 0.02f },
        { "mask running off the buffer", 300, 250, raggedMask(), 32.0f, 27.0f, 0.1f, 0.9f },
        { "offsets truncated toward zero", 413, 442, raggedMask(), -10.7f, 5.9f, 0.1f, 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Glow glow (c.width, c.height);
        auto& o = glow.overlay;
        o.activityLevel = 0.8f;
        o.pointerLevel = 0.2f;
        o.pointerX = c.pointerX;
        o.pointerY = c.pointerY;
        o.maskOffsetX = c.offsetX;
        o.maskOffsetY = c.offsetY;
        o.maskImage = c.mask;

        auto expected = glowByHand (o);
        if (c.mask.isValid())
            expected = cutAndFadeByHand (expected, c.mask, (int) c.offsetX, (int) c.offsetY, o.featherRadius);

        for (int frame = 0; frame < 2; ++frame) // the second frame reuses what the first worked out
        {
            const auto window = glow.frame();

            int differences = 0;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if (window.getPixelAt (x, y) != expected.getPixelAt (x, y) && ++differences <= 3)
                        ADD_FAILURE() << "pixel " << x << ", " << y;
            EXPECT_EQ (differences, 0);
        }
    }

    // A new mask, a new size or a new offset is worked out again.
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.activityLevel = 0.8f;
    o.maskImage = roundedMask();
    glow.frame();
    o.maskImage = raggedMask();
    EXPECT_GT (alphaAt (glow.frame(), 32 + 170, 27 + 190), 0); // the new mask's hole shows glow
    o.setSize (300, 250);
    o.maskOffsetX = 0.0f;
    const auto moved = glow.frame();
    EXPECT_EQ (moved.getPixelAt (10, 200), juce::Colours::transparentBlack);
}

TEST (GlowOverlay, NeverTakesTheMouse)
{
    Backdrop backdrop;
    Backdrop control;
    control.setBounds (50, 50, 100, 100);
    backdrop.addAndMakeVisible (control);
    GlowOverlay overlay;
    overlay.setBounds (backdrop.getLocalBounds());
    backdrop.addAndMakeVisible (overlay);

    EXPECT_EQ (backdrop.getComponentAt (juce::Point<int> (60, 60)), &control);
    EXPECT_EQ (backdrop.getComponentAt (juce::Point<int> (300, 300)), &backdrop);

    MouseRig mouse (backdrop);
    ASSERT_TRUE (mouse.isReady());
    mouse.click ({ 60, 60 });
    mouse.click ({ 300, 300 });
    EXPECT_EQ (control.presses, 1);
    EXPECT_EQ (backdrop.presses, 1);
}

TEST (GlowOverlay, DrawsNothingWithoutABuffer)
{
    GlowOverlay overlay;
    overlay.stopTimer();
    overlay.activityLevel = 0.8f;
    overlay.pointerLevel = 0.2f;

    EXPECT_EQ (countDrawnPixels (paintFrame (overlay, 100, 100)), 0);

    // A zero size keeps the buffer it had.
    overlay.setSize (100, 100);
    ASSERT_TRUE (overlay.glowBuffer.isValid());
    overlay.setSize (0, 0);
    EXPECT_EQ (overlay.glowBuffer.getWidth(), 100);
}

TEST (GlowOverlay, RepaintsWhatChangesAndNothingOnceSettled)
{
    struct Case
    {
        const char* name;
        int width, height;
        juce::Image mask;
        float offsetX, offsetY;
    };

    const Case cases[] = {
        { "no mask", 413, 442, {}, 32.0f, 27.0f },
        { "window and panel", 413, 442, roundedMask(), 32.0f, 27.0f },
        { "ragged mask", 413, 442, raggedMask(), 32.0f, 27.0f },
        { "mask running off the buffer", 300, 250, raggedMask(), 32.0f, 27.0f },
        { "offsets truncated toward zero", 413, 442, raggedMask(), -10.7f, 5.9f },
    };

    // What happens at which tick: the opening pulse runs from the start.
    struct Event
    {
        int tick;
        float pointerX, pointerY; // negative: leave the pointer
        int audio; // 1 on, 0 off, -1 leave it
    };
    const Event events[] = {
        { 40, 0.05f, 0.5f, -1 }, // into the left margin
        { 50, 0.5f, 0.45f, -1 }, // over the panel
        { 60, 0.95f, 0.1f, -1 }, // the top right corner
        { 70, -1.0f, -1.0f, 1 }, { 130, -1.0f, -1.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Glow glow (c.width, c.height);
        auto& o = glow.overlay;
        o.maskImage = c.mask;
        o.maskOffsetX = c.offsetX;
        o.maskOffsetY = c.offsetY;
        o.introActive = true;

        // A host that copies the areas asked for from a whole repaint: it shows the same
        // pixels only if every changed pixel lay in them.
        HostRepaints host (o);
        auto shown = host.paintWhole();

        for (int tick = 0; tick < 220; ++tick)
        {
            for (const auto& e : events)
            {
                if (e.tick != tick)
                    continue;
                if (e.pointerX >= 0.0f)
                {
                    o.pointerX = e.pointerX;
                    o.pointerY = e.pointerY;
                }
                if (e.audio >= 0)
                    o.audioActive = e.audio == 1;
            }

            o.timerCallback();
            const auto whole = host.paintWhole();
            copyArea (whole, shown, host.takePending());
            ASSERT_TRUE (samePixels (shown, whole)) << "tick " << tick;
        }

        // The pulse, the breath and the fade are over, the pointer glow has arrived.
        for (int tick = 0; tick < 30; ++tick)
        {
            o.timerCallback();
            ASSERT_TRUE (host.takePending().isEmpty()) << "tick " << tick;
        }

        // Asked for, a whole repaint; after it, nothing again.
        o.needsRedraw = true;
        o.timerCallback();
        EXPECT_TRUE (host.takePending().containsRectangle (o.getLocalBounds()));
        o.timerCallback();
        EXPECT_TRUE (host.takePending().isEmpty());
    }
}
