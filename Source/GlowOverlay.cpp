#include "GlowOverlay.h"

#include "GlowPixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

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
        layers.clear();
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

namespace
{
// Pixel scales this close to 1 are 1; others are kept to three decimals.
float usableScale (float scale)
{
    if (! std::isfinite (scale) || std::abs (scale - 1.0f) < 1.0e-3f)
        return 1.0f;

    return juce::jlimit (0.25f, 4.0f, std::round (scale * 1000.0f) / 1000.0f);
}

} // namespace

void GlowOverlay::paint (juce::Graphics& g)
{
    const auto pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto picture = describeFrame();
    const auto* withBackdrop = backdropLayerFor (pixelScale);

    // The window leaves the background to the overlay over the backdrop's area, so it is
    // painted there whatever the glow shows: alone when the glow is out, else with the glow
    // laid over it.
    if (picture.isEmpty())
    {
        if (withBackdrop != nullptr)
            drawPixelsIn (g, withBackdrop->backdropImage, withBackdrop->scale, withBackdrop->backdropArea);
        return;
    }

    const auto scale = usableScale (pixelScale);
    auto& layer = layerFor (scale);

    // Paints of other parts of the window reach the overlay too; the buffer is only
    // worked out again when the picture has changed, or when it was worked out along with
    // the composed picture (over whose area only that is kept up to date) and is now to be
    // drawn alone.
    const bool intoComposite = withBackdrop != nullptr;
    if (! layer.isRendered || ! (picture == layer.rendered) || layer.renderedIntoComposite != intoComposite)
    {
        render (layer, picture, intoComposite);
        layer.rendered = picture;
        layer.isRendered = true;
        layer.renderedIntoComposite = intoComposite;
    }

    // Elsewhere, under the cut the buffer is clear and drawing it changes nothing, so it is
    // drawn over the area around the panel only.
    if (withBackdrop != nullptr)
    {
        drawPixelsIn (g, layer.composite, scale, layer.backdropArea);
        drawPixelsIn (g, layer.buffer, scale, layer.glowOnlyArea);
    }
    else
    {
        updateMaskPlan();
        drawPixelsIn (g, layer.buffer, scale, plan.changingArea);
    }
}

namespace
{
// True when every edge of a rectangle times a pixel scale is a whole number.
bool liesOnWholePixels (juce::Rectangle<int> r, float scale)
{
    for (const auto edge : { r.getX(), r.getY(), r.getRight(), r.getBottom() })
        if (const auto at = (float) edge * scale; at != std::floor (at))
            return false;
    return true;
}
} // namespace

void GlowOverlay::drawPixelsIn (juce::Graphics& g,
                                const juce::Image& pixels,
                                float scale,
                                const juce::RectangleList<int>& area) const
{
    // A picture at a pixel scale is drawn a rectangle at a time, and of each rectangle only
    // the part being repainted: the framework's clipping then stays cheap. Its pixels land on
    // whole screen pixels. Each rectangle takes the pixels whose centres lie in it, so that
    // no pixel is drawn twice; one at the overlay's edge reaches the picture's edge.
    const int w = getWidth(), h = getHeight();
    const int pw = pixels.getWidth(), ph = pixels.getHeight();
    auto toPixels = [scale] (int edge, int size, int pixelSize)
    { return edge >= size ? pixelSize : (int) std::ceil ((double) edge * scale - 0.5); };

    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    // Of each rectangle only the part within the clip's bounds is drawn: the framework clips
    // the rest exactly anyway, but every row it is handed costs it time.
    const auto clip = g.getClipBounds();

    for (const auto& r : area)
    {
        auto repainted = r.getIntersection (clip);
        if (repainted.isEmpty() || ! g.clipRegionIntersects (repainted))
            continue;

        // Under a scale the quick test only compares bounds, so there the clip is narrowed to
        // the rectangle to see what of it is repainted. Where its edges do not fall on whole
        // pixels the narrowed clip's edges round, so a pixel is kept to spare.
        if (scale != 1.0f)
        {
            const juce::Graphics::ScopedSaveState probe (g);
            if (! g.reduceClipRegion (liesOnWholePixels (r, scale) ? r : r.expanded (1)))
                continue;
            repainted = g.getClipBounds();
        }

        const auto part =
            juce::Rectangle<int>::leftTopRightBottom (toPixels (r.getX(), w, pw),
                                                      toPixels (r.getY(), h, ph),
                                                      toPixels (r.getRight(), w, pw),
                                                      toPixels (r.getBottom(), h, ph))
                .getIntersection (pixels.getBounds())
                .getIntersection ((repainted.toFloat() * scale).getSmallestIntegerContainer().expanded (1));
        if (part.isEmpty())
            continue;

        g.drawImageTransformed (
            pixels.getClippedImage (part),
            juce::AffineTransform::translation ((float) part.getX(), (float) part.getY()).scaled (1.0f / scale));
    }
}

bool GlowOverlay::drawBackground (juce::Graphics& g, const juce::Image& background)
{
    const auto* layer = backdropLayerFor (g.getInternalContext().getPhysicalPixelScaleFactor());
    if (layer == nullptr || background != layer->backdropImage)
        return false;

    drawPixelsIn (g, background, layer->scale, layer->outsideBackdrop);
    return true;
}

