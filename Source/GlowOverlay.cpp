#include "GlowOverlay.h"

#include <cmath>
#include <cstring>

namespace
{
// Level times factor as an alpha: 0 at or below 0, 255 at or above 1.
juce::Colour withLevel (juce::Colour colour, float level)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, level));
}
} // namespace

GlowOverlay::GlowOverlay()
{
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    startTimerHz (frameRateHz);
}

GlowOverlay::~GlowOverlay()
{
    stopTimer();
}

void GlowOverlay::resized()
{
    if (getWidth() > 0 && getHeight() > 0)
    {
        glowBuffer = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        needsRedraw = true;
    }
}

void GlowOverlay::timerCallback()
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    auto advanceBreathing = [this]
    {
        breathingPhase += breathingStep;
        if (breathingPhase >= twoPi)
            breathingPhase -= twoPi;
    };

    float target = 0.0f;
    bool targetFromIntro = false;

    if (introActive)
    {
        introPhase += introStep;

        if (introPhase >= pi)
        {
            introActive = false;
            introPhase = 0.0f;
        }
        else
        {
            target = std::sin (introPhase) * activityMaximum;
            targetFromIntro = true;

            if (audioActive)
                advanceBreathing();
        }
    }

    if (! targetFromIntro)
    {
        if (audioActive)
        {
            advanceBreathing();
            target = (std::sin (breathingPhase) + 1.0f) * 0.5f * (activityMaximum - activityMinimum) + activityMinimum;
        }
        else
        {
            target = 0.0f;
        }
    }

    const float previousActivity = activityLevel;
    const float previousPointer = pointerLevel;

    const float coefficient = activityLevel > target ? fallCoefficient : riseCoefficient;
    activityLevel += (target - activityLevel) * coefficient;
    pointerLevel += (pointerLevelTarget - pointerLevel) * riseCoefficient;

    if (std::abs (activityLevel - previousActivity) > 0.001f
        || std::abs (pointerLevel - previousPointer) > 0.001f
        || activityLevel + pointerLevel > 0.001f
        || needsRedraw)
        repaint();
}

void GlowOverlay::paint (juce::Graphics& g)
{
    if ((activityLevel < 0.001f && pointerLevel < 0.001f) || ! glowBuffer.isValid())
        return;

    const bool masked = maskImage.isValid();
    if (masked)
        updateMaskPlan();

    glowBuffer.clear (glowBuffer.getBounds());

    {
        // Pixels under the mask are cut whatever is painted there, so the fills skip them.
        juce::Graphics bufferGraphics (glowBuffer);
        if (masked)
            bufferGraphics.reduceClipRegion (plan.visibleArea);

        const auto w = (float) glowBuffer.getWidth();
        const auto h = (float) glowBuffer.getHeight();
        const float larger = juce::jmax (w, h);

        const float a = activityLevel;
        if (a > 0.001f)
        {
            juce::ColourGradient centreGlow (withLevel (coreColour, a), w * 0.5f, h * 0.5f, withLevel (coreColour, 0.0f), w * 0.5f + larger * 0.9f, h * 0.5f, true);
            centreGlow.addColour (0.1, withLevel (warmColour, 0.9f * a));
            centreGlow.addColour (0.4, withLevel (softColour, 0.5f * a));
            centreGlow.addColour (0.7, withLevel (coreColour, 0.1f * a));
            bufferGraphics.setGradientFill (centreGlow);
            bufferGraphics.fillAll();
        }

        const float p = pointerLevel;
        if (p > 0.001f)
        {
            const float px = pointerX * w;
            const float py = pointerY * h;
            const float radius = larger * pointerRadiusFactor;
            juce::ColourGradient pointerGlow (withLevel (coreColour, p), px, py, withLevel (coreColour, 0.0f), px + radius, py, true);
            pointerGlow.addColour (0.15, withLevel (warmColour, 0.8f * p));
            pointerGlow.addColour (0.5, withLevel (softColour, 0.3f * p));
            pointerGlow.addColour (0.8, withLevel (coreColour, 0.05f * p));

            // Beyond its radius the pointer glow is fully transparent and leaves the buffer
            // as it is, so only the square around its circle is filled.
            const auto reach = juce::Rectangle<float> (px - radius, py - radius, radius * 2.0f, radius * 2.0f).getSmallestIntegerContainer().expanded (1);
            bufferGraphics.reduceClipRegion (reach);
            bufferGraphics.setGradientFill (pointerGlow);
            bufferGraphics.fillAll();
        }
    }

    if (masked)
        applyMask();

    g.setOpacity (1.0f);
    g.drawImageAt (glowBuffer, 0, 0);
}

