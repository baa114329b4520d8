// ControlWindow: what the window's controls need from the window they sit on.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class CustomDropdown;

// The window's side of its controls. The controls know the window only through this: they
// report hover, presses and keyboard use, and the note lists coordinate through it. A
// control on any other parent reports to nobody.
class ControlWindow
{
public:
    virtual ~ControlWindow() = default;

    // The window a control lies on directly, or null.
    static ControlWindow* of (const juce::Component& control);

    // The window anywhere above a control (a banner's buttons sit inside the banner), or null.
    static ControlWindow* around (juce::Component& control);

    // The tooltip line. A slider that the pointer enters or presses becomes the hovered
    // control and shows its text at once; leaving hides the line, but only while it is still
    // the hovered control.
    virtual void controlHoverStarted (juce::Component& control) = 0;
    virtual void controlPressed (juce::Component& control) = 0;
    virtual void controlHoverEnded (juce::Component& control) = 0;

    // Shows a control's text without making it the hovered control; hides the line and
    // restarts the hover timing.
    virtual void showTooltipFor (juce::Component& control) = 0;
    virtual void hideTooltip() = 0;

    // The focus ring: the keyboard acted on the focused control, or the focus (or what the
    // ring goes round) moved.
    virtual void keyboardUsed() = 0;
    virtual void focusedControlChanged() = 0;

    // The note lists. One list is open at a time; while it is, the lists take no presses
    // (the window serves them) and the mode switches of its column are covered.
    virtual void closeOtherNoteLists (CustomDropdown& opening) = 0;
    virtual void noteListOpened (CustomDropdown& list) = 0;
    virtual void noteListClosed (CustomDropdown& list) = 0;

    // A list being destroyed: the window forgets it, and lays out its column as closed.
    virtual void noteListGone (CustomDropdown& list) = 0;

    // True while another list of the same column is open over this one.
    virtual bool isCoveredByOpenNoteList (const CustomDropdown& list) const = 0;
};