size_t GlowOverlay::cachedBytes() const
{
    auto bytesOf = [] (const auto& vector) { return vector.capacity() * sizeof (vector[0]); };

    size_t bytes = 0;
    for (const auto& layer : layers)
    {
        const auto& p = layer->plan;
        for (const auto* image : { &layer->buffer, &layer->composite })
            bytes += (size_t) (image->getWidth() * image->getHeight()) * sizeof (juce::PixelARGB);
        bytes += bytesOf (p.cutRuns) + bytesOf (p.visibleRuns) + bytesOf (p.fadeRuns) + bytesOf (p.fadeLevels)
                 + bytesOf (p.fadedAlphas);
        for (const auto* places : { &layer->centre, &layer->pointer })
            bytes += bytesOf (places->runs) + bytesOf (places->index);
        bytes += bytesOf (layer->composeRuns) + bytesOf (layer->bufferRuns) + bytesOf (layer->composeAt)
                 + bytesOf (layer->bufferAt) + bytesOf (layer->row) + bytesOf (layer->straightCentre);
        bytes += bytesOf (layer->shownIndex) + bytesOf (layer->fadedEntry) + bytesOf (layer->fadedLevel)
                 + bytesOf (layer->shownTable);
    }
    return bytes;
}

juce::Rectangle<int> GlowOverlay::bufferBoundsAtScale (float scale) const
{
    scale = usableScale (scale);
    if (scale == 1.0f)
        return glowBuffer.getBounds();

    return { juce::jmax (1, juce::roundToInt ((float) glowBuffer.getWidth() * scale)),
             juce::jmax (1, juce::roundToInt ((float) glowBuffer.getHeight() * scale)) };
}

int GlowOverlay::featherAtScale (float scale) const
{
    return juce::roundToInt ((float) featherRadius * usableScale (scale));
}

GlowOverlay::Layer& GlowOverlay::layerFor (float scale)
{
    for (auto& layer : layers)
        if (layer->scale == scale)
            return *layer;

    // One buffer for the window's own scale and one for the last other: a window changing
    // its zoom, or moving between screens, leaves no trail of buffers behind.
    if (scale != 1.0f)
        layers.erase (std::remove_if (layers.begin(), layers.end(), [] (const auto& l) { return l->scale != 1.0f; }),
                      layers.end());

    auto layer = std::make_unique<Layer>();
    layer->scale = scale;
    layers.push_back (std::move (layer));
    return *layers.back();
}

GlowOverlay::MaskBits GlowOverlay::opaqueBitsOf (const juce::Image& mask, int x, int y)
{
    MaskBits bits;
    bits.x = x;
    bits.y = y;

    if (! mask.isValid())
        return bits;

    bits.width = mask.getWidth();
    bits.height = mask.getHeight();
    bits.opaque.resize ((size_t) (bits.width * bits.height));

    const juce::Image::BitmapData data (mask, juce::Image::BitmapData::readOnly);
    for (int my = 0; my < bits.height; ++my)
        for (int mx = 0; mx < bits.width; ++mx)
            bits.opaque[(size_t) (my * bits.width + mx)] = data.getPixelColour (mx, my).getAlpha() >= 1 ? 1 : 0;

    return bits;
}

GlowOverlay::MaskBits GlowOverlay::maskBitsAtScale (float scale) const
{
    const int ox = (int) maskOffsetX;
    const int oy = (int) maskOffsetY;

    if (scale == 1.0f || ! maskImage.isValid())
        return opaqueBitsOf (maskImage, ox, oy);

    // The mask drawn at the scale from its own pixels, cut wherever it has any coverage,
    // as at 1. Every pixel whose centre lies in a pixel cut at 1 is cut too: the glow
    // never shows where a window at 1 shows none, so the areas the timer repaints hold
    // every change at every scale.
    const auto unscaled = opaqueBitsOf (maskImage, 0, 0);
    const double left = (double) ox * scale, top = (double) oy * scale;

    MaskBits bits;
    bits.x = (int) std::floor (left);
    bits.y = (int) std::floor (top);
    bits.width = (int) std::ceil ((double) (ox + unscaled.width) * scale) - bits.x;
    bits.height = (int) std::ceil ((double) (oy + unscaled.height) * scale) - bits.y;
    bits.opaque.resize ((size_t) (bits.width * bits.height));

    juce::Image drawn (juce::Image::ARGB, bits.width, bits.height, true);
    {
        juce::Graphics g (drawn);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (
            maskImage,
            juce::AffineTransform::scale (scale).translated ((float) (left - bits.x), (float) (top - bits.y)));
    }

    const juce::Image::BitmapData data (drawn, juce::Image::BitmapData::readOnly);
    for (int my = 0; my < bits.height; ++my)
    {
        const int unscaledY = (int) std::floor (((double) (bits.y + my) + 0.5) / scale) - oy;

        for (int mx = 0; mx < bits.width; ++mx)
        {
            const int unscaledX = (int) std::floor (((double) (bits.x + mx) + 0.5) / scale) - ox;
            const bool cut = data.getPixelColour (mx, my).getAlpha() >= 1 || unscaled.isOpaque (unscaledX, unscaledY);
            bits.opaque[(size_t) (my * bits.width + mx)] = cut ? 1 : 0;
        }
    }

    return bits;
}

