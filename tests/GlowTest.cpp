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

// Both glows as the colour-stop table gives them, each filled over the whole buffer. At a
// pixel scale other than 1, the buffer has that many pixels and the gradients are filled
// at that size.
juce::Image glowByHand (const GlowOverlay& o, float scale = 1.0f)
{
    const auto size = o.bufferBoundsAtScale (scale);
    juce::Image buffer (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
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
        if (scale != 1.0f)
        {
            gradient.point1 *= scale;
            gradient.point2 *= scale;
        }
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

//==============================================================================
namespace
{
// Paints the overlay onto a window of its size at a pixel scale, as a zoomed window or a
// high-density screen does: the graphics carry the scale as a transform.
juce::Image paintAtScale (GlowOverlay& o, float scale)
{
    juce::Image window (juce::Image::ARGB,
                        juce::roundToInt ((float) o.getWidth() * scale),
                        juce::roundToInt ((float) o.getHeight() * scale),
                        true);
    juce::Graphics g (window);
    g.addTransform (juce::AffineTransform::scale (scale));
    o.paint (g);
    return window;
}

// The frame the plain way: both gradients filled at the scale's size, then cut and faded
// pixel by pixel against the panel's cut at that scale.
juce::Image plainFrame (const GlowOverlay& o, float scale)
{
    auto frame = glowByHand (o, scale);
    if (! o.maskImage.isValid())
        return frame;

    juce::Point<int> origin;
    const auto cut = o.cutAtScale (scale, origin);
    return cutAndFadeByHand (frame, cut, origin.x, origin.y, o.featherAtScale (scale));
}

// Counts differing pixels and reports the first few.
int countDifferences (const juce::Image& actual, const juce::Image& expected)
{
    if (actual.getBounds() != expected.getBounds())
    {
        ADD_FAILURE() << "sizes differ: " << actual.getBounds().toString() << " and "
                      << expected.getBounds().toString();
        return -1;
    }

    int differences = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
            if (actual.getPixelAt (x, y) != expected.getPixelAt (x, y) && ++differences <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y;
    return differences;
}
} // namespace

// Frame after frame, through the levels the glow passes while it breathes, with the pointer
// glow in several places, the frames drawn from the colour tables are the plain rendering
// byte for byte: at the window's own scale, and at twice and one and a half times it.
TEST (GlowOverlay, EveryLevelEqualsThePlainRenderingAtEveryScale)
{
    struct Case
    {
        const char* name;
        float scale;
        juce::Image mask;
        std::vector<float> activityLevels;
    };

    std::vector<float> manyLevels;
    for (float level = 0.0f; level <= 0.8f; level += 0.0731f)
        manyLevels.push_back (level);

    const Case cases[] = {
        { "scale 1, panel", 1.0f, roundedMask(), manyLevels },
        { "scale 1, ragged mask", 1.0f, raggedMask(), { 0.0f, 0.37f, 0.8f } },
        { "scale 1, no mask", 1.0f, {}, { 0.21f, 0.8f } },
        { "scale 2, panel", 2.0f, roundedMask(), { 0.0f, 0.13f, 0.55f, 0.8f } },
        { "scale 2, ragged mask", 2.0f, raggedMask(), { 0.8f } },
        { "scale 1.5, panel", 1.5f, roundedMask(), { 0.46f } },
    };

    struct Pointer
    {
        float x, y, level;
    };
    const Pointer pointers[] = { { 0.05f, 0.5f, 0.2f }, { 0.97f, 0.03f, 0.13f }, { 0.5f, 0.45f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Glow glow (413, 442);
        auto& o = glow.overlay;
        o.maskImage = c.mask;

        for (const auto& pointer : pointers)
        {
            o.pointerX = pointer.x;
            o.pointerY = pointer.y;
            o.pointerLevel = pointer.level;

            for (const auto level : c.activityLevels)
            {
                SCOPED_TRACE (testing::Message() << "level " << level << ", pointer " << pointer.x);
                o.activityLevel = level;
                ASSERT_EQ (countDifferences (paintAtScale (o, c.scale), plainFrame (o, c.scale)), 0);
            }
        }
    }
}

// Over the area where it paints the window's background the glow keeps only the composed
// picture up to date; once it paints the background no longer, the same frame shows its
// whole glow.
TEST (GlowOverlay, ShowsItsWholeGlowOnceItNoLongerPaintsTheBackground)
{
    juce::Component window;
    window.setSize (413, 442);
    Glow glow (413, 442);
    auto& o = glow.overlay;
    window.addAndMakeVisible (o);
    o.maskImage = roundedMask();
    o.activityLevel = 0.5f;

    juce::Image background (juce::Image::ARGB, 413, 442, true);
    background.clear (background.getBounds(), juce::Colour (0xff645240));
    o.backdrop = [&] (float) { return background; };
    o.backdropReach = o.getLocalBounds();
    ASSERT_FALSE (o.backdropAreaAt (1.0f).isEmpty());
    paintAtScale (o, 1.0f);

    o.backdrop = nullptr;
    EXPECT_EQ (countDifferences (paintAtScale (o, 1.0f), plainFrame (o, 1.0f)), 0);
}

// At twice the scale the glow is rendered with twice the pixels, not blown up from a
// picture at 1: the fade beside the panel takes 16 pixels, each a sixteenth more, and
// shrunk by two the picture is the one at 1 within rounding.
TEST (GlowOverlay, RenderedWithEveryPixelAtTwiceTheScale)
{
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.activityLevel = 0.8f;
    o.pointerLevel = 0.0f;

    const auto unmasked = paintAtScale (o, 2.0f);
    o.maskImage = roundedMask();
    const auto masked = paintAtScale (o, 2.0f);
    const auto atOne = paintAtScale (o, 1.0f);

    // Beside the left edge at mid-height: the panel starts at 2 x 32 = 64.
    const int y = 2 * (27 + 193);
    for (int distance = 1; distance <= 18; ++distance)
    {
        SCOPED_TRACE (distance);
        const int x = 64 - distance;
        const int before = alphaAt (unmasked, x, y);
        ASSERT_GT (before, 16);
        EXPECT_EQ (alphaAt (masked, x, y), distance >= 16 ? before : before * distance / 16);
    }
    EXPECT_EQ (alphaAt (masked, 64, y), 0);

    // A picture blown up from 1 has four equal pixels in every two-by-two square.
    int unevenSquares = 0, squares = 0;
    double alphaError = 0.0;
    for (int sy = 0; sy < atOne.getHeight(); ++sy)
        for (int sx = 0; sx < atOne.getWidth(); ++sx)
        {
            const int a = alphaAt (masked, 2 * sx, 2 * sy), b = alphaAt (masked, 2 * sx + 1, 2 * sy),
                      c = alphaAt (masked, 2 * sx, 2 * sy + 1), d = alphaAt (masked, 2 * sx + 1, 2 * sy + 1);
            if (a == 0 && b == 0 && c == 0 && d == 0)
                continue;
            ++squares;
            unevenSquares += (a != b || a != c || a != d) ? 1 : 0;
            alphaError += std::abs ((a + b + c + d) / 4.0 - alphaAt (atOne, sx, sy));
        }

    ASSERT_GT (squares, 40000);
    EXPECT_GT (unevenSquares, squares / 10);
    EXPECT_LT (alphaError / squares, 1.5);
}

// One picture is kept for the window's own scale and one for the last other scale; a
// picture met again, or one dropped and rendered afresh, is what a new overlay paints.
TEST (GlowOverlay, KeepsItsOwnScaleAndTheLastOther)
{
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.maskImage = roundedMask();
    o.activityLevel = 0.5f;
    o.pointerLevel = 0.2f;
    o.pointerX = 0.05f;

    for (const auto scale : { 1.0f, 2.0f, 1.25f, 2.0f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto painted = paintAtScale (o, scale);
        EXPECT_LE (o.cachedScaleCount(), 2u);

        Glow fresh (413, 442);
        fresh.overlay.maskImage = o.maskImage;
        fresh.overlay.activityLevel = o.activityLevel;
        fresh.overlay.pointerLevel = o.pointerLevel;
        fresh.overlay.pointerX = o.pointerX;
        EXPECT_TRUE (samePixels (painted, paintAtScale (fresh.overlay, scale)));
    }

    // A scale beyond 4 is drawn from the picture at 4: a buffer of 16 times the window's
    // pixels and tables of about the same size, not 64 times.
    paintAtScale (o, 8.0f);
    EXPECT_LT (o.cachedBytes(), (size_t) (413 * 442 * 4) * 16 * 2);
    EXPECT_GT (o.cachedBytes(), (size_t) (413 * 442 * 4) * 16);

    // A new size or mask reaches the scaled picture too.
    o.maskImage = raggedMask();
    EXPECT_GT (alphaAt (paintAtScale (o, 2.0f), 2 * (32 + 170), 2 * (27 + 190)), 0); // the hole shows glow
    o.setSize (300, 250);
    EXPECT_EQ (paintAtScale (o, 2.0f).getWidth(), 600);
    EXPECT_EQ (o.cachedScaleCount(), 1u);
}

// In a window zoomed to twice its size the glow is painted at twice the pixels, and the
// areas each tick asks to have repainted still hold every pixel that changed.
TEST (GlowOverlay, RepaintsEveryChangeAtTwiceTheScale)
{
    juce::Component frame;
    frame.setSize (826, 884);
    Glow glow (413, 442);
    auto& o = glow.overlay;
    o.maskImage = raggedMask();
    o.introActive = true;
    frame.addAndMakeVisible (o);
    o.setTransform (juce::AffineTransform::scale (2.0f));

    HostRepaints host (frame);
    auto shown = host.paintWhole();
    int repaintedTicks = 0;

    for (int tick = 0; tick < 160; ++tick)
    {
        if (tick == 30)
        {
            o.pointerX = 0.05f;
            o.pointerY = 0.5f;
        }
        if (tick == 45)
        {
            o.pointerX = 0.95f;
            o.pointerY = 0.1f;
        }
        o.audioActive = tick >= 60 && tick < 120;

        o.timerCallback();
        const auto area = host.takePending();
        repaintedTicks += area.isEmpty() ? 0 : 1;
        const auto whole = host.paintWhole();
        copyArea (whole, shown, area);
        ASSERT_TRUE (samePixels (shown, whole)) << "tick " << tick;
    }

    EXPECT_GT (repaintedTicks, 100);
    EXPECT_EQ (o.cachedScaleCount(), 1u); // only the scale it was painted at
}
