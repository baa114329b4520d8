// ModeToggle: advancing and showing a line's stereo mode, by mouse, keyboard and screen reader.

#include "ModeToggle.h"

#include "ControlWindow.h"
#include "KeyboardNavigation.h"
#include "MessageThreadUpdate.h"
#include "Parameters.h"

// Keeps a copy of the mode parameter's choice index in currentMode. It reads that index once here,
// updates it in parameterChanged, and paints and names the mode from it. Clicks, Space or Return,
// and the screen reader's press all go through advanceMode, which writes the next index to the
// parameter as one gesture. The picture changes only when the tree reports that write back.
// Repaints and the screen reader's value notice are carried to the message thread, because the
// report may come from the audio thread.
ModeToggle::ModeToggle (juce::AudioProcessorValueTreeState& tree,
                        const juce::String& modeParameterID,
                        ControlWindow* window)
    : valueTreeState (tree), parameterID (modeParameterID), ownerWindow (window)
{
    // Listening starts before the first read, so a change between the two is still seen.
    valueTreeState.addParameterListener (parameterID, this);

    // The raw value is the choice index as a float; the cast takes its whole part.
    if (auto* raw = valueTreeState.getRawParameterValue (parameterID))
        currentMode = (int) raw->load();

    setWantsKeyboardFocus (true);
}

// Once the toggle is gone, the tree can no longer call it.
ModeToggle::~ModeToggle() { valueTreeState.removeParameterListener (parameterID, this); }

void ModeToggle::mouseEnter (const juce::MouseEvent&)
{
    if (ownerWindow != nullptr)
        ownerWindow->showTooltipFor (*this);
}

void ModeToggle::mouseExit (const juce::MouseEvent&)
{
    if (ownerWindow != nullptr)
        ownerWindow->hideTooltip();
}

void ModeToggle::mouseDown (const juce::MouseEvent&) { advanceMode(); }

void ModeToggle::advanceMode()
{
    // Always one gesture, even when automation moves the mode between reading and writing it.
    writeMode ((currentMode.load() + 1) % numStereoModes);

    if (ownerWindow != nullptr)
        ownerWindow->showTooltipFor (*this);
}

void ModeToggle::setMode (int newMode)
{
    // An unchanged mode writes nothing, so the host sees no empty gesture.
    if (newMode != currentMode.load())
        writeMode (newMode);
}

void ModeToggle::writeMode (int newMode)
{
    auto* parameter = valueTreeState.getParameter (parameterID);
    if (parameter == nullptr)
        return;

    // The tree reports the new value back through parameterChanged, which updates the picture.
    parameter->beginChangeGesture();
    // For the three choices, index 1 becomes 0.5 and index 2 becomes 1.0.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) newMode));
    parameter->endChangeGesture();
}

juce::String ModeToggle::getModeName() const
{
    // StringArray gives an empty string for an index outside the list.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (valueTreeState.getParameter (parameterID)))
        return choice->choices[currentMode.load()];

    return {};
}

bool ModeToggle::keyPressed (const juce::KeyPress& key)
{
    // A key with any modifier is not taken here and travels on.
    if (key.getModifiers().isAnyModifierKeyDown()
        || (key.getKeyCode() != juce::KeyPress::spaceKey && key.getKeyCode() != juce::KeyPress::returnKey))
        return false;

    // The press counts as keyboard use, so the focus ring shows.
    KeyboardNavigation::keyUsedBy (*this);
    advanceMode();
    return true;
}

void ModeToggle::focusGained (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

void ModeToggle::focusLost (FocusChangeType) { KeyboardNavigation::focusChangedIn (*this); }

void ModeToggle::paint (juce::Graphics& g)
{
    const juce::Image* image = nullptr;

    switch (currentMode.load()) // a value outside the modes shows nothing
    {
        case static_cast<int> (StereoMode::standard):
            image = &standardImage;
            break;
        case static_cast<int> (StereoMode::pingPong):
            image = &pingPongImage;
            break;
        case static_cast<int> (StereoMode::offset):
            image = &offsetImage;
            break;
        default:
            break;
    }

    // A mode with no loaded picture leaves the toggle blank.
    if (image == nullptr || ! image->isValid())
        return;

    // The picture is drawn at half its pixel size from the top-left corner, so a 60x40 image
    // covers 30x20.
    g.drawImage (
        *image, 0, 0, image->getWidth() / 2, image->getHeight() / 2, 0, 0, image->getWidth(), image->getHeight());
}

void ModeToggle::parameterChanged (const juce::String& changedParameterID, float newValue)
{
    if (changedParameterID != parameterID)
        return;

    // Stored at once on the calling thread; the atomic lets paint read a whole value on the
    // message thread.
    currentMode = (int) newValue;
    // Requests that arrive before the posted update runs share one repaint through repaintPending.
    updateOnMessageThread (*this,
                           safeThis,
                           &ModeToggle::repaintPending,
                           [] (ModeToggle& toggle)
                           {
                               toggle.repaint();

                               // Screen readers re-read the value, which is now the new mode's
                               // name.
                               if (auto* handler = toggle.getAccessibilityHandler())
                                   handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
                           });
}

//==============================================================================
namespace
{
// A button that advances the mode when pressed; its value is the mode's name, and a name
// of one of the modes sets that mode.
class ModeToggleAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit ModeToggleAccessibilityHandler (ModeToggle& toggleToWrap)
        : juce::AccessibilityHandler (toggleToWrap,
                                      juce::AccessibilityRole::button,
                                      juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                              [&toggleToWrap]
                                                                              { toggleToWrap.advanceMode(); }),
                                      Interfaces { std::make_unique<ValueInterface> (toggleToWrap) })
    {
    }

private:
    class ValueInterface : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ValueInterface (ModeToggle& toggleToWrap) : toggle (toggleToWrap) {}

        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return toggle.getModeName(); }

        void setValueAsString (const juce::String& newValue) override
        {
            // A name matches ignoring case and surrounding spaces, so " ping-pong" sets mode 1; an
            // unknown name changes nothing.
            if (auto* choice =
                    dynamic_cast<juce::AudioParameterChoice*> (toggle.valueTreeState.getParameter (toggle.parameterID)))
                if (const auto index = choice->choices.indexOf (newValue.trim(), true); index >= 0)
                    toggle.setMode (index);
        }

    private:
        ModeToggle& toggle;
    };
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> ModeToggle::createAccessibilityHandler()
{
    return std::make_unique<ModeToggleAccessibilityHandler> (*this);
}