juce::Image GlowOverlay::cutAtScale (float scale, juce::Point<int>& origin) const
{
    const auto bits = maskBitsAtScale (usableScale (scale));
    origin = { bits.x, bits.y };

    if (bits.width <= 0 || bits.height <= 0)
        return {};

    juce::Image cut (juce::Image::ARGB, bits.width, bits.height, true);
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
            if (bits.isOpaque (x, y))
                cut.setPixelAt (x, y, juce::Colours::white);
    return cut;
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
    planMask (plan, opaqueBitsOf (maskImage, ox, oy), featherRadius, bw, bh);
}

void GlowOverlay::planMask (MaskPlan& p, const MaskBits& bits, int feather, int bw, int bh)
{
    p.width = bw;
    p.height = bh;
    p.fadeRadius = feather;

    const int ox = bits.x, oy = bits.y, mw = bits.width, mh = bits.height;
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
            const bool cut = mx < mw && bits.isOpaque (mx, my) && insideBuffer (mx + ox, by);

            if (cut && runStart < 0)
                runStart = mx;

            if (! cut && runStart >= 0)
            {
                p.cutRuns.push_back ({ runStart + ox, by, mx - runStart });
                runStart = -1;
            }
        }
    }

    buildVisibleArea (p);

    if (mw <= 0 || mh <= 0)
        return;

    // The fade: the distance from each position near the mask to its nearest opaque mask
    // pixel within the feather square. Opaque positions themselves are cut, so never faded.
    // Row by row, the nearest opaque column left and right of each position gives the
    // nearest opaque pixel of that row; the nearest of the rows is the nearest of all.
    const int f = feather;
    const int ew = mw + 2 * f; // the mask with the feather square's reach around it
    constexpr int none = std::numeric_limits<int>::min() / 4;
    std::vector<int> nearestLeft ((size_t) (ew * mh)), nearestRight ((size_t) (ew * mh));

    for (int my = 0; my < mh; ++my)
    {
        int last = none;
        for (int ex = 0; ex < ew; ++ex)
        {
            if (bits.isOpaque (ex - f, my))
                last = ex;
            nearestLeft[(size_t) (my * ew + ex)] = last;
        }

        last = -none;
        for (int ex = ew - 1; ex >= 0; --ex)
        {
            if (bits.isOpaque (ex - f, my))
                last = ex;
            nearestRight[(size_t) (my * ew + ex)] = last;
        }
    }

    for (int my = -f; my < mh + f; ++my)
    {
        for (int mx = -f; mx < mw + f; ++mx)
        {
            if (! insideBuffer (mx + ox, my + oy) || bits.isOpaque (mx, my))
                continue;

            int nearest = std::numeric_limits<int>::max();
            for (int dy = -f; dy <= f; ++dy)
            {
                const int row = my + dy;
                if (row < 0 || row >= mh)
                    continue;

                const auto at = (size_t) (row * ew + mx + f);
                const int dx = juce::jmin (mx + f - nearestLeft[at], nearestRight[at] - (mx + f));
                if (dx <= f)
                    nearest = juce::jmin (nearest, dx * dx + dy * dy);
            }

            if (nearest > f * f)
                continue;

            const int bx = mx + ox, by = my + oy;
            if (p.fadeRuns.empty() || p.fadeRuns.back().y != by || p.fadeRuns.back().x + p.fadeRuns.back().width != bx)
                p.fadeRuns.push_back ({ bx, by, 0 });
            ++p.fadeRuns.back().width;
            p.fadeLevels.push_back ((std::uint16_t) nearest);
        }
    }

    // Where each fade run starts among the pixels outside the cut: each lies within one
    // visible run.
    p.fadeVisibleAt = startsAmong (p.fadeRuns, p.visibleRuns);

    // The faded alpha of every alpha at every squared distance: (int) (alpha × distance /
    // feather radius), in single precision as the fade is defined.
    p.fadedAlphas.assign ((size_t) (juce::jmax (0, f) * juce::jmax (0, f) + 1) * 256, 0);
    for (int squared = 0; f > 0 && squared <= f * f; ++squared)
    {
        const auto distance = std::sqrt ((float) squared);
        for (int alpha = 0; alpha < 256; ++alpha)
            p.fadedAlphas[(size_t) squared * 256 + (size_t) alpha] =
                (std::uint8_t) (int) ((float) alpha * distance / (float) f);
    }
}

std::vector<std::uint32_t> GlowOverlay::startsAmong (const std::vector<Run>& runs, const std::vector<Run>& visibleRuns)
{
    std::vector<std::uint32_t> starts;
    starts.reserve (runs.size());
    size_t visible = 0, visibleAt = 0;
    for (const auto& run : runs)
    {
        while (visible < visibleRuns.size() && visibleRuns[visible].endsBefore (run))
            visibleAt += (size_t) visibleRuns[visible++].width;

        const bool within = visible < visibleRuns.size() && visibleRuns[visible].y == run.y
                            && visibleRuns[visible].x <= run.x
                            && run.x + run.width <= visibleRuns[visible].x + visibleRuns[visible].width;
        starts.push_back (within ? (std::uint32_t) (visibleAt + (size_t) (run.x - visibleRuns[visible].x))
                                 : noVisibleAt);
    }
    return starts;
}

