#pragma once

#include "AnnouncementBanner.h"
#include "AnnouncementFeed.h"
#include "ArcSlider.h"
#include "ControlWindow.h"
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
// The plug-in window. Its controls reach it only through ControlWindow, the feed only
// through BannerWindow.
class TAVLOAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Timer,
                                  public ControlWindow,
                                  public BannerWindow
{
public:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    static constexpr int numLines = TAVLOAudioProcessor::numLines;

    explicit TAVLOAudioProcessorEditor (TAVLOAudioProcessor& p);
    ~TAVLOAudioProcessorEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Tab and Shift+Tab move the focus (KeyboardNavigation), which draws its focus ring
    // over the children; Ctrl with +, =, - or 0 changes the window's size.
    bool keyPressed (const juce::KeyPress& key) override;
    void paintOverChildren (juce::Graphics& g) override;

    // Shows the tooltip text of one of the window's controls; anything else is ignored.
    void updateTooltipForComponent (juce::Component* c, bool unused = false);

    // ControlWindow
    void controlHoverStarted (juce::Component& control) override;
    void controlPressed (juce::Component& control) override;
    void controlHoverEnded (juce::Component& control) override;
    void showTooltipFor (juce::Component& control) override;
    void hideTooltip() override;
    void keyboardUsed() override;
    void focusedControlChanged() override;
    void closeOtherNoteLists (CustomDropdown& opening) override;
    void noteListOpened (CustomDropdown& list) override;
    void noteListClosed (CustomDropdown& list) override;
    void noteListGone (CustomDropdown& list) override;
    bool isCoveredByOpenNoteList (const CustomDropdown& list) const override;

    // BannerWindow
    void showBanner (std::unique_ptr<AnnouncementBanner> banner) override;
    void removeBanner (AnnouncementBanner& banner) override;

    //==============================================================================
    // The window's size. The editor keeps its designed size and the whole picture is drawn
    // through a scale of the host's scale times the zoom, so every control, the glow, the
    // lists and the text are drawn straight at the screen's resolution. The zoom lives
    // here only; the controls never see it.
    static constexpr int designWidth = 413;
    static constexpr int designHeight = 442;

    // 1 at 100 %; between two steps only while the corner is being dragged.
    float getZoom() const noexcept { return zoom; }
    int getZoomPercent() const noexcept { return juce::roundToInt (zoom * 100.0f); }
    float getHostScale() const noexcept { return hostScale; }

    // Sets a size step from code; nothing is remembered. Anything but a step is ignored.
    void setZoomPercent (int percent);

    // The user's choice of a size step: applied, and remembered for new windows.
    void chooseZoom (int percent);

    // The host's (VST3, LV2) scale; it multiplies with the zoom.
    void setScaleFactor (float newScale) override;

    // The "Window size" menu: the five steps, the current one ticked; item IDs are the
    // percentages.
    juce::PopupMenu createZoomMenu() const;

    // Shows the menu through presentZoomMenu and applies the step picked.
    void showZoomMenu();

    // Shows a menu and calls back with the item picked (0 for none); tests replace it to
    // pick an item themselves.
    static std::function<void (const juce::PopupMenu& menu, juce::Component& window, std::function<void (int)> chosen)>
        presentZoomMenu;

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

    // The pointer is looked up at every tick over the window, else once in this many ticks.
    static constexpr int pointerTicksOutside = 4;
    int pointerTicks = 0;
    std::array<float, numLines> introFeedbackTargets {};
    std::array<float, numLines> introToneTargets {};
    std::array<float, numLines> introVolumeTargets {};
    float introMixTarget = 0.5f;

private:
    void loadImages();
    CustomDropdown* getOpenList() const;
    int lineOf (const CustomDropdown& list) const;
    void setListsTakePresses (bool shouldTake);
    void setColumnTogglesVisible (int line, bool shouldBeVisible);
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

    juce::Component* controlAt (juce::Point<int> position) const;

    // The zoom: applying a size, the host's resizing, the corner and the keys.
    void applyZoom (float newZoom);
    bool isStandalone() const noexcept;
    void followHostSize();
    void snapZoom();
    bool handleZoomKey (const juce::KeyPress& key);
    static bool isZoomCorner (juce::Point<int> position);

    float zoom = 1.0f;
    float hostScale = 1.0f;
    int wantedZoom = 100;
    bool settingOwnSize = false;
    bool cornerDragging = false;
    float dragStartZoom = 1.0f;
    juce::Point<float> dragStartScreen;
    int snapCountdown = 0;

    // The background scaled to the window at a pixel scale, made on first use.
    const juce::Image& getScaledBackground (float pixelScale);
    juce::Image scaledBackground, scaledBackgroundSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TAVLOAudioProcessorEditor)
};
