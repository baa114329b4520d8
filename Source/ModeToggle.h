// ModeToggle: the three-position stereo mode switch of a delay line.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class ControlWindow;

// The three-position stereo mode switch of a line. Every click, and Space or Return while
// it has the focus, advances the mode parameter by one; the picture always shows what the
// parameter last reported. Screen readers see a button whose value is the mode's name. The
// window it is handed (or none) shows its tooltip.
class ModeToggle : public juce::Component, public juce::AudioProcessorValueTreeState::Listener
{
public:
    ModeToggle (juce::AudioProcessorValueTreeState& tree, const juce::String& modeParameterID, ControlWindow* window);
    ~ModeToggle() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void parameterChanged (const juce::String& changedParameterID, float newValue) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Moves on to the next mode, as a click does, and shows its tooltip.
    void advanceMode();

    // Sets the mode parameter to a mode index as one gesture; nothing when it is there.
    void setMode (int newMode);

    // The name of the mode shown, as the host shows it ("Ping-Pong"); empty without a
    // parameter.
    juce::String getModeName() const;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterID;
    ControlWindow* ownerWindow;
    juce::Image standardImage;
    juce::Image pingPongImage;
    juce::Image offsetImage;
    std::atomic<int> currentMode { 0 };

private:
    // Writes the mode parameter as one gesture.
    void writeMode (int newMode);

    // Parameter changes may arrive on the audio thread; the repaint is carried over to the
    // message thread.
    juce::Component::SafePointer<ModeToggle> safeThis { this };
    std::atomic<bool> repaintPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeToggle)
};