void GlowOverlay::planFadedEntries (Layer& layer)
{
    const auto& p = layer.plan;
    const auto& index = layer.centre.index;
    const auto levels = (std::uint32_t) (p.fadedAlphas.size() / 256);

    // Every faded pixel's entry and distance as one key, in the order of the pixels.
    std::vector<std::uint32_t> keys;
    size_t fadeAt = 0;
    for (size_t f = 0; f < p.fadeRuns.size(); fadeAt += (size_t) p.fadeRuns[f++].width)
        if (const auto at = p.fadeVisibleAt[f]; at != noVisibleAt)
            for (int i = 0; i < p.fadeRuns[f].width; ++i)
                keys.push_back ((std::uint32_t) index[at + (size_t) i] * levels + p.fadeLevels[fadeAt + (size_t) i]);

    // The pairs that occur, in order of key (so of entry), each then numbered in that order.
    std::vector<std::uint32_t> pairOfKey ((size_t) layer.centre.entries * levels, 0);
    for (const auto key : keys)
        pairOfKey[key] = 1;

    layer.fadedEntry.clear();
    layer.fadedLevel.clear();
    for (std::uint32_t key = 0; key < (std::uint32_t) pairOfKey.size(); ++key)
    {
        if (pairOfKey[key] == 0)
            continue;
        pairOfKey[key] = (std::uint32_t) layer.centre.entries + (std::uint32_t) layer.fadedEntry.size();
        layer.fadedEntry.push_back ((std::uint16_t) (key / levels));
        layer.fadedLevel.push_back ((std::uint16_t) (key % levels));
    }

    layer.shownIndex.assign (index.begin(), index.end());
    auto key = keys.begin();
    for (size_t f = 0; f < p.fadeRuns.size(); ++f)
        if (const auto at = p.fadeVisibleAt[f]; at != noVisibleAt)
            for (int i = 0; i < p.fadeRuns[f].width; ++i, ++key)
                layer.shownIndex[at + (size_t) i] = pairOfKey[*key];
}

void GlowOverlay::prepareLayer (Layer& layer)
{
    const auto scale = layer.scale;
    const auto bounds = bufferBoundsAtScale (scale);
    const int ox = (int) maskOffsetX, oy = (int) maskOffsetY;
    auto& p = layer.plan;

    const bool sameBuffer = scale == 1.0f ? layer.buffer == glowBuffer : layer.buffer.getBounds() == bounds;
    if (sameBuffer && p.mask == maskImage && p.offsetX == ox && p.offsetY == oy && p.feather == featherRadius
        && p.width == bounds.getWidth() && p.height == bounds.getHeight())
        return;

    if (scale == 1.0f)
    {
        updateMaskPlan();
        p = plan;
        layer.buffer = glowBuffer;
    }
    else
    {
        p = MaskPlan();
        p.mask = maskImage;
        p.offsetX = ox;
        p.offsetY = oy;
        p.feather = featherRadius;
        planMask (p, maskBitsAtScale (scale), featherAtScale (scale), bounds.getWidth(), bounds.getHeight());
        layer.buffer = juce::Image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    }

    // Pixels under the cut are never written again, so they stay clear.
    layer.buffer.clear (layer.buffer.getBounds());
    layer.centre = GradientPlaces();
    layer.pointer = GradientPlaces();
    layer.isRendered = false;
    layer.backdropIsPrepared = false;
}

namespace
{
// The nearest edge at or beyond an edge, going in a direction, that lands on a whole pixel
// at a pixel scale: where the edge times the scale is a whole number exactly, as the
// framework works it out in single precision. None if no edge within a few pixels does.
std::optional<int> wholePixelEdge (int edge, float scale, int direction)
{
    for (int i = 0; i < 8; ++i, edge += direction)
    {
        const auto at = (float) edge * scale;
        if (at == std::floor (at))
            return edge;
    }

    return std::nullopt;
}

bool sameRectangles (const juce::RectangleList<int>& a, const juce::RectangleList<int>& b)
{
    return a.getNumRectangles() == b.getNumRectangles() && std::equal (a.begin(), a.end(), b.begin());
}

// Opaque pixels kept in the framework's ARGB layout and read as RGB: drawn, each replaces
// the pixel under it without a blend. Where RGB pixels are not laid out as the first three
// bytes of ARGB ones, an ARGB image stands in, which gives the same opaque pixels.
class OpaquePixels : public juce::ImagePixelData
{
public:
    OpaquePixels (int w, int h) : juce::ImagePixelData (juce::Image::RGB, w, h), pixels ((size_t) (w * h)) {}

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& data,
                               int x,
                               int y,
                               juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) (y * width + x);
        data.data = reinterpret_cast<juce::uint8*> (pixels.data() + offset);
        data.size = (pixels.size() - offset) * sizeof (juce::PixelARGB);
        data.pixelFormat = juce::Image::RGB;
        data.lineStride = width * (int) sizeof (juce::PixelARGB);
        data.pixelStride = (int) sizeof (juce::PixelARGB);

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        auto* copy = new OpaquePixels (width, height);
        copy->pixels = pixels;
        return *copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    std::vector<juce::PixelARGB> pixels;
};

