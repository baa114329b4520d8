// LinearImageSlider: the mix handle's geometry, painting, mouse handling and keys.

#include "LinearImageSlider.h"

#include "ControlWindow.h"
#include "ImageHandle.h"
#include "KeyboardNavigation.h"

#include <cmath>

// Turns the slider's value into a handle centre between handleMinX and handleMaxX and back,
// linearly, and builds painting, hit testing, the painted area and the focus outline on that
// centre. A press within 20 pixels of the handle keeps the pointer's offset from the handle
// through the drag; a press farther off first jumps the handle under the pointer. Hover and press
// reports go to the window ControlWindow::of finds, when there is one. Keys and focus changes go
// to KeyboardNavigation.
LinearImageSlider::LinearImageSlider() : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    // The keyboard steps of 0.01 and 0.1 are whole multiples of this 0.001 interval, so they land
    // on it exactly.
    setRange (0.0, 1.0, 0.001);
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    setOpaque (false);
    // The handle reaches past the bounds, which is why getPaintedArea and valueChanged cover more
    // than the bounds.
    setPaintingIsUnclipped (true);
    setWantsKeyboardFocus (true);
}

LinearImageSlider::~LinearImageSlider() = default;

juce::Rectangle<int> LinearImageSlider::getPaintedArea() const
{
    if (! handleImage.isValid())
        return getBounds();

    // The handle is drawn at half its pixel size, as image_handle::draw draws it.
    const auto w = (float) handleImage.getWidth() * 0.5f, h = (float) handleImage.getHeight() * 0.5f;
    const auto ends = juce::Rectangle<float> (juce::Point<float> (handleMinX, getHandleY()),
                                              juce::Point<float> (handleMaxX, getHandleY()));
    // The handle's box at both ends of its travel plus two pixels, joined with the local bounds
    // and moved into parent coordinates. For example, a 40x20 image drawn 20x10, with ends at 10
    // and 90 and handle y 5, covers x 0 to 100 and y 0 to 10 before the margin.
    return ends.expanded (w * 0.5f, h * 0.5f).getSmallestIntegerContainer().expanded (2).getUnion (getLocalBounds())
           + getPosition();
}

float LinearImageSlider::getHandleX() const
{
    // With ends at 10 and 90, a value of 0.25 puts the centre at 30.
    const auto p = (float) ((getValue() - getMinimum()) / (getMaximum() - getMinimum()));
    return handleMinX + (handleMaxX - handleMinX) * p;
}

double LinearImageSlider::valueForHandleX (float handleX) const
{
    // This is the inverse of getHandleX. An x beyond the ends gives a value outside the range, so
    // callers clamp the x first.
    return getMinimum() + (getMaximum() - getMinimum()) * (double) ((handleX - handleMinX) / (handleMaxX - handleMinX));
}

void LinearImageSlider::mouseEnter (const juce::MouseEvent&)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlHoverStarted (*this);
}

void LinearImageSlider::mouseExit (const juce::MouseEvent&)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlHoverEnded (*this);
}

void LinearImageSlider::mouseDown (const juce::MouseEvent& e)
{
    if (auto* window = ControlWindow::of (*this))
        window->controlPressed (*this);

    // The window has already heard of the press, whatever the button; only the left button moves
    // the handle.
    if (! e.mods.isLeftButtonDown())
        return;

    dragStartX = e.position.x;
    // The drag moves the handle by the pointer's travel from here, so the handle keeps its offset
    // under the pointer.
    dragStartHandleX = getHandleX();

    // A press beside the handle first brings the handle's centre under the pointer.
    if (std::abs (dragStartX - dragStartHandleX) > 20.0f)
    {
        const auto target = juce::jlimit (handleMinX, handleMaxX, dragStartX);
        setValue (valueForHandleX (target), juce::sendNotificationSync);
        // The later drag is then measured from the handle's new place.
        dragStartHandleX = target;
    }

    repaint();
}

void LinearImageSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    // For example, after a press at 50 on a handle at 45, a drag to 70 puts the handle at 65,
    // within the ends.
    const auto handleX = juce::jlimit (handleMinX, handleMaxX, e.position.x - dragStartX + dragStartHandleX);
    setValue (valueForHandleX (handleX), juce::sendNotificationSync);
    repaint();
}

void LinearImageSlider::mouseUp (const juce::MouseEvent& e)
{
    dragStartX = 0.0f;
    dragStartHandleX = 0.0f;
    juce::Slider::mouseUp (e);
}

bool LinearImageSlider::hitTest (int x, int y)
{
    if (! handleImage.isValid())
        return false;

    const auto hx = getHandleX();
    const auto hy = getHandleY();
    // The grab area is the drawn image's half-extents (a quarter of its pixel size) plus 5 pixels,
    // around the handle centre.
    const auto halfWidth = (float) handleImage.getWidth() / 4.0f + 5.0f;
    const auto halfHeight = (float) handleImage.getHeight() / 4.0f + 5.0f;
    const auto px = (float) x;
    const auto py = (float) y;

    return px >= hx - halfWidth && px <= hx + halfWidth && py >= hy - halfHeight && py <= hy + halfHeight;
}

void LinearImageSlider::paint (juce::Graphics& g)
{
    if (! handleImage.isValid())
        return;

    image_handle::draw (g, handleImage, { getHandleX(), getHandleY() });
}

void LinearImageSlider::resized() {}

void LinearImageSlider::valueChanged()
{
    // The handle is drawn partly outside the bounds, so the parent repaints around them.
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (40, 5).getIntersection (parent->getLocalBounds()));

    repaint();

    // The ring only needs to follow the handle while this slider has the focus.
    if (hasKeyboardFocus (false))
        KeyboardNavigation::focusChangedIn (*this);
}

bool LinearImageSlider::keyPressed (const juce::KeyPress& key)
{
    return KeyboardNavigation::handleSliderKey (*this, key);
}

void LinearImageSlider::focusGained (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

void LinearImageSlider::focusLost (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

juce::Path LinearImageSlider::getFocusOutline() const
{
    juce::Path outline;

    if (handleImage.isValid())
    {
        // A pill round the drawn handle, two pixels clear of it.
        const auto width = (float) handleImage.getWidth() * 0.5f + 4.0f;
        // A 40x20 image gives a 24x14 pill with radius 7, so its ends are fully round.
        const auto height = (float) handleImage.getHeight() * 0.5f + 4.0f;
        outline.addRoundedRectangle (
            getHandleX() - width * 0.5f, getHandleY() - height * 0.5f, width, height, height * 0.5f);
    }

    return outline;
}
