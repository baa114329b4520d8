/*
 * Draws the announcement itself in paint(), and turns mouse moves and presses into hover
 * highlighting and calls of pressLink() or pressClose(), which hand the link URL or the
 * announcement id to onLinkClicked or onDismiss when those are set. resized() takes the close and
 * link areas from the right edge and lays three BannerPart children over what paint() draws, so
 * that keyboard focus and screen readers can find those pieces. Each part reads its title and
 * description from the banner's current announcement through lambdas that capture the banner, so a
 * new announcement needs no rebuilt parts.
 */
#include "AnnouncementBanner.h"

#include "KeyboardNavigation.h"
#include "UiFonts.h"

#include <cmath>

namespace
{
const juce::Colour backgroundColour { 0xFFF0EBE5 };
const juce::Colour borderColour { 0x4C696865 };
const juce::Colour textColour { 0xFF696865 };
const juce::Colour linkHoverColour { 0xFF3C3C3C };
const juce::Colour closeColour { 0xB2696865 };

// One piece of the banner as screen readers see it: a role, a title and a description
// read from the banner when asked, and for the pressable pieces an action that Return and
// Space trigger as well.
class BannerPart : public juce::Component
{
public:
    BannerPart (juce::AccessibilityRole partRole,
                std::function<juce::String()> titleOf,
                std::function<juce::String()> descriptionOf,
                std::function<void()> pressAction)
        : role (partRole)
        , title (std::move (titleOf))
        , description (std::move (descriptionOf))
        , press (std::move (pressAction))
    {
        // With no clicks taken, mouseMove and mouseDown on the banner still see every position,
        // including those over the link and close areas.
        setInterceptsMouseClicks (false, false);
        // Only the link and close parts, which have an action, join keyboard focus; the text part
        // is reached only by a screen reader.
        setWantsKeyboardFocus (press != nullptr);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // A modifier, another key or a part without an action returns false, so the key goes on to
        // the parent components.
        if (press == nullptr || key.getModifiers().isAnyModifierKeyDown()
            || (key.getKeyCode() != juce::KeyPress::returnKey && key.getKeyCode() != juce::KeyPress::spaceKey))
            return false;

        // Done before press(), as nothing of this part may be touched once press() has run.
        KeyboardNavigation::keyUsedBy (*this);
        press(); // may delete the banner with this part
        return true;
    }

    void focusGained (FocusChangeType) override { KeyboardNavigation::focusChangedIn (*this); }
    void focusLost (FocusChangeType) override { KeyboardNavigation::focusChangedIn (*this); }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        struct Handler : juce::AccessibilityHandler
        {
            Handler (BannerPart& p, juce::AccessibilityActions partActions)
                : juce::AccessibilityHandler (p, p.role, std::move (partActions)), part (p)
            {
            }

            // Read at each request, so an announcement assigned after the handler was made is
            // still read correctly.
            juce::String getTitle() const override { return part.title(); }
            juce::String getDescription() const override
            {
                // The close part has no description function and reports an empty description.
                return part.description != nullptr ? part.description() : juce::String();
            }

            BannerPart& part;
        };

        juce::AccessibilityActions actions;
        // The text part registers no action, so a screen reader offers nothing to press on it.
        if (press != nullptr)
            actions.addAction (juce::AccessibilityActionType::press, [this] { press(); });

        return std::make_unique<Handler> (*this, std::move (actions));
    }

private:
    const juce::AccessibilityRole role;
    const std::function<juce::String()> title, description;
    const std::function<void()> press;
};
} // namespace

AnnouncementBanner::AnnouncementBanner()
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::NormalCursor);
    setTitle ("announcement");
    // Keyboard traversal moves among the banner's own children, in the explicit order set below.
    setFocusContainerType (FocusContainerType::focusContainer);

    textPart = std::make_unique<BannerPart> (
        juce::AccessibilityRole::staticText,
        [this] { return announcement.title; },
        [this] { return announcement.message; },
        nullptr);
    linkPart = std::make_unique<BannerPart> (
        juce::AccessibilityRole::hyperlink,
        [this] { return announcement.linkText; },
        [this] { return announcement.linkUrl; },
        [this] { pressLink(); });
    closePart = std::make_unique<BannerPart> (
        juce::AccessibilityRole::button,
        [] { return juce::String ("close announcement"); },
        nullptr,
        [this] { pressClose(); });

    // Read and reached in this order, whatever their places.
    int order = 0;
    for (auto* part : { textPart.get(), linkPart.get(), closePart.get() })
    {
        // Gives the text, link and close parts the orders 1, 2 and 3.
        part->setExplicitFocusOrder (++order);
        addAndMakeVisible (*part);
    }
}

