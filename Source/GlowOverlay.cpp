#include "GlowOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// The framework unpremultiplies a colour channel c of alpha a as min (255, c * 255 / a).
const std::uint8_t* unpremultiplyTable()
{
    static const auto table = []
    {
        std::vector<std::uint8_t> t (256 * 256);
        for (std::uint32_t a = 1; a < 256; ++a)
            for (std::uint32_t c = 0; c < 256; ++c)
                t[a * 256 + c] = (std::uint8_t) juce::jmin (255u, (c * 255u) / a);
        return t;
    }();
    return table.data();
}
} // namespace

void GlowOverlay::paint (juce::Graphics& g)
{
    const auto picture = describeFrame();
    if (picture.isEmpty())
        return;

    const auto scale = usableScale (g.getInternalContext().getPhysicalPixelScaleFactor());
    auto& layer = layerFor (scale);

    // Paints of other parts of the window reach the overlay too; the buffer is only
    // worked out again when the picture has changed.
    if (! layer.isRendered || ! (picture == layer.rendered))
    {
        render (layer, picture);
        layer.rendered = picture;
        layer.isRendered = true;
    }

    // Under the cut the buffer is clear and drawing it changes nothing, so it is drawn over
    // the area around the panel only, a rectangle at a time: the framework then clips each
    // draw to the area being repainted cheaply. Buffer pixels land on whole screen pixels.
    // Each rectangle takes the buffer pixels whose centres lie in it, so that no pixel is
    // drawn twice and every pixel outside the cut is drawn (it is cut wherever its centre
    // lies in a pixel cut at 1); one at the window's edge reaches the buffer's edge.
    auto toPixels = [scale] (int edge, int size, int pixelSize)
    { return edge >= size ? pixelSize : (int) std::ceil ((double) edge * scale - 0.5); };
    const int w = glowBuffer.getWidth(), h = glowBuffer.getHeight();
    const int pw = layer.buffer.getWidth(), ph = layer.buffer.getHeight();
    updateMaskPlan();
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    for (const auto& r : plan.changingArea)
    {
        if (! g.clipRegionIntersects (r))
            continue;

        const auto pixels = juce::Rectangle<int>::leftTopRightBottom (toPixels (r.getX(), w, pw),
                                                                      toPixels (r.getY(), h, ph),
                                                                      toPixels (r.getRight(), w, pw),
                                                                      toPixels (r.getBottom(), h, ph))
                                .getIntersection (layer.buffer.getBounds());
        if (! pixels.isEmpty())
            g.drawImageTransformed (layer.buffer.getClippedImage (pixels),
                                    juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                        .scaled (1.0f / scale));
    }
}

size_t GlowOverlay::cachedBytes() const
{
    auto bytesOf = [] (const auto& vector) { return vector.capacity() * sizeof (vector[0]); };

    size_t bytes = 0;
    for (const auto& layer : layers)
    {
        const auto& p = layer->plan;
        bytes += (size_t) (layer->buffer.getWidth() * layer->buffer.getHeight()) * sizeof (juce::PixelARGB);
        bytes += bytesOf (p.cutRuns) + bytesOf (p.visibleRuns) + bytesOf (p.fadePixels);
        for (const auto* places : { &layer->centre, &layer->pointer })
            bytes += bytesOf (places->runs) + bytesOf (places->index);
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

            if (nearest <= f * f)
                p.fadePixels.push_back ({ mx + ox, my + oy, std::sqrt ((float) nearest) });
        }
    }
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

void GlowOverlay::render (Layer& layer, const Picture& picture)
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
    // gradient has moved.
    auto tableFor = [&] (GradientPlaces& places,
                         const juce::ColourGradient& gradient,
                         juce::HeapBlock<juce::PixelARGB>& table,
                         auto&& runsToFill)
    {
        const auto filled = asFilled (gradient, layer.scale);
        const int entries = filled.createLookupTable (juce::AffineTransform(), table);

        if (places.entries != entries || places.from != filled.point1 || places.to != filled.point2)
        {
            places.entries = entries;
            places.from = filled.point1;
            places.to = filled.point2;
            places.runs = runsToFill();
            placePixels (places, filled, entries);
        }
    };

    // The centre glow over every pixel outside the cut.
    juce::HeapBlock<juce::PixelARGB> centreTable;
    if (picture.hasCentre)
        tableFor (layer.centre, picture.centre, centreTable, [&] { return p.visibleRuns; });

    size_t k = 0;
    for (const auto& run : p.visibleRuns)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (run.x, run.y));

        if (picture.hasCentre)
        {
            const auto* index = layer.centre.index.data() + k;
            for (int i = 0; i < run.width; ++i)
                row[i] = centreTable[index[i]];
        }
        else
        {
            std::memset ((void*) row, 0, (size_t) run.width * sizeof (juce::PixelARGB));
        }

        k += (size_t) run.width;
    }

    // The pointer glow over it: beyond its radius it is fully transparent and leaves the
    // buffer as it is, so only the square around its circle is blended.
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

        juce::HeapBlock<juce::PixelARGB> pointerTable;
        tableFor (layer.pointer, picture.pointer, pointerTable, runsInReach);

        k = 0;
        for (const auto& run : layer.pointer.runs)
        {
            auto* row = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (run.x, run.y));
            const auto* index = layer.pointer.index.data() + k;
            for (int i = 0; i < run.width; ++i)
                row[i].blend (pointerTable[index[i]]);
            k += (size_t) run.width;
        }
    }

    // The fade beside the cut: the alpha scaled by the distance over the feather radius,
    // the colour kept, as the pixel's unpremultiplied colour with the new alpha.
    const auto* unpremultiplied = unpremultiplyTable();
    const auto feather = (float) p.fadeRadius;
    for (const auto& fade : p.fadePixels)
    {
        auto& pixel = *reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (fade.x, fade.y));
        const auto alpha = pixel.getAlpha();
        if (alpha < 1)
            continue;

        const auto* toStraight = unpremultiplied + alpha * 256;
        const auto faded = (juce::uint8) (int) ((float) alpha * fade.distance / feather);
        auto straight = juce::PixelARGB (
            faded, toStraight[pixel.getRed()], toStraight[pixel.getGreen()], toStraight[pixel.getBlue()]);
        straight.premultiply();
        pixel = straight;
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