void GlowOverlay::updateMaskPlan()
{
    const int ox = (int) maskOffsetX;
    const int oy = (int) maskOffsetY;
    const int bw = glowBuffer.getWidth();
    const int bh = glowBuffer.getHeight();

    if (plan.mask == maskImage && plan.offsetX == ox && plan.offsetY == oy && plan.feather == featherRadius
        && plan.width == bw && plan.height == bh)
        return;

    plan = MaskPlan();
    plan.mask = maskImage;
    plan.offsetX = ox;
    plan.offsetY = oy;
    plan.feather = featherRadius;
    plan.width = bw;
    plan.height = bh;

    const int mw = maskImage.getWidth();
    const int mh = maskImage.getHeight();
    std::vector<std::uint8_t> opaque ((size_t) (mw * mh));

    {
        const juce::Image::BitmapData maskData (maskImage, juce::Image::BitmapData::readOnly);
        for (int my = 0; my < mh; ++my)
            for (int mx = 0; mx < mw; ++mx)
                opaque[(size_t) (my * mw + mx)] = maskData.getPixelColour (mx, my).getAlpha() >= 1 ? 1 : 0;
    }

    auto isOpaque = [&] (int mx, int my)
    {
        return mx >= 0 && my >= 0 && mx < mw && my < mh && opaque[(size_t) (my * mw + mx)] != 0;
    };

    auto insideBuffer = [&] (int bx, int by)
    {
        return bx >= 0 && by >= 0 && bx < bw && by < bh;
    };

    // The cut, as runs of opaque mask pixels that land inside the buffer.
    for (int my = 0; my < mh; ++my)
    {
        const int by = my + oy;
        if (by < 0 || by >= bh)
            continue;

        int runStart = -1;
        for (int mx = 0; mx <= mw; ++mx)
        {
            const bool cut = mx < mw && isOpaque (mx, my) && insideBuffer (mx + ox, by);

            if (cut && runStart < 0)
                runStart = mx;

            if (! cut && runStart >= 0)
            {
                plan.cutRuns.push_back ({ runStart + ox, by, mx - runStart });
                runStart = -1;
            }
        }
    }

    buildVisibleArea();

    // The fade: the distance from each position near the mask to its nearest opaque mask
    // pixel within the feather square. Opaque positions themselves are cut, so never faded.
    const int f = featherRadius;
    for (int my = -f; my < mh + f; ++my)
    {
        for (int mx = -f; mx < mw + f; ++mx)
        {
            if (! insideBuffer (mx + ox, my + oy) || isOpaque (mx, my))
                continue;

            float distance = (float) (f + 1);
            for (int dy = -f; dy <= f; ++dy)
                for (int dx = -f; dx <= f; ++dx)
                    if (isOpaque (mx + dx, my + dy))
                        distance = juce::jmin (distance, std::sqrt ((float) (dx * dx + dy * dy)));

            if (distance <= (float) f)
                plan.fadePixels.push_back ({ mx + ox, my + oy, distance });
        }
    }
}

void GlowOverlay::buildVisibleArea()
{
    // Row by row, the spans left of, between and right of the cut runs; rows with the same
    // spans are joined into one band of rectangles.
    const int bw = plan.width;
    const int bh = plan.height;

    std::vector<std::vector<Run>> cutsByRow ((size_t) bh);
    for (const auto& run : plan.cutRuns)
        cutsByRow[(size_t) run.y].push_back (run);

    using Spans = std::vector<std::pair<int, int>>; // x and width
    auto spansOfRow = [&] (int y)
    {
        Spans spans;
        int x = 0;
        for (const auto& run : cutsByRow[(size_t) y])
        {
            if (run.x > x)
                spans.emplace_back (x, run.x - x);
            x = run.x + run.width;
        }
        if (x < bw)
            spans.emplace_back (x, bw - x);
        return spans;
    };

    plan.visibleArea.clear();
    int bandTop = 0;
    Spans band = bh > 0 ? spansOfRow (0) : Spans();

    for (int y = 1; y <= bh; ++y)
    {
        const auto row = y < bh ? spansOfRow (y) : Spans();
        if (y < bh && row == band)
            continue;

        for (const auto& [x, width] : band)
            plan.visibleArea.addWithoutMerging ({ x, bandTop, width, y - bandTop });

        bandTop = y;
        band = row;
    }
}

void GlowOverlay::applyMask()
{
    const juce::Image::BitmapData pixels (glowBuffer, juce::Image::BitmapData::readWrite);

    for (const auto& run : plan.cutRuns)
        std::memset (pixels.getPixelPointer (run.x, run.y), 0, (size_t) (run.width * pixels.pixelStride));

    const auto feather = (float) plan.feather;
    for (const auto& fade : plan.fadePixels)
    {
        const auto colour = pixels.getPixelColour (fade.x, fade.y);
        const int alpha = colour.getAlpha();

        if (alpha >= 1)
            pixels.setPixelColour (fade.x, fade.y, colour.withAlpha ((juce::uint8) (int) ((float) alpha * fade.distance / feather)));
    }
}
