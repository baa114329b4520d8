#pragma once

#include "AnnouncementBanner.h"
#include "ArcSlider.h"
#include "CustomDropdown.h"
#include "GlowOverlay.h"
#include "KeyboardNavigation.h"
#include "LinearImageSlider.h"
#include "ModeToggle.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

//==============================================================================
// The plug-in window.
class TAVLOAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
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

    // Tab and Shift+Tab move the focus (KeyboardNavigation), which draws its focus ring
    // over the children.
    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;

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

    // Keyboard focus and its ring. Declared first, so it outlives every control.
    KeyboardNavigation keyboardNavigation { *this };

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
    juce::Image toggleStandardImage, togglePingPongImage, toggleOffsetImage;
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

    // Titles for screen readers, the focus order, and what they leave out.
    void setUpKeyboardAndAccessibility();

    // The twelve knobs, line by line (feedback, tone, level), then the mix slider, and the
    // current values of their parameters in the same order.
    std::array<juce::Slider*, 13> sweptSliders() const;
    std::array<float, 13> currentSweptParameterValues() const;

    // The background scaled to the window at a pixel scale, made on first use.
    const juce::Image& getScaledBackground (float pixelScale);
    juce::Image scaledBackground, scaledBackgroundSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TAVLOAudioProcessorEditor)
};