juce::Image opaquePicture (int width, int height)
{
    static const bool rgbIsArgbWithoutAlpha = []
    {
        const juce::PixelARGB argb (255, 1, 2, 3);
        juce::PixelRGB rgb;
        std::memcpy ((void*) &rgb, &argb, sizeof (rgb));
        return rgb.getRed() == 1 && rgb.getGreen() == 2 && rgb.getBlue() == 3;
    }();

    if (rgbIsArgbWithoutAlpha)
        return juce::Image (new OpaquePixels (width, height));

    return juce::Image (juce::Image::ARGB, width, height, true);
}

// True when an image has no pixel short of opaque inside a rectangle.
bool isOpaqueOver (const juce::Image::BitmapData& data, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (area.getX(), y));
        for (int i = 0; i < area.getWidth(); ++i)
            if (row[i].getAlpha() != 255)
                return false;
    }

    return true;
}
} // namespace

const juce::RectangleList<int>& GlowOverlay::backdropAreaAt (float pixelScale)
{
    static const juce::RectangleList<int> none;
    const auto* layer = backdropLayerFor (pixelScale);
    return layer != nullptr ? layer->backdropArea : none;
}

GlowOverlay::Layer* GlowOverlay::backdropLayerFor (float pixelScale)
{
    // The overlay paints the window's background only while it covers the window and is
    // painted with it.
    const auto* parent = getParentComponent();
    if (backdrop == nullptr || ! glowBuffer.isValid() || ! isVisible() || parent == nullptr
        || getBounds() != parent->getLocalBounds())
        return nullptr;

    auto& layer = layerFor (usableScale (pixelScale));
    prepareLayer (layer);
    prepareBackdrop (layer, pixelScale);
    return layer.backdropArea.isEmpty() ? nullptr : &layer;
}

bool GlowOverlay::siblingsBelowAre (const std::vector<juce::Rectangle<int>>& bounds) const
{
    size_t i = 0;
    if (auto* parent = getParentComponent())
        for (auto* sibling : parent->getChildren())
        {
            if (sibling == this)
                break;
            if (i >= bounds.size() || sibling->getBounds() != bounds[i])
                return false;
            ++i;
        }

    return i == bounds.size();
}

std::vector<GlowOverlay::Run>
    GlowOverlay::partOfRuns (const std::vector<Run>& runs, const std::vector<Run>& others, bool inside)
{
    // Both in rows from the top and each row from the left, with no run overlapping another
    // of its own list.
    std::vector<Run> part;
    size_t next = 0;
    for (const auto& run : runs)
    {
        while (next < others.size() && others[next].endsBefore (run))
            ++next;

        int x = run.x;
        const int end = run.x + run.width;
        for (auto o = next; o < others.size() && others[o].y == run.y && others[o].x < end; ++o)
        {
            const int from = juce::jmax (x, others[o].x), to = juce::jmin (end, others[o].x + others[o].width);
            if (! inside && from > x)
                part.push_back ({ x, run.y, from - x });
            if (inside && to > from)
                part.push_back ({ from, run.y, to - from });
            x = juce::jmax (x, to);
        }
        if (! inside && x < end)
            part.push_back ({ x, run.y, end - x });
    }
    return part;
}