std::unique_ptr<juce::AccessibilityHandler> AnnouncementBanner::createAccessibilityHandler()
{
    // A group, so the three parts are read as its children.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void AnnouncementBanner::pressLink()
{
    // Nothing happens when no handler is set; the URL is passed on exactly as the announcement
    // holds it.
    if (onLinkClicked)
        onLinkClicked (announcement.linkUrl);
}

void AnnouncementBanner::pressClose()
{
    if (onDismiss)
        onDismiss (announcement.id);
}

AnnouncementBanner::~AnnouncementBanner() = default;

void AnnouncementBanner::resized()
{
    auto area = getLocalBounds();
    // For a 600×60 banner, the close area is the right 40 px strip centred down to 30×30 at x 565,
    // y 15; the link area is the next 150 px, inset 10 px each side to x 420, width 130.
    closeButtonBounds = area.removeFromRight (40).withSizeKeepingCentre (30, 30);
    linkBounds = area.removeFromRight (150).reduced (10, 0);

    // The text column as paint() lays it out.
    textPart->setBounds (
        15, 2, juce::jmax (0, juce::jmax (0, getWidth() - 40 - 30) - 120), juce::jmax (0, getHeight() - 4));
    linkPart->setBounds (linkBounds);
    closePart->setBounds (closeButtonBounds);
}

void AnnouncementBanner::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const int height = getHeight();

    g.setColour (backgroundColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    g.setColour (borderColour);
    // Inset by half a pixel so the 1 px border lands on whole pixels inside the bounds.
    g.drawRoundedRectangle (
        0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1), 4.0f, 1.0f);

    // Title and message share the column left of the link area.
    const int widthLeftOfClose = juce::jmax (0, width - 40);
    // The title row is at most 30 px high and the message takes up to the next 30; at height 60
    // both boxes are 26 high, at y 2 and y 32.
    const int titleHeight = juce::jmin (height, 30);
    // At width 600 this gives 600 − 40 − 30 − 120 = 410, the same width resized() gives textPart;
    // at width 190 or less no text is drawn.
    const int textBoxWidth = juce::jmax (0, widthLeftOfClose - 30) - 120;

    if (textBoxWidth > 0)
    {
        g.setColour (textColour);
        g.setFont (uifonts::sans (14.0f, juce::Font::bold));
        g.drawFittedText (announcement.title,
                          { 15, 2, textBoxWidth, juce::jmax (0, titleHeight - 4) },
                          juce::Justification::centredLeft,
                          2,
                          0.0f);

        g.setFont (uifonts::sans (12.0f, juce::Font::plain));
        g.drawFittedText (
            announcement.message,
            { 15, titleHeight + 2, textBoxWidth, juce::jmax (0, juce::jmin (height - titleHeight, 30) - 4) },
            juce::Justification::centredLeft,
            2,
            0.0f);
    }

    const auto linkFont = uifonts::sans (13.0f, juce::Font::bold);
    g.setFont (linkFont);
    g.setColour (isHoveringLink ? linkHoverColour : textColour);
    // The final true shortens the text with an ellipsis when it is wider than the link area.
    g.drawText (announcement.linkText, linkBounds.toFloat(), juce::Justification::centred, true);

    // The underline spans the whole link text, even when the drawn text is shortened.
    const float underlineWidth = std::ceil (uifonts::textWidth (linkFont, announcement.linkText));
    const auto centreX = (float) (linkBounds.getX() + linkBounds.getWidth() / 2);
    // The underline sits 8 px below the middle of the link area and is centred on it, as the text
    // is.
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

    // A repaint happens only when one of the hover states changes, not on every move.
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

    // Close is tested first; as resized() builds them, the two areas don't overlap, and both stay
    // empty until the first resized().
    if (closeButtonBounds.contains (position))
        pressClose();
    else if (linkBounds.contains (position))
        pressLink();
}
