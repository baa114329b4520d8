// ArcSlider: handle and knob geometry, painting, the mouse laws of both modes, and its keys.

#include "ArcSlider.h"

#include "ControlWindow.h"
#include "ImageHandle.h"
#include "KeyboardNavigation.h"

#include <cmath>

namespace
{
constexpr auto twoPi = juce::MathConstants<float>::twoPi;

// Angle of a vector in [0, 2pi).
float positiveAngle (float dy, float dx)
{
    auto angle = std::atan2 (dy, dx);
    return angle < 0.0f ? angle + twoPi : angle;
}

// The shorter signed way from a0 to a1.
float shorterSpan (float a0, float a1)
{
    auto span = a1 - a0;
    if (span > juce::MathConstants<float>::pi)
        span -= twoPi;
    else if (span < -juce::MathConstants<float>::pi)
        span += twoPi;
    return span;
}
} // namespace

ArcSlider::ArcSlider() : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.001);
    setWantsKeyboardFocus (true);
}

ArcSlider::~ArcSlider() = default;

void ArcSlider::setArcParameters (float referenceX,
                                  float referenceY,
                                  float pathStartX,
                                  float pathStartY,
                                  float pathEndX,
                                  float pathEndY,
                                  const juce::Image& handle)
{
    arcCentreX = referenceX;
    arcCentreY = referenceY;
    startX = pathStartX;
    startY = pathStartY;
    endX = pathEndX;
    endY = pathEndY;
    arcWidth = 24.38f;
    arcHeight = 70.6f;
    handleImage = handle;
    repaint();
}

float ArcSlider::getProportion() const { return (float) ((getValue() - getMinimum()) / (getMaximum() - getMinimum())); }

bool ArcSlider::isStraightPath() const noexcept { return std::abs (endX - startX) < 2.0f; }

juce::Point<float> ArcSlider::calculateHandlePosition (float proportion) const
{
    const auto t = juce::jlimit (0.0f, 1.0f, proportion);

    if (t < 0.001f)
        return { startX, startY };

    if (t > 0.999f)
        return { endX, endY };

    if (isStraightPath())
    {
        const auto halfLength = std::abs (endY - startY) / 2.0f;
        if (halfLength <= 0.0f)
            return { startX, startY };

        // Half an ellipse over the start-end segment, bulging away from the knob.
        const auto y = startY + t * (endY - startY);
        const auto u = juce::jlimit (-1.0f, 1.0f, (y - (startY + endY) / 2.0f) / halfLength);
        const auto bulge = (0.7f * arcWidth + 3.0f) * std::sqrt (1.0f - u * u);
        const auto x = std::abs (startX - arcCentreX) < 15.0f ? startX - bulge : startX + bulge;
        return { x, y };
    }

    const auto a0 = positiveAngle (startY - arcCentreY, startX - arcCentreX);
    const auto a1 = positiveAngle (endY - arcCentreY, endX - arcCentreX);
    const auto angle = a0 + t * shorterSpan (a0, a1);
    return { arcCentreX + std::cos (angle) * arcWidth / 2.0f, arcCentreY + std::sin (angle) * arcHeight / 2.0f };
}

float ArcSlider::proportionForPointer (juce::Point<float> pointer) const
{
    if (handleImage.isValid())
    {
        if (isStraightPath())
        {
            if (endY == startY)
                return dragStartProportion;

            return (pointer.y - dragStartPosition.y) / (endY - startY) + dragStartProportion;
        }

        // The pointer's angle about the reference point, projected onto the arc.
        const auto a0 = positiveAngle (startY - arcCentreY, startX - arcCentreX);
        const auto a1 = positiveAngle (endY - arcCentreY, endX - arcCentreX);
        const auto span = shorterSpan (a0, a1);
        auto r = positiveAngle (pointer.y - arcCentreY, pointer.x - arcCentreX) - a0;

        if (span > 0.0f && r < 0.0f)
            r += twoPi;
        else if (span < 0.0f && r > 0.0f)
            r -= twoPi;

        if (std::abs (span) <= 0.001f)
            return 0.0f;

        // Off the arc, the pointer belongs to whichever end it is angularly nearer to, so
        // a pointer just behind the start reads as the start rather than the far end.
        const auto t = r / span;
        if (t > 1.0f)
        {
            const auto pastEnd = (t - 1.0f) * std::abs (span);
            const auto beforeStart = twoPi - t * std::abs (span);
            return beforeStart < pastEnd ? 0.0f : 1.0f;
        }

        return t;
    }

    // The knob: 150 pixels of vertical travel cover the range, upwards increasing.
    return (pointer.y - dragStartPosition.y) / -150.0f + dragStartProportion;
}

void ArcSlider::mouseEnter (const juce::MouseEvent&)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlHoverStarted (*this);
}

void ArcSlider::mouseExit (const juce::MouseEvent&)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlHoverEnded (*this);
}

void ArcSlider::mouseDown (const juce::MouseEvent& e)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlPressed (*this);

    if (e.mods.isLeftButtonDown() && (handleImage.isValid() || indicatorImage.isValid()))
    {
        dragStartPosition = e.position;
        dragStartProportion = getProportion();
        repaint();
        return;
    }

    juce::Slider::mouseDown (e);
}

void ArcSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || ! (handleImage.isValid() || indicatorImage.isValid()))
    {
        juce::Slider::mouseDrag (e);
        return;
    }

    const auto t = juce::jlimit (0.0f, 1.0f, proportionForPointer (e.position));
    setValue (getMinimum() + (getMaximum() - getMinimum()) * (double) t, juce::sendNotificationSync);
    repaint();
}

void ArcSlider::mouseUp (const juce::MouseEvent& e)
{
    dragStartPosition = {};
    dragStartProportion = 0.0f;
    juce::Slider::mouseUp (e);
}

void ArcSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    juce::Slider::mouseWheelMove (e, wheel);
}

bool ArcSlider::hitTest (int x, int y)
{
    const juce::Point<float> point ((float) x, (float) y);

    if (handleImage.isValid())
    {
        const auto handle = calculateHandlePosition (getProportion());
        const auto halfWidth = (float) handleImage.getWidth() / 4.0f + 10.0f;
        const auto halfHeight = (float) handleImage.getHeight() / 4.0f + 10.0f;

        if (point.x >= handle.x - halfWidth && point.x <= handle.x + halfWidth && point.y >= handle.y - halfHeight
            && point.y <= handle.y + halfHeight)
            return true;
    }

    if (indicatorImage.isValid())
    {
        const auto radius = (float) juce::jmax (indicatorImage.getWidth(), indicatorImage.getHeight()) * 0.25f;
        return getKnobPivot().getDistanceFrom (point) <= radius;
    }

    return false;
}

juce::Rectangle<int> ArcSlider::getPaintedArea() const
{
    juce::Rectangle<float> area;
    auto add = [&area] (juce::Rectangle<float> r) { area = area.isEmpty() ? r : area.getUnion (r); };

    // The indicator turns about the pivot: its half-size picture's corners stay within half
    // its diagonal.
    if (indicatorImage.isValid())
    {
        const auto reach = std::hypot ((float) indicatorImage.getWidth(), (float) indicatorImage.getHeight()) * 0.25f;
        add (juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (getKnobPivot()));
    }

    // The handle anywhere along its path, sampled finely enough that a margin of 2 holds
    // what lies between the samples.
    if (handleImage.isValid())
        for (int i = 0; i <= 200; ++i)
            add (juce::Rectangle<float> ((float) handleImage.getWidth() * 0.5f, (float) handleImage.getHeight() * 0.5f)
                     .withCentre (calculateHandlePosition ((float) i / 200.0f)));

    return area.getSmallestIntegerContainer().expanded (2) + getPosition();
}

void ArcSlider::paint (juce::Graphics& g)
{
    const auto p = getProportion();

    // The knob paints unclipped, so it is asked to paint whenever the window repaints
    // anything near it; each picture is drawn only where the repaint reaches it (see
    // image_handle::draw).
    if (indicatorImage.isValid())
    {
        // 1 degree at the minimum up to 261 degrees at the maximum, clockwise.
        const auto rotation = 4.537856f * p + 0.017453292f;
        const auto pivot = getKnobPivot();
        const auto transform =
            juce::AffineTransform::scale (0.5f)
                .translated (-(float) indicatorImage.getWidth() / 4.0f, -(float) indicatorImage.getHeight() / 4.0f)
                .rotated (rotation)
                .translated (pivot.x, pivot.y);
        const auto drawn =
            indicatorImage.getBounds().toFloat().transformedBy (transform).getSmallestIntegerContainer().expanded (1);

        const juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (drawn))
            g.drawImageTransformed (indicatorImage, transform, false);
    }

    if (handleImage.isValid())
        image_handle::draw (g, handleImage, calculateHandlePosition (p));
}

void ArcSlider::resized() {}

void ArcSlider::valueChanged()
{
    repaint();

    if (hasKeyboardFocus (false))
        KeyboardNavigation::focusChangedIn (*this);
}

bool ArcSlider::keyPressed (const juce::KeyPress& key) { return KeyboardNavigation::handleSliderKey (*this, key); }

void ArcSlider::focusGained (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

void ArcSlider::focusLost (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

juce::Path ArcSlider::getFocusOutline() const
{
    juce::Path outline;

    if (handleImage.isValid())
    {
        // A circle round the drawn handle, two pixels clear of it.
        const auto centre = calculateHandlePosition (getProportion());
        const auto radius = (float) juce::jmax (handleImage.getWidth(), handleImage.getHeight()) * 0.25f + 2.0f;
        outline.addEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
    }
    else if (indicatorImage.isValid())
    {
        // The knob's grab area, a circle about its pivot.
        const auto radius = (float) juce::jmax (indicatorImage.getWidth(), indicatorImage.getHeight()) * 0.25f + 2.0f;
        const auto pivot = getKnobPivot();
        outline.addEllipse (pivot.x - radius, pivot.y - radius, radius * 2.0f, radius * 2.0f);
    }

    return outline;
}
