// The tooltip steps the window's controls take from their mouse handlers: a control
// reports itself to the editor as hovered, pressed or left, and the editor shows or hides
// the tooltip line.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TAVLOAudioProcessorEditor;

namespace control_tooltips
{
// The editor a control lies on, or null when its parent is something else.
TAVLOAudioProcessorEditor* editorOf (juce::Component& c);

// A slider reports that the pointer entered it, pressed it, or left it.
void sliderHoverStarted (juce::Component& slider);
void sliderPressed (juce::Component& slider);
void sliderHoverEnded (juce::Component& slider);

// Hides the tooltip line and restarts the hover timing.
void hideTooltip (TAVLOAudioProcessorEditor& editor);
} // namespace control_tooltips
