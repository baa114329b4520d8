#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The panel across the top of the window that shows one announcement: title and message
// on the left, an underlined link text and a close mark on the right. It only reports
// presses on the link and close areas; its owner decides what they do. Screen readers
// read it as a group of the text, a link and a close button; the link and the close
// button can be pressed from the keyboard (Return or Space) and by a screen reader.
class AnnouncementBanner : public juce::Component
{
public:
    AnnouncementBanner();
    ~AnnouncementBanner() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The link and the close mark do what a press on them does.
    void pressLink();
    void pressClose();

    std::function<void (const juce::String&)> onLinkClicked;
    std::function<void (const juce::String&)> onDismiss;
    Announcement announcement;
    juce::Rectangle<int> closeButtonBounds;
    juce::Rectangle<int> linkBounds;
    bool isHoveringClose = false;
    bool isHoveringLink = false;

private:
    // Stand-ins for what the banner paints, so that screen readers and the keyboard can
    // reach them. They draw nothing and take no mouse input.
    std::unique_ptr<juce::Component> textPart, linkPart, closePart;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnnouncementBanner)
};
