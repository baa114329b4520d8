// KeyboardNavigation: the window from the keyboard. Tab and Shift+Tab move the focus
// through the controls in reading order, a thin ring shows the focused control while the
// keyboard is in use (a mouse press hides it again), and the sliders' keys live here.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KeyboardNavigation : private juce::MouseListener
{
public:
    // Watches the presses in the window and everything inside it.
    explicit KeyboardNavigation (juce::Component& windowToServe);
    ~KeyboardNavigation() override;

    // Tab and Shift+Tab, passed on by the window. The first Tab into the window, or after
    // the focus was given without a click or a key, starts at the first (last) control.
    // Returns false for every other key.
    bool handleTab (const juce::KeyPress& key);

    // The keyboard acted on the focused control: the ring shows from now on.
    void keyboardUsed();

    // The focus moved, or the focused control moved its handle: the ring follows.
    void focusedControlChanged();

    bool isRingShown() const noexcept { return ringShown; }

    // The ring's outline in window coordinates; empty when no ring is drawn.
    juce::Path getRingOutline() const;

    // Draws the ring over the window's children (from the window's paintOverChildren).
    void paintRing (juce::Graphics& g) const;

    // The controls report through these, to the ControlWindow above them; both do nothing
    // for a control outside such a window.
    static void keyUsedBy (juce::Component& control);
    static void focusChangedIn (juce::Component& control);

    // The slider keys: the arrows move the value by 0.01, with Shift by 0.1; Home and End
    // go to the ends. Each change is one gesture of begin, change and end. Returns true
    // when the key is one of these, whether or not the value could move.
    static bool handleSliderKey (juce::Slider& slider, const juce::KeyPress& key);

    static constexpr double smallStep = 0.01;
    static constexpr double largeStep = 0.1;

private:
    void mouseDown (const juce::MouseEvent& e) override;
    void setRingShown (bool shouldShow);
    void repaintRing();

    juce::Component& window;
    bool ringShown = false;
    juce::Rectangle<int> ringArea; // where the ring was last drawn
    juce::WeakReference<juce::Component> focusedByClick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardNavigation)
};
