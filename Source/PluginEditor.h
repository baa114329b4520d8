#pragma once

#include "AnnouncementBanner.h"
#include "GlowOverlay.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class TAVLOAudioProcessorEditor;

//==============================================================================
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
    void setArcParameters (float referenceX, float referenceY, float pathStartX, float pathStartY, float pathEndX, float pathEndY, const juce::Image& handle);

    // The handle centre for a proportion of the range, in local coordinates.
    juce::Point<float> calculateHandlePosition (float proportion) const;

    // The knob's pivot, in local coordinates.
    juce::Point<float> getKnobPivot() const noexcept { return { arcCentreX + 24.0f, arcCentreY + 27.0f }; }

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

//==============================================================================
// The horizontal mix slider: a handle image sliding along the slot in the background.
// Only the handle can be grabbed; it moves one to one with the pointer.
class LinearImageSlider : public juce::Slider
{
public:
    LinearImageSlider();
    ~LinearImageSlider() override;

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

//==============================================================================
// The three-position stereo mode switch of a line. Every click advances the mode
// parameter by one; the picture always shows what the parameter last reported.
class ModeToggle : public juce::Component,
                   public juce::AudioProcessorValueTreeState::Listener
{
public:
    ModeToggle (juce::AudioProcessorValueTreeState& tree, const juce::String& modeParameterID, TAVLOAudioProcessorEditor* editor);
    ~ModeToggle() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void parameterChanged (const juce::String& changedParameterID, float newValue) override;

    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::String parameterID;
    TAVLOAudioProcessorEditor* ownerEditor;
    juce::Image standardImage;
    juce::Image alternatingImage;
    juce::Image offsetImage;
    std::atomic<int> currentMode { 0 };

private:
    // Parameter changes may arrive on the audio thread; the repaint is carried over to the
    // message thread.
    juce::Component::SafePointer<ModeToggle> safeThis { this };
    std::atomic<bool> repaintPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeToggle)
};

//==============================================================================
// The note selector of a line. Closed, it draws only the current note's text over the
// button painted in the background; a press opens its list, which the editor draws and
// serves from the state kept here (popupOpen, popupBounds, popupItemOrigin, hoveredIndex).
// It writes the note parameter when a row is chosen and follows the parameter otherwise.
class CustomDropdown : public juce::ComboBox,
                       public juce::ComboBox::Listener,
                       public juce::AudioProcessorValueTreeState::Listener
{
public:
    static constexpr int numNotes = 19;
    static constexpr int rowPitch = 13;
    static constexpr float textTopOffset = 1.1f;
    static constexpr float textHeight = 10.8f;

    CustomDropdown (const juce::Image& popupPicture, const juce::Image& hoverPicture, juce::AudioProcessorValueTreeState* tree, const juce::String& noteParameterID);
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
    TAVLOAudioProcessorEditor* getEditor() const;
    int getEditorLine() const;
    void setColumnTogglesVisible (TAVLOAudioProcessorEditor& editor, int line, bool shouldBeVisible);
    void closePopup (int editorLine);

    juce::Component::SafePointer<CustomDropdown> safeThis { this };
    std::atomic<bool> updatePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomDropdown)
};

//==============================================================================
// The plug-in window.
class TAVLOAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Timer
{
public:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    static constexpr int numLines = TAVLOAudioProcessor::numLines;

    explicit TAVLOAudioProcessorEditor (TAVLOAudioProcessor& p);
    ~TAVLOAudioProcessorEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Shows the tooltip text of one of the window's controls; anything else is ignored.
    void updateTooltipForComponent (juce::Component* c, bool unused = false);

    // An embedded image by resource name, or a null image when it is missing.
    static juce::Image loadImage (const char* resourceName);

    // The page the logo opens: the web site's origin (a build setting) + "/ui".
    static juce::String getWebPageAddress();

    // Hands an https address to the system browser; tests replace it to see what would be
    // opened. Only https addresses ever reach it.
    static std::function<bool (const juce::String& address)> openWebPage;

    // Opens an absolute https address through openWebPage; anything else is refused.
    static bool openSecurePage (const juce::String& address);

    // True inside the logo's link area, in window coordinates (edges included).
    static bool isInLinkArea (juce::Point<int> position);

    // The controls report hover and presses through these, and the note lists coordinate
    // through noteSelectors and modeToggles.
    juce::Component* hoveredComponent = nullptr;
    bool tooltipVisible = false;
    int hoverTicks = 0;
    int tooltipTicks = 0;
    std::array<CustomDropdown*, numLines> noteSelectors {};
    std::array<std::unique_ptr<ModeToggle>, numLines> modeToggles;
    TAVLOAudioProcessor& audioProcessor;
    std::unique_ptr<GlowOverlay> glowOverlay;
    juce::Image pillMaskImage;
    std::unique_ptr<AnnouncementBanner> announcementBanner;
    juce::Image backgroundImage;
    std::array<juce::Image, numLines> knobIndicatorImages;
    std::array<juce::Image, numLines> feedbackHandleImages;
    std::array<juce::Image, numLines> toneHandleImages;
    juce::Image dropdownOpenImage1, dropdownOpenImage2;
    juce::Image dropdownHoverImage1, dropdownHoverImage2;
    juce::Image sliderHandleImage;
    juce::Image toggleStandardImage, toggleAlternatingImage, toggleOffsetImage;
    std::array<std::unique_ptr<CustomDropdown>, numLines> noteDropdowns;
    std::array<ArcSlider*, numLines> feedbackSliders {};
    std::array<std::unique_ptr<ArcSlider>, numLines> feedbackKnobs;
    std::array<std::unique_ptr<SliderAttachment>, numLines> feedbackAttachments;
    std::array<ArcSlider*, numLines> toneSliders {};
    std::array<std::unique_ptr<ArcSlider>, numLines> toneKnobs;
    std::array<std::unique_ptr<SliderAttachment>, numLines> toneAttachments;
    std::array<ArcSlider*, numLines> volumeSliders {};
    std::array<std::unique_ptr<ArcSlider>, numLines> volumeKnobs;
    std::array<std::unique_ptr<SliderAttachment>, numLines> volumeAttachments;
    std::unique_ptr<LinearImageSlider> mixSlider;
    std::unique_ptr<SliderAttachment> mixAttachment;
    juce::TextEditor bpmInput;
    juce::Slider tempoSlider;
    std::unique_ptr<SliderAttachment> tempoAttachment;
    juce::Label tooltipLabel;
    bool introAnimating = true;
    int introTick = 0;
    std::array<float, numLines> introFeedbackTargets {};
    std::array<float, numLines> introToneTargets {};
    std::array<float, numLines> introVolumeTargets {};
    float introMixTarget = 0.5f;

private:
    void loadImages();
    CustomDropdown* getOpenList() const;
    bool isKnob (const juce::Component* c) const;
    bool openLinkedPage();
    void tempoEntered();
    void tempoEntryCancelled();

    // The twelve knobs, line by line (feedback, tone, level), then the mix slider, and the
    // current values of their parameters in the same order.
    std::array<juce::Slider*, 13> sweptSliders() const;
    std::array<float, 13> currentSweptParameterValues() const;

    // The background scaled to the window at a pixel scale, made on first use.
    const juce::Image& getScaledBackground (float pixelScale);
    juce::Image scaledBackground, scaledBackgroundSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TAVLOAudioProcessorEditor)
};
