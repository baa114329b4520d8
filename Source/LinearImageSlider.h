// LinearImageSlider: the horizontal slider of the global mix, drawn as a handle image.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The horizontal mix slider: a handle image sliding along the slot in the background.
// Only the handle can be grabbed; it moves one to one with the pointer.
class LinearImageSlider : public juce::Slider
{
public:
    LinearImageSlider();
    ~LinearImageSlider() override;

    // Everywhere the slider may paint at any value, in its parent's coordinates: it paints
    // its handle unclipped, reaching beyond its bounds.
    juce::Rectangle<int> getPaintedArea() const;

    // Handle centre x for the current value, and the value for a handle centre x.
    float getHandleX() const;
    double valueForHandleX (float handleX) const;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged() override;

    // Keyboard: the slider keys of KeyboardNavigation; the focus ring follows the handle.
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    // What the focus ring goes round, in local coordinates: the handle.
    juce::Path getFocusOutline() const;

    juce::Image handleImage;
    float trackY = 0.0f;
    float trackHeight = 0.0f;
    float handleMinX = 0.0f;
    float handleMaxX = 0.0f;
    float dragStartX = 0.0f;
    float dragStartHandleX = 0.0f;

private:
    float getHandleY() const noexcept { return trackY + trackHeight * 0.5f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinearImageSlider)
};
