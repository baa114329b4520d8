#include "ModeToggle.h"

#include "ControlTooltips.h"
#include "MessageThreadUpdate.h"
#include "PluginEditor.h"

using namespace control_tooltips;

ModeToggle::ModeToggle (juce::AudioProcessorValueTreeState& tree, const juce::String& modeParameterID, TAVLOAudioProcessorEditor* editor)
    : valueTreeState (tree)
    , parameterID (modeParameterID)
    , ownerEditor (editor)
{
    valueTreeState.addParameterListener (parameterID, this);

    if (auto* raw = valueTreeState.getRawParameterValue (parameterID))
        currentMode = (int) raw->load();
}

ModeToggle::~ModeToggle()
{
    valueTreeState.removeParameterListener (parameterID, this);
}

void ModeToggle::mouseEnter (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr)
        ownerEditor->updateTooltipForComponent (this);
}

void ModeToggle::mouseExit (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr)
        hideTooltip (*ownerEditor);
}

void ModeToggle::mouseDown (const juce::MouseEvent&)
{
    if (auto* parameter = valueTreeState.getParameter (parameterID))
    {
        // The tree reports the new value back through parameterChanged, which updates the picture.
        const int newMode = (currentMode.load() + 1) % 3;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) newMode));
        parameter->endChangeGesture();
    }

    if (ownerEditor != nullptr)
        ownerEditor->updateTooltipForComponent (this);
}

void ModeToggle::paint (juce::Graphics& g)
{
    const juce::Image* image = nullptr;

    switch (currentMode.load())
    {
        case 0:
            image = &standardImage;
            break;
        case 1:
            image = &alternatingImage;
            break;
        case 2:
            image = &offsetImage;
            break;
        default:
            break;
    }

    if (image == nullptr || ! image->isValid())
        return;

    g.drawImage (*image, 0, 0, image->getWidth() / 2, image->getHeight() / 2, 0, 0, image->getWidth(), image->getHeight());
}

void ModeToggle::parameterChanged (const juce::String& changedParameterID, float newValue)
{
    if (changedParameterID != parameterID)
        return;

    currentMode = (int) newValue;
    updateOnMessageThread (*this, safeThis, &ModeToggle::repaintPending, [] (ModeToggle& toggle)
                           { toggle.repaint(); });
}
