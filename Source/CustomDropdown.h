// CustomDropdown: the note-value selector of a delay line, with the image list the
// editor draws for it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class ControlWindow;

// The note selector of a line. Closed, it draws only the current note's text over the
// button painted in the background; a press opens its list, which the editor draws and
// serves from the state kept here (popupOpen, popupBounds, popupItemOrigin, hoveredIndex).
// It writes the note parameter when a row is chosen and follows the parameter otherwise.
// From the keyboard, Space or Return opens the list, Up and Down move the highlighted row,
// Return picks it and Escape closes the list unchanged. Screen readers see a combo box
// whose value is the note's name. It coordinates with the window's other lists through the
// ControlWindow it lies on.
class CustomDropdown : public juce::ComboBox,
                       public juce::ComboBox::Listener,
                       public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numNotes = 19;
    static constexpr int rowPitch = 13;
    static constexpr float textTopOffset = 1.1f;
    static constexpr float textHeight = 10.8f;

    CustomDropdown (const juce::Image& popupPicture,
                    const juce::Image& hoverPicture,
                    juce::AudioProcessorValueTreeState* tree,
                    const juce::String& noteParameterID);
    ~CustomDropdown() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void parameterChanged (const juce::String& changedParameterID, float newValue) override;

    void hideCustomPopup();
    void handlePopupMouseMove (const juce::MouseEvent& e);

    // Opens the list, closing any other list of the window first, as a press does.
    void openCustomPopup();

    // Any request for the framework's menu opens the image list instead.
    void showPopup() override;

    // Selects a row and writes the note parameter as one gesture, as a keyboard or screen
    // reader choice; no gesture when the note does not change.
    void chooseRow (int row);

    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // "Arial" at 10.8, bold when the system has it, else plain.
    static juce::Font getDropdownFont();

    // The font and colour of the note texts, closed and in the list alike.
    static juce::Font getTextFont();
    juce::Colour getTextColour() const;

    bool popupOpen = false;
    juce::Rectangle<int> popupBounds;
    juce::Image popupImage;
    juce::Image hoverImage;
    int hoveredIndex = -1;
    juce::Colour textColour { 0xD4E6D1B5 };
    juce::Point<int> popupItemOrigin;
    juce::AudioProcessorValueTreeState* valueTreeState = nullptr;
    juce::String parameterID;

private:
    juce::AudioParameterChoice* getChoiceParameter() const;
    void showParameterValue();
    ControlWindow* getWindow() const;
    void closePopup (bool beingDestroyed);
    void highlightRow (int row);

    juce::Component::SafePointer<CustomDropdown> safeThis { this };
    std::atomic<bool> updatePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomDropdown)
};
