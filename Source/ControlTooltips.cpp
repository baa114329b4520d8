// The tooltip steps of the controls' mouse handlers.

#include "ControlTooltips.h"

#include "PluginEditor.h"

namespace control_tooltips
{
// Looks only at the direct parent, so a control nested inside another component on the editor gets
// null and its tooltip steps do nothing.
TAVLOAudioProcessorEditor* editorOf (juce::Component& c)
{
    return dynamic_cast<TAVLOAudioProcessorEditor*> (c.getParentComponent());
}

// Makes the slider the hovered control and restarts hover timing before the text is updated.
void sliderHoverStarted (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        editor->hoveredComponent = &slider;
        editor->hoverTicks = 0;
        editor->updateTooltipForComponent (&slider);
    }
}

// Does the same steps as a hover start but updates the text first, so pressing shows the text at
// once.
void sliderPressed (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        editor->updateTooltipForComponent (&slider);
        editor->hoveredComponent = &slider;
        editor->hoverTicks = 0;
    }
}

// Clears both tick counters as well as the visibility flag, so the next hover starts its timing
// from zero.
void hideTooltip (TAVLOAudioProcessorEditor& editor)
{
    editor.tooltipLabel.setVisible (false);
    editor.tooltipVisible = false;
    editor.hoverTicks = 0;
    editor.tooltipTicks = 0;
}

void sliderHoverEnded (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        // Only the still-hovered control may hide the line; leaving a slider after another has
        // taken over leaves that one's tooltip alone.
        if (editor->hoveredComponent == &slider)
        {
            hideTooltip (*editor);
            editor->hoveredComponent = nullptr;
        }
    }
}
} // namespace control_tooltips
