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

GlowOverlay::~GlowOverlay() { stopTimer(); }

void GlowOverlay::resized()
{
    if (getWidth() > 0 && getHeight() > 0)
    {
        glowBuffer = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        bufferRendered = false;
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

    const float coefficient = activityLevel > target ? fallCoefficient : riseCoefficient;
    activityLevel += (target - activityLevel) * coefficient;
    pointerLevel += (pointerLevelTarget - pointerLevel) * riseCoefficient;

    const auto next = describeFrame();

    if (needsRedraw || ! next.hasSameSetting (shownPicture))
        repaint();
    else if (! (next == shownPicture))
        repaintChange (shownPicture, next);

    needsRedraw = false;
    shownPicture = next;
}

void GlowOverlay::repaintChange (const Picture& shown, const Picture& next)
{
    // Under the mask's cut both frames are clear, so only the area around it can differ.
    juce::RectangleList<int> area (getLocalBounds());
    if (maskImage.isValid())
    {
        updateMaskPlan();
        area = plan.changingArea;
    }

    // When only the pointer glow differs, it does so only within its old and new square:
    // beyond them it leaves the buffer clear.
    if (! shown.hasCentre && ! next.hasCentre)
    {
        juce::RectangleList<int> squares;
        for (const auto* picture : { &shown, &next })
            if (picture->hasPointer)
                squares.add (picture->pointerReach);
        area.clipTo (squares);
    }

    for (const auto& r : area)
        repaint (r);
}

bool GlowOverlay::Picture::hasSameSetting (const Picture& other) const
{
    return mask == other.mask && maskX == other.maskX && maskY == other.maskY && feather == other.feather
           && width == other.width && height == other.height;
}

bool GlowOverlay::Picture::operator== (const Picture& other) const
{
    if (! hasSameSetting (other) || hasCentre != other.hasCentre || hasPointer != other.hasPointer)
        return false;

    return (! hasCentre || centre == other.centre)
           && (! hasPointer || (pointer == other.pointer && pointerReach == other.pointerReach));
}

GlowOverlay::Picture GlowOverlay::describeFrame() const
{
    Picture picture;

    if (! glowBuffer.isValid())
        return picture;

    picture.width = glowBuffer.getWidth();
    picture.height = glowBuffer.getHeight();
    picture.mask = maskImage;
    picture.maskX = (int) maskOffsetX;
    picture.maskY = (int) maskOffsetY;
    picture.feather = featherRadius;

    const auto w = (float) picture.width;
    const auto h = (float) picture.height;
    const float larger = juce::jmax (w, h);

    const float a = activityLevel;
    if (a > 0.001f)
    {
        picture.hasCentre = true;
        picture.centre = juce::ColourGradient (withLevel (coreColour, a),
                                               w * 0.5f,
                                               h * 0.5f,
                                               withLevel (coreColour, 0.0f),
                                               w * 0.5f + larger * 0.9f,
                                               h * 0.5f,
                                               true);
        picture.centre.addColour (0.1, withLevel (warmColour, 0.9f * a));
        picture.centre.addColour (0.4, withLevel (softColour, 0.5f * a));
        picture.centre.addColour (0.7, withLevel (coreColour, 0.1f * a));
    }

    const float p = pointerLevel;
    if (p > 0.001f)
    {
        const float px = pointerX * w;
        const float py = pointerY * h;
        const float radius = larger * pointerRadiusFactor;
        picture.hasPointer = true;
        picture.pointer = juce::ColourGradient (
            withLevel (coreColour, p), px, py, withLevel (coreColour, 0.0f), px + radius, py, true);
        picture.pointer.addColour (0.15, withLevel (warmColour, 0.8f * p));
        picture.pointer.addColour (0.5, withLevel (softColour, 0.3f * p));
        picture.pointer.addColour (0.8, withLevel (coreColour, 0.05f * p));
        picture.pointerReach = juce::Rectangle<float> (px - radius, py - radius, radius * 2.0f, radius * 2.0f)
                                   .getSmallestIntegerContainer()
                                   .expanded (1);
    }

    return picture;
}

void GlowOverlay::paint (juce::Graphics& g)
{
    const auto picture = describeFrame();
    if (picture.isEmpty())
        return;

    // Paints of other parts of the window reach the overlay too; the buffer is only
    // worked out again when the picture has changed.
    if (! bufferRendered || ! (picture == renderedPicture))
    {
        render (picture);
        renderedPicture = picture;
        bufferRendered = true;
    }

    g.setOpacity (1.0f);
    g.drawImageAt (glowBuffer, 0, 0);
}

void GlowOverlay::render (const Picture& picture)
{
    const bool masked = maskImage.isValid();
    if (masked)
        updateMaskPlan();

    glowBuffer.clear (glowBuffer.getBounds());

    {
        // Pixels under the mask are cut whatever is painted there, so the fills skip them.
        juce::Graphics bufferGraphics (glowBuffer);
        if (masked)
            bufferGraphics.reduceClipRegion (plan.visibleArea);

        if (picture.hasCentre)
        {
            bufferGraphics.setGradientFill (picture.centre);
            bufferGraphics.fillAll();
        }

        if (picture.hasPointer)
        {
            // Beyond its radius the pointer glow is fully transparent and leaves the buffer
            // as it is, so only the square around its circle is filled.
            bufferGraphics.reduceClipRegion (picture.pointerReach);
            bufferGraphics.setGradientFill (picture.pointer);
            bufferGraphics.fillAll();
        }
    }

    if (masked)
        applyMask();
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
    { return mx >= 0 && my >= 0 && mx < mw && my < mh && opaque[(size_t) (my * mw + mx)] != 0; };

    auto insideBuffer = [&] (int bx, int by) { return bx >= 0 && by >= 0 && bx < bw && by < bh; };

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

    // The area to repaint when the glow changes: the visible area in a few rectangles, so
    // that the repaint reaches little into the panel and stays cheap to clip to. In each
    // row everything left and right of the longest cut run is taken, and rows are joined
    // into bands while the run's ends stay within a few pixels of each other.
    constexpr int slack = 16;
    plan.changingArea.clear();

    auto innerOfRow = [&] (int y)
    {
        Run longest { bw, y, 0 }; // a row without a cut is visible from end to end
        for (const auto& run : cutsByRow[(size_t) y])
            if (run.width > longest.width)
                longest = run;
        return std::pair { longest.x, longest.x + longest.width };
    };

    auto addBand = [&] (int top, int bottom, int leftEnd, int rightStart)
    {
        if (leftEnd >= rightStart)
        {
            plan.changingArea.add ({ 0, top, bw, bottom - top });
            return;
        }

        plan.changingArea.add ({ 0, top, leftEnd, bottom - top });
        plan.changingArea.add ({ rightStart, top, bw - rightStart, bottom - top });
    };

    int top = 0, leftMin = 0, leftMax = 0, rightMin = 0, rightMax = 0;
    for (int y = 0; y < bh; ++y)
    {
        const auto [left, right] = innerOfRow (y);
        const bool fits = juce::jmax (leftMax, left) - juce::jmin (leftMin, left) <= slack
                          && juce::jmax (rightMax, right) - juce::jmin (rightMin, right) <= slack;

        if (y > top && ! fits)
        {
            addBand (top, y, leftMax, rightMin);
            top = y;
        }

        if (y == top)
        {
            leftMin = leftMax = left;
            rightMin = rightMax = right;
        }
        else
        {
            leftMin = juce::jmin (leftMin, left);
            leftMax = juce::jmax (leftMax, left);
            rightMin = juce::jmin (rightMin, right);
            rightMax = juce::jmax (rightMax, right);
        }
    }

    if (bh > 0)
        addBand (top, bh, leftMax, rightMin);

    plan.changingArea.consolidate();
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
            pixels.setPixelColour (
                fade.x, fade.y, colour.withAlpha ((juce::uint8) (int) ((float) alpha * fade.distance / feather)));
    }
}
