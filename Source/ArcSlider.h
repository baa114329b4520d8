// ArcSlider: the image-drawn slider behind the feedback and tone handles and the level
// knobs of each delay line.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A slider drawn from images. With a handle image it is a small sphere riding along a
// groove (feedback and tone); with an indicator image it is the bar of a glass knob,
// rotated about the knob's pivot (level). Left-button drags follow the groove or move the
// knob vertically; other buttons get the framework slider's own handling.
class ArcSlider : public juce::Slider
{
public:
    ArcSlider();
    ~ArcSlider() override;

    // Sets the path's reference point and ends (local coordinates) and the handle picture;
    // a null picture leaves the slider without a handle.
    void setArcParameters (float referenceX,
                           float referenceY,
                           float pathStartX,
                           float pathStartY,
                           float pathEndX,
                           float pathEndY,
                           const juce::Image& handle);

    // The handle centre for a proportion of the range, in local coordinates.
    juce::Point<float> calculateHandlePosition (float proportion) const;

    // The knob's pivot, in local coordinates.
    juce::Point<float> getKnobPivot() const noexcept { return { arcCentreX + 24.0f, arcCentreY + 27.0f }; }

    // Everywhere the knob may paint at any value, in its parent's coordinates: it paints
    // unclipped, and its pictures may reach beyond its bounds.
    juce::Rectangle<int> getPaintedArea() const;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void valueChanged() override;

    // Keyboard: the slider keys of KeyboardNavigation; the focus ring follows the handle.
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;

    // What the focus ring goes round, in local coordinates: the handle, or the knob.
    juce::Path getFocusOutline() const;

    juce::Image handleImage;
    juce::Image indicatorImage;
    float arcCentreX = 0.0f, arcCentreY = 0.0f;
    float arcWidth = 0.0f, arcHeight = 0.0f;
    float startX = 0.0f, startY = 0.0f;
    float endX = 0.0f, endY = 0.0f;
    juce::Point<float> dragStartPosition;
    float dragStartProportion = 0.0f;

private:
    float getProportion() const;
    bool isStraightPath() const noexcept;
    float proportionForPointer (juce::Point<float> pointer) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ArcSlider)
};
