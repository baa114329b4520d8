#pragma once

#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The panel across the top of the window that shows one announcement: title and message
// on the left, an underlined link text and a close mark on the right. It only reports
// presses on the link and close areas; its owner decides what they do.
class AnnouncementBanner : public juce::Component
{
public:
    AnnouncementBanner();
    ~AnnouncementBanner() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void (const juce::String&)> onLinkClicked;
    std::function<void (const juce::String&)> onDismiss;
    Announcement announcement;
    juce::Rectangle<int> closeButtonBounds;
    juce::Rectangle<int> linkBounds;
    bool isHoveringClose = false;
    bool isHoveringLink = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnnouncementBanner)
};
