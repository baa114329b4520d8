#include "AnnouncementBanner.h"

#include "UiFonts.h"

#include <cmath>

namespace
{
const juce::Colour backgroundColour { 0xFFF0EBE5 };
const juce::Colour borderColour { 0x4C696865 };
const juce::Colour textColour { 0xFF696865 };
const juce::Colour linkHoverColour { 0xFF3C3C3C };
const juce::Colour closeColour { 0xB2696865 };
} // namespace

AnnouncementBanner::AnnouncementBanner()
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

AnnouncementBanner::~AnnouncementBanner() = default;

void AnnouncementBanner::resized()
{
    auto area = getLocalBounds();
    closeButtonBounds = area.removeFromRight (40).withSizeKeepingCentre (30, 30);
    linkBounds = area.removeFromRight (150).reduced (10, 0);
}

void AnnouncementBanner::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    g.setColour (borderColour);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f, 1.0f);

    // Title and message share the column left of the link area.
    const int widthLeftOfClose = juce::jmax (0, width - 40);
    const int titleHeight = juce::jmin (height, 30);
    const int textBoxWidth = juce::jmax (0, widthLeftOfClose - 30) - 120;

    if (textBoxWidth > 0)
    {
        g.setColour (textColour);
        g.setFont (uifonts::sans (14.0f, juce::Font::bold));
        g.drawFittedText (announcement.title, { 15, 2, textBoxWidth, juce::jmax (0, titleHeight - 4) }, juce::Justification::centredLeft, 2, 0.0f);

        g.setFont (uifonts::sans (12.0f, juce::Font::plain));
        g.drawFittedText (announcement.message,
                          { 15, titleHeight + 2, textBoxWidth, juce::jmax (0, juce::jmin (height - titleHeight, 30) - 4) },
                          juce::Justification::centredLeft,
                          2,
                          0.0f);
    }

    const auto linkFont = uifonts::sans (13.0f, juce::Font::bold);
    g.setFont (linkFont);
    g.setColour (isHoveringLink ? linkHoverColour : textColour);
    g.drawText (announcement.linkText, linkBounds.toFloat(), juce::Justification::centred, true);

    // The underline spans the whole link text, even when the drawn text is shortened.
    const float underlineWidth = std::ceil (uifonts::textWidth (linkFont, announcement.linkText));
    const auto centreX = (float) (linkBounds.getX() + linkBounds.getWidth() / 2);
    const auto underlineY = (float) (linkBounds.getY() + linkBounds.getHeight() / 2 + 8);
    g.drawLine (centreX - underlineWidth * 0.5f, underlineY, centreX + underlineWidth * 0.5f, underlineY, 1.0f);

    g.setFont (uifonts::sans (18.0f, juce::Font::bold));
    g.setColour (isHoveringClose ? juce::Colours::red : closeColour);
    g.drawText ("X", closeButtonBounds.toFloat(), juce::Justification::centred, true);
}

void AnnouncementBanner::mouseMove (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    const bool overClose = closeButtonBounds.contains (position);
    const bool overLink = linkBounds.contains (position);

    if (overClose != isHoveringClose || overLink != isHoveringLink)
    {
        isHoveringClose = overClose;
        isHoveringLink = overLink;
        repaint();
    }

    setMouseCursor (isHoveringClose || isHoveringLink ? juce::MouseCursor::PointingHandCursor
                                                      : juce::MouseCursor::NormalCursor);
}

void AnnouncementBanner::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();

    if (closeButtonBounds.contains (position))
    {
        if (onDismiss)
            onDismiss (announcement.id);
    }
    else if (linkBounds.contains (position))
    {
        if (onLinkClicked)
            onLinkClicked (announcement.linkUrl);
    }
}
