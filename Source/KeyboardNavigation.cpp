// KeyboardNavigation: focus order, focus ring and slider keys of the window.

#include "KeyboardNavigation.h"

#include "ArcSlider.h"
#include "ControlWindow.h"
#include "CustomDropdown.h"
#include "LinearImageSlider.h"

#include <cmath>

namespace
{
// The colour of the note texts, so the ring reads as part of the artwork.
const juce::Colour ringColour { 0xd4e6d1b5 };
constexpr float ringThickness = 1.0f;

// The outline of a control in its own coordinates: around what it draws, not around its
// bounds, since the three knobs of a line share one rectangle.
juce::Path localOutline (juce::Component& control)
{
    if (auto* arc = dynamic_cast<ArcSlider*> (&control))
        return arc->getFocusOutline();

    if (auto* linear = dynamic_cast<LinearImageSlider*> (&control))
        return linear->getFocusOutline();

    juce::Path outline;

    // An open list is its own sign of focus; the ring would cross it.
    if (auto* dropdown = dynamic_cast<CustomDropdown*> (&control); dropdown != nullptr && dropdown->popupOpen)
        return outline;

    if (! control.getLocalBounds().isEmpty())
        outline.addRoundedRectangle (control.getLocalBounds().toFloat().reduced (0.5f), 3.0f);

    return outline;
}
} // namespace

KeyboardNavigation::KeyboardNavigation (juce::Component& windowToServe) : window (windowToServe)
{
    window.addMouseListener (this, true);
}

KeyboardNavigation::~KeyboardNavigation() { window.removeMouseListener (this); }

bool KeyboardNavigation::handleTab (const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::tabKey)
        return false;

    const bool forwards = ! key.getModifiers().isShiftDown();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Focus the framework handed out by itself (a window that was activated) was never
    // seen by the user, so the first Tab starts at the beginning rather than after it.
    const bool continueFromFocused =
        focused != nullptr && window.isParentOf (focused) && (ringShown || focused == focusedByClick.get());

    setRingShown (true);

    if (continueFromFocused)
    {
        focused->moveKeyboardFocusToSibling (forwards);
    }
    else if (auto traverser = window.createKeyboardFocusTraverser())
    {
        const auto all = traverser->getAllComponents (&window);
        if (! all.empty())
            (forwards ? all.front() : all.back())->grabKeyboardFocus();
    }

    focusedControlChanged();
    return true;
}

void KeyboardNavigation::keyboardUsed() { setRingShown (true); }

void KeyboardNavigation::focusedControlChanged() { repaintRing(); }

juce::Path KeyboardNavigation::getRingOutline() const
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (! ringShown || focused == nullptr || ! window.isParentOf (focused) || ! focused->isShowing())
        return {};

    auto outline = localOutline (*focused);
    const auto origin = window.getLocalPoint (focused, juce::Point<float>());
    outline.applyTransform (juce::AffineTransform::translation (origin.x, origin.y));
    return outline;
}

void KeyboardNavigation::paintRing (juce::Graphics& g) const
{
    const auto outline = getRingOutline();
    if (outline.isEmpty())
        return;

    g.setColour (ringColour);
    g.strokePath (outline, juce::PathStrokeType (ringThickness));
}

void KeyboardNavigation::keyUsedBy (juce::Component& control)
{
    if (auto* window = ControlWindow::around (control))
        window->keyboardUsed();
}

void KeyboardNavigation::focusChangedIn (juce::Component& control)
{
    if (auto* window = ControlWindow::around (control))
        window->focusedControlChanged();
}

bool KeyboardNavigation::handleSliderKey (juce::Slider& slider, const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;

    const auto step = mods.isShiftDown() ? largeStep : smallStep;
    const auto code = key.getKeyCode();
    double target = 0.0;

    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey)
        target = slider.getValue() + step;
    else if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        target = slider.getValue() - step;
    else if (code == juce::KeyPress::homeKey)
        target = slider.getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = slider.getMaximum();
    else
        return false;

    keyUsedBy (slider);

    // Where the slider will put the target: on its range and its step.
    auto newValue = juce::jlimit (slider.getMinimum(), slider.getMaximum(), target);
    if (const auto interval = slider.getInterval(); interval > 0.0)
        newValue = juce::jlimit (slider.getMinimum(),
                                 slider.getMaximum(),
                                 slider.getMinimum()
                                     + interval * std::floor ((newValue - slider.getMinimum()) / interval + 0.5));

    // Like a drag: the host sees a gesture around the change, and nothing at an end. The
    // step is a float's 0.01 seen in double precision, so "the same" allows for that.
    if (std::abs (newValue - slider.getValue()) > 1.0e-6)
    {
        const juce::Slider::ScopedDragNotification gesture (slider);
        slider.setValue (newValue, juce::sendNotificationSync);
    }

    return true;
}

void KeyboardNavigation::mouseDown (const juce::MouseEvent&)
{
    // The framework has already moved the focus to whatever was pressed.
    focusedByClick = juce::Component::getCurrentlyFocusedComponent();
    setRingShown (false);
}

void KeyboardNavigation::setRingShown (bool shouldShow)
{
    if (ringShown == shouldShow)
        return;

    ringShown = shouldShow;
    repaintRing();
}

void KeyboardNavigation::repaintRing()
{
    const auto outline = getRingOutline();
    const auto newArea = outline.isEmpty()
                             ? juce::Rectangle<int>()
                             : outline.getBounds().expanded (ringThickness + 1.0f).getSmallestIntegerContainer();

    if (newArea == ringArea)
        return;

    if (! ringArea.isEmpty())
        window.repaint (ringArea);

    ringArea = newArea;

    if (! ringArea.isEmpty())
        window.repaint (ringArea);
}