void GlowOverlay::prepareBackdrop (Layer& layer, float pixelScale)
{
    auto image = backdrop (pixelScale);

    if (layer.backdropIsPrepared && layer.backdropImage == image && sameRectangles (layer.preparedReach, backdropReach)
        && siblingsBelowAre (layer.siblingsBelow))
        return;

    layer.backdropIsPrepared = true;
    layer.preparedReach = backdropReach;
    layer.siblingsBelow.clear();
    if (auto* parent = getParentComponent())
        for (auto* sibling : parent->getChildren())
        {
            if (sibling == this)
                break;
            layer.siblingsBelow.push_back (sibling->getBounds());
        }

    layer.backdropImage = image;
    layer.backdropArea.clear();
    layer.backdropPixels.clear();
    layer.composite = {};
    layer.isRendered = false;

    // The area where the glow changes and only the background lies under it, shrunk to
    // edges on whole pixels: there the overlay's pixels and the window's coincide exactly.
    const auto scale = layer.scale;
    updateMaskPlan();

    if (image.isValid() && scale == pixelScale && image.getBounds() == layer.buffer.getBounds())
    {
        juce::RectangleList<int> area (backdropReach);
        area.clipTo (plan.changingArea);
        for (const auto& sibling : layer.siblingsBelow)
            area.subtract (sibling);

        // The background must be opaque there, as the window's is but for a translucent
        // edge left by its scaling: a rectangle gives up its edge rows and columns until it
        // holds no translucent pixel, or is dropped.
        if (image.getFormat() != juce::Image::ARGB)
            layer.backdropImage = image.convertedToFormat (juce::Image::ARGB);

        const juce::Image::BitmapData under (layer.backdropImage, juce::Image::BitmapData::readOnly);
        auto inPixels = [scale] (juce::Rectangle<int> r)
        {
            return juce::Rectangle<int>::leftTopRightBottom ((int) ((float) r.getX() * scale),
                                                             (int) ((float) r.getY() * scale),
                                                             (int) ((float) r.getRight() * scale),
                                                             (int) ((float) r.getBottom() * scale));
        };

        for (const auto& r : area)
        {
            auto left = wholePixelEdge (r.getX(), scale, 1), right = wholePixelEdge (r.getRight(), scale, -1);
            auto top = wholePixelEdge (r.getY(), scale, 1), bottom = wholePixelEdge (r.getBottom(), scale, -1);

            while (left && right && top && bottom && *left < *right && *top < *bottom)
            {
                const auto taken = juce::Rectangle<int>::leftTopRightBottom (*left, *top, *right, *bottom);
                const auto pixels = inPixels (taken);

                if (isOpaqueOver (under, pixels))
                {
                    layer.backdropArea.addWithoutMerging (taken);
                    layer.backdropPixels.push_back (pixels);
                    break;
                }

                if (! isOpaqueOver (under, pixels.withWidth (1)))
                    left = wholePixelEdge (*left + 1, scale, 1);
                else if (! isOpaqueOver (under, pixels.withLeft (pixels.getRight() - 1)))
                    right = wholePixelEdge (*right - 1, scale, -1);
                else if (! isOpaqueOver (under, pixels.withHeight (1)))
                    top = wholePixelEdge (*top + 1, scale, 1);
                else if (! isOpaqueOver (under, pixels.withTop (pixels.getBottom() - 1)))
                    bottom = wholePixelEdge (*bottom - 1, scale, -1);
                else
                    break;
            }
        }
    }

    // The window's own part in two: the rest of the changing area, in small pieces, and
    // everything beyond it, so that a repaint of the changing area draws only the pieces.
    // Each rectangle drawn costs the framework a round of clipping, so neighbours that make
    // one rectangle together are drawn as one; their edges, and so their pixels, stay.
    layer.glowOnlyArea = plan.changingArea;
    layer.glowOnlyArea.subtract (layer.backdropArea);
    layer.glowOnlyArea.consolidate();
    layer.outsideBackdrop = layer.glowOnlyArea;
    juce::RectangleList<int> beyond (getLocalBounds());
    beyond.subtract (plan.changingArea);
    for (const auto& r : beyond)
        layer.outsideBackdrop.addWithoutMerging (r);

    std::vector<Run> backdropRuns;
    for (const auto& r : layer.backdropPixels)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            backdropRuns.push_back ({ r.getX(), y, r.getWidth() });
    std::sort (backdropRuns.begin(),
               backdropRuns.end(),
               [] (const Run& a, const Run& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

    // Outside the cut the glow is composed over the background at every frame; under it the
    // glow is always clear, so the composed picture is the background, set here once. The
    // buffer keeps the pixels outside the cut that are not composed.
    layer.composeRuns = partOfRuns (backdropRuns, layer.plan.visibleRuns, true);
    layer.bufferRuns = partOfRuns (layer.plan.visibleRuns, backdropRuns, false);
    layer.composeAt = startsAmong (layer.composeRuns, layer.plan.visibleRuns);
    layer.bufferAt = startsAmong (layer.bufferRuns, layer.plan.visibleRuns);

    layer.backdropArea.consolidate();

    if (! layer.backdropArea.isEmpty())
    {
        layer.composite = opaquePicture (layer.buffer.getWidth(), layer.buffer.getHeight());

        const juce::Image::BitmapData under (layer.backdropImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData shown (layer.composite, juce::Image::BitmapData::writeOnly);
        for (const auto& run : partOfRuns (backdropRuns, layer.plan.visibleRuns, false))
            std::memcpy (shown.getPixelPointer (run.x, run.y),
                         under.getPixelPointer (run.x, run.y),
                         (size_t) run.width * sizeof (juce::PixelARGB));
    }

    layer.row.resize ((size_t) layer.buffer.getWidth());
}

namespace
{
// A gradient of the glow at a pixel scale, as the framework fills it into an image: at full
// opacity, sampled at pixel centres.
juce::ColourGradient asFilled (juce::ColourGradient gradient, float scale)
{
    if (scale != 1.0f)
    {
        gradient.point1 *= scale;
        gradient.point2 *= scale;
    }

    gradient.multiplyOpacity (1.0f);
    const auto shift = juce::AffineTransform().translated (-0.5f, -0.5f);
    gradient.point1.applyTransform (shift);
    gradient.point2.applyTransform (shift);
    return gradient;
}
} // namespace

void GlowOverlay::render (Layer& layer, const Picture& picture, bool intoComposite)
{
    prepareLayer (layer);

    const juce::Image::BitmapData pixels (layer.buffer, juce::Image::BitmapData::readWrite);
    const auto& p = layer.plan;

    // Where each pixel falls in a gradient's table, as the framework's radial fill finds
    // it: the squared distance from the gradient's centre against the squared radius, then
    // the distance times the table's last index over the radius, rounded.
    auto placePixels = [] (GradientPlaces& places, const juce::ColourGradient& filled, int entries)
    {
        const auto diff = filled.point1 - filled.point2;
        const double maxDist = diff.x * diff.x + diff.y * diff.y;
        const int last = entries - 1;
        const double invScale = last / std::sqrt (maxDist);
        const double gx1 = filled.point1.x, gy1 = filled.point1.y;

        places.index.clear();
        for (const auto& run : places.runs)
        {
            auto dy = run.y - gy1;
            dy *= dy;

            for (int px = run.x; px < run.x + run.width; ++px)
            {
                auto x = px - gx1;
                x *= x;
                x += dy;
                places.index.push_back (
                    (std::uint16_t) (x >= maxDist ? last : juce::roundToInt (std::sqrt (x) * invScale)));
            }
        }
    };

    // The gradient's colour table for this frame; the places of the pixels only when the
    // gradient has moved, which it returns.
    auto tableFor = [&] (GradientPlaces& places,
                         const juce::ColourGradient& gradient,
                         juce::HeapBlock<juce::PixelARGB>& table,
                         auto&& runsToFill)
    {
        const auto filled = asFilled (gradient, layer.scale);
        const int entries = filled.createLookupTable (juce::AffineTransform(), table);

        if (places.entries == entries && places.from == filled.point1 && places.to == filled.point2)
            return false;

        places.entries = entries;
        places.from = filled.point1;
        places.to = filled.point2;
        places.runs = runsToFill();
        placePixels (places, filled, entries);
        return true;
    };

    // The centre glow over every pixel outside the cut, from its table extended by the faded
    // entries the pixels beside the cut show.
    juce::HeapBlock<juce::PixelARGB> centreTable;
    auto& straightCentre = layer.straightCentre;
    auto& shownTable = layer.shownTable;
    if (picture.hasCentre)
    {
        if (tableFor (layer.centre, picture.centre, centreTable, [&] { return p.visibleRuns; }))
            planFadedEntries (layer);

        const auto entries = (size_t) layer.centre.entries;
        // Unpremultiplied only over the entries the faded ones come from (in order of entry).
        straightCentre.resize (entries);
        if (! layer.fadedEntry.empty())
        {
            const auto first = layer.fadedEntry.front(), last = layer.fadedEntry.back();
            glow_pixels::unpremultiplyRow (centreTable.get() + first, straightCentre.data() + first, last - first + 1);
        }

        const auto faded = layer.fadedEntry.size();
        shownTable.resize (entries + faded);
        std::copy (centreTable.get(), centreTable.get() + entries, shownTable.begin());
        for (size_t k = 0; k < faded; ++k)
            shownTable[entries + k] = centreTable[layer.fadedEntry[k]];
        glow_pixels::fadeEntries (shownTable.data() + entries,
                                  layer.fadedEntry.data(),
                                  layer.fadedLevel.data(),
                                  (int) faded,
                                  straightCentre.data(),
                                  p.fadedAlphas.data());
    }

    // The pointer glow goes over it: beyond its radius it is fully transparent and leaves
    // the buffer as it is, so only the square around its circle is blended.
    juce::HeapBlock<juce::PixelARGB> pointerTable;
    if (picture.hasPointer)
    {
        auto runsInReach = [&]
        {
            const auto reach = picture.pointerReach.toFloat()
                                   .transformedBy (juce::AffineTransform::scale (layer.scale))
                                   .getSmallestIntegerContainer();
            std::vector<Run> runs;
            for (const auto& run : p.visibleRuns)
            {
                if (run.y < reach.getY() || run.y >= reach.getBottom())
                    continue;
                const int x0 = juce::jmax (run.x, reach.getX());
                const int x1 = juce::jmin (run.x + run.width, reach.getRight());
                if (x1 > x0)
                    runs.push_back ({ x0, run.y, x1 - x0 });
            }
            return runs;
        };

        tableFor (layer.pointer, picture.pointer, pointerTable, runsInReach);
    }

    // Row by row, so that each row is built and used while it is at hand. Where the overlay
    // paints the background, the row goes from the table straight over the background into
    // the composed picture, and into the buffer for the rest. Only where the pointer glow
    // lies is the row built aside first: the centre glow, the pointer glow over it, then the
    // fade. A row the table cannot fade, or one going into the buffer alone, is built aside
    // whole.
    std::optional<juce::Image::BitmapData> under, shown;
    intoComposite = intoComposite && layer.composite.isValid();
    if (intoComposite)
    {
        under.emplace (layer.backdropImage, juce::Image::BitmapData::readOnly);
        shown.emplace (layer.composite, juce::Image::BitmapData::writeOnly);
        jassert (layer.row.size() == (size_t) p.width);
    }

    const auto* shownIndex = layer.shownIndex.data();
    const auto& visibleRuns = p.visibleRuns;
    const auto& pointerRuns = layer.pointer.runs;
    const auto& fadeRuns = p.fadeRuns;
    const auto& composeRuns = layer.composeRuns;
    const auto& bufferRuns = layer.bufferRuns;
    size_t visible = 0, centreAt = 0, pointer = 0, pointerAt = 0, fade = 0, fadeAt = 0, composed = 0, kept = 0;

    auto inTable = [&] (size_t fadeRun) { return picture.hasCentre && p.fadeVisibleAt[fadeRun] != noVisibleAt; };

    // Moves past a row's runs, counting their pixels.
    auto passRow = [] (int y, const std::vector<Run>& runs, size_t& next, size_t& pixelsPassed)
    {
        for (; next < runs.size() && runs[next].y == y; ++next)
            pixelsPassed += (size_t) runs[next].width;
    };

    for (int y = 0; y < p.height; ++y)
    {
        // The row's runs of each kind, from where each starts among its pixels.
        const auto visibleInRow = visible, pointerInRow = pointer, fadeInRow = fade;
        const auto centreAtRow = centreAt, pointerAtRow = pointerAt, fadeAtRow = fadeAt;
        passRow (y, visibleRuns, visible, centreAt);
        if (picture.hasPointer)
            passRow (y, pointerRuns, pointer, pointerAt);
        passRow (y, fadeRuns, fade, fadeAt);

        auto pointerOver = [&] (const Run& run)
        {
            return std::any_of (pointerRuns.begin() + (std::ptrdiff_t) pointerInRow,
                                pointerRuns.begin() + (std::ptrdiff_t) pointer,
                                [&run] (const Run& r) { return r.x < run.x + run.width && run.x < r.x + r.width; });
        };

        // The span built aside, [from, to): where the pointer glow lies. Beside it the
        // pointer glow is clear, so there the table's faded entries are what the fade gives.
        int from = 0, to = 0;
        if (pointer > pointerInRow)
            from = pointerRuns[pointerInRow].x, to = pointerRuns[pointer - 1].x + pointerRuns[pointer - 1].width;

        bool whole = ! intoComposite || ! picture.hasCentre;
        for (auto f = fadeInRow; f < fade && ! whole; ++f)
            whole = ! inTable (f);
        if (whole)
            from = 0, to = p.width;

        auto* line = intoComposite ? layer.row.data() : reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

        for (auto v = visibleInRow, at = centreAtRow; v < visible; at += (size_t) visibleRuns[v++].width)
        {
            const auto& run = visibleRuns[v];
            const int x0 = juce::jmax (run.x, from), x1 = juce::jmin (run.x + run.width, to);
            if (x1 <= x0)
                continue;

            if (picture.hasCentre)
            {
                const auto* index = shownIndex + at + (size_t) (x0 - run.x);
                for (int i = 0; i < x1 - x0; ++i)
                    line[x0 + i] = shownTable[index[i]];
            }
            else
            {
                std::memset ((void*) (line + x0), 0, (size_t) (x1 - x0) * sizeof (juce::PixelARGB));
            }
        }

        // Under the pointer glow the fade is worked on the pixels themselves, after the
        // pointer glow: there the centre's own entries go first.
        for (auto f = fadeInRow; f < fade; ++f)
        {
            const auto& run = fadeRuns[f];
            if (inTable (f) && pointerOver (run))
            {
                const auto* index = layer.centre.index.data() + p.fadeVisibleAt[f];
                for (int i = 0; i < run.width; ++i)
                    line[run.x + i] = centreTable[index[i]];
            }
        }

        for (auto r = pointerInRow, at = pointerAtRow; r < pointer; at += (size_t) pointerRuns[r++].width)
        {
            auto* row = line + pointerRuns[r].x;
            glow_pixels::blendEntries (
                row, pointerTable.get(), layer.pointer.index.data() + at, row, pointerRuns[r].width);
        }

        // The rest of the fade: the alpha scaled by the distance over the feather radius
        // (looked up), the colour kept.
        for (auto f = fadeInRow, at = fadeAtRow; f < fade; at += (size_t) fadeRuns[f++].width)
            if (! inTable (f) || pointerOver (fadeRuns[f]))
                glow_pixels::fadeRow (
                    line + fadeRuns[f].x, p.fadeLevels.data() + at, fadeRuns[f].width, p.fadedAlphas.data());

        if (! intoComposite)
            continue;

        // A run's pixels before the span, within it and after it.
        auto inThree = [from, to] (const Run& run, auto&& fromTable, auto&& fromRow)
        {
            const int end = run.x + run.width;
            const int a = juce::jlimit (run.x, end, from), b = juce::jlimit (a, end, to);
            if (a > run.x)
                fromTable (run.x, a);
            if (b > a)
                fromRow (a, b);
            if (end > b)
                fromTable (b, end);
        };

        for (; composed < composeRuns.size() && composeRuns[composed].y == y; ++composed)
        {
            const auto& run = composeRuns[composed];
            auto* out = reinterpret_cast<juce::PixelARGB*> (shown->getPixelPointer (0, y));
            const auto* background = reinterpret_cast<const juce::PixelARGB*> (under->getPixelPointer (0, y));
            const auto* index = shownIndex + layer.composeAt[composed];
            inThree (
                run,
                [&] (int x0, int x1) {
                    glow_pixels::blendEntries (
                        background + x0, shownTable.data(), index + (x0 - run.x), out + x0, x1 - x0);
                },
                [&] (int x0, int x1) { glow_pixels::blendRow (background + x0, line + x0, out + x0, x1 - x0); });
        }

        for (; kept < bufferRuns.size() && bufferRuns[kept].y == y; ++kept)
        {
            const auto& run = bufferRuns[kept];
            auto* out = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));
            const auto* index = shownIndex + layer.bufferAt[kept];
            inThree (
                run,
                [&] (int x0, int x1)
                {
                    for (int x = x0; x < x1; ++x)
                        out[x] = shownTable[index[x - run.x]];
                },
                [&] (int x0, int x1)
                { std::memcpy ((void*) (out + x0), line + x0, (size_t) (x1 - x0) * sizeof (juce::PixelARGB)); });
        }
    }
}

void GlowOverlay::buildVisibleArea (MaskPlan& plan)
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
    plan.visibleRuns.clear();
    for (int y = 0; y < bh; ++y)
        for (const auto& [x, width] : spansOfRow (y))
            plan.visibleRuns.push_back ({ x, y, width });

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
