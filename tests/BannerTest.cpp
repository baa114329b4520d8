// The announcement banner: its areas, presses, hover state, cursor and painting.
#include "ControlsTestSupport.h"
#include "UiFonts.h"

using namespace controls_testing;

namespace
{
// The banner's fill colour; isBackground matches it within 2 per channel to allow for blending.
const juce::Colour bannerBackground { 0xFFF0EBE5 };

// The banner where the window puts it, recording what it reports.
struct BannerRig
{
    BannerRig()
    {
        banner.announcement = sampleAnnouncement();
        banner.onLinkClicked = [this] (const juce::String& address) { links.add (address); };
        banner.onDismiss = [this] (const juce::String& id) { dismissals.add (id); };
        // The banner sits at (10, 5) in the backdrop; window turns a banner point into a backdrop
        // point, e.g. (373, 25) becomes (383, 30).
        banner.setBounds (10, 5, 393, 50);
        backdrop.addAndMakeVisible (banner);
    }

    static juce::Point<float> window (float x, float y) { return { x + 10.0f, y + 5.0f }; }

    Backdrop backdrop;
    AnnouncementBanner banner;
    juce::StringArray links, dismissals;
};

// Paints the banner alone into a transparent image of its size, without its parent.
juce::Image paintBanner (AnnouncementBanner& banner)
{
    juce::Image image (juce::Image::ARGB, banner.getWidth(), banner.getHeight(), true);
    juce::Graphics g (image);
    banner.paint (g);
    return image;
}

bool isBackground (juce::Colour c)
{
    return std::abs (c.getRed() - bannerBackground.getRed()) <= 2
           && std::abs (c.getGreen() - bannerBackground.getGreen()) <= 2
           && std::abs (c.getBlue() - bannerBackground.getBlue()) <= 2;
}

// Whether the underline row (centre y + 8) is drawn at x.
bool underlinedAt (const juce::Image& image, int x, int centreY)
{
    // The row above is checked too, so an underline that rounds one pixel up still counts.
    return ! isBackground (image.getPixelAt (x, centreY + 8)) || ! isBackground (image.getPixelAt (x, centreY + 7));
}
} // namespace

TEST (AnnouncementBanner, LaysOutTheCloseAndLinkAreasFromTheRight)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> close, link;
    };
    // The close area is 30 x 30, centred vertically and 35 pixels in from the right. The link area
    // is 130 wide and ends 15 pixels left of it, but never starts left of x = 10. At 393: close x
    // = 358 and link x = 358 - 15 - 130 = 213. At 100: link x is held at 10 and its width shrinks
    // to 65 - 15 - 10 = 40. At 30 x 20: the close area's y is (20 - 30) / 2 = -5 and the link
    // width is 0.
    const Case cases[] = {
        { 393, 50, { 358, 10, 30, 30 }, { 213, 0, 130, 50 } },
        { 190, 50, { 155, 10, 30, 30 }, { 10, 0, 130, 50 } },
        { 100, 50, { 65, 10, 30, 30 }, { 10, 0, 40, 50 } },
        { 30, 20, { 0, -5, 30, 30 }, { 10, 0, 0, 20 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        AnnouncementBanner banner;
        banner.setSize (c.w, c.h);
        EXPECT_EQ (banner.closeButtonBounds, c.close);
        EXPECT_EQ (banner.linkBounds, c.link);
    }
}

TEST (AnnouncementBanner, PressesOnTheCloseAndLinkAreasReportOnce)
{
    BannerRig rig;
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());

    struct Case
    {
        const char* name;
        float x, y;
        juce::ModifierKeys button;
        int dismissals, links;
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    // With the 393 x 50 layout, the link area is x 213 to 343 and the close area x 358 to 388. So
    // 350 falls in the 15-pixel gap, and 388 is just past the close area's right edge. (213, 49)
    // is the link's left and bottom edge, and (360, 12) is near the close area's top-left corner,
    // pressed with the right button.
    const Case cases[] = {
        { "close", 373, 25, left, 1, 0 },
        { "close, right button", 360, 12, right, 1, 0 },
        { "link", 278, 25, left, 0, 1 },
        { "link's left edge", 213, 49, left, 0, 1 },
        { "title", 50, 15, left, 0, 0 },
        { "message", 50, 40, left, 0, 0 },
        { "between link and close", 350, 25, left, 0, 0 },
        { "right of the close area", 388, 25, left, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared for each case, so the expected counts are per press.
        rig.links.clear();
        rig.dismissals.clear();
        mouse.click (BannerRig::window (c.x, c.y), c.button);
        EXPECT_EQ (rig.dismissals.size(), c.dismissals);
        EXPECT_EQ (rig.links.size(), c.links);
        if (c.dismissals > 0)
        {
            EXPECT_EQ (rig.dismissals[0], "id-7");
        }
        if (c.links > 0)
        {
            EXPECT_EQ (rig.links[0], "https://example.com/news");
        }
    }

    // With the callbacks unset, presses do nothing.
    rig.banner.onDismiss = nullptr;
    rig.banner.onLinkClicked = nullptr;
    mouse.click (BannerRig::window (373, 25));
    mouse.click (BannerRig::window (278, 25));
    // Presses on the two areas with no callbacks must still not fall through to the backdrop.
    EXPECT_EQ (rig.backdrop.presses, 0);
}

TEST (AnnouncementBanner, HoverFlagsAndCursorFollowThePointerOverTheBanner)
{
    BannerRig rig;
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());

    const juce::MouseCursor hand (juce::MouseCursor::PointingHandCursor);
    const juce::MouseCursor normal (juce::MouseCursor::NormalCursor);

    struct Step
    {
        const char* name;
        juce::Point<float> window;
        bool overClose, overLink;
        bool handCursor;
    };
    // Each step moves the pointer from where the previous one left it, so the order matters.
    const Step steps[] = {
        { "link", BannerRig::window (278, 25), false, true, true },
        { "title", BannerRig::window (50, 15), false, false, false },
        { "close", BannerRig::window (373, 25), true, false, true },
        { "link again", BannerRig::window (300, 10), false, true, true },
        // Leaving the banner straight from the link area leaves the flag as it was.
        { "out of the banner", { 300, 200 }, false, true, true },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        mouse.move (s.window);
        EXPECT_EQ (rig.banner.isHoveringClose, s.overClose);
        EXPECT_EQ (rig.banner.isHoveringLink, s.overLink);
        EXPECT_EQ (rig.banner.getMouseCursor() == hand, s.handCursor);
        if (! s.handCursor)
        {
            EXPECT_TRUE (rig.banner.getMouseCursor() == normal);
        }
    }

    // An empty link text leaves the link area working.
    rig.banner.announcement.linkText = {};
    // Moving to the title first makes the return to the link area a fresh entry.
    mouse.move (BannerRig::window (50, 15));
    mouse.move (BannerRig::window (278, 25));
    EXPECT_TRUE (rig.banner.getMouseCursor() == hand);
    mouse.click (BannerRig::window (278, 25));
    EXPECT_EQ (rig.links, juce::StringArray ({ "https://example.com/news" }));
}

TEST (AnnouncementBanner, PaintsTheUnderlineOverTheWholeLinkText)
{
    BannerRig rig;
    auto& banner = rig.banner;
    const auto linkFont = uifonts::sans (13.0f, juce::Font::bold);
    // With the rig's layout this is (278, 25), the middle of the link area.
    const int centreX = banner.linkBounds.getX() + banner.linkBounds.getWidth() / 2;
    const int centreY = banner.linkBounds.getY() + banner.linkBounds.getHeight() / 2;

    auto image = paintBanner (banner);
    // (5, 45) lies left of the link area, where nothing but the fill is drawn.
    EXPECT_TRUE (isBackground (image.getPixelAt (5, 45)));

    // The underline runs under the whole text, centred on the link area.
    const int halfWidth = (int) std::ceil (uifonts::textWidth (linkFont, banner.announcement.linkText)) / 2;
    // Keeps the probes 2 pixels inside and 3 pixels outside each end of the text distinct.
    ASSERT_GT (halfWidth, 10);
    EXPECT_TRUE (underlinedAt (image, centreX - halfWidth + 2, centreY));
    EXPECT_TRUE (underlinedAt (image, centreX + halfWidth - 2, centreY));
    EXPECT_FALSE (underlinedAt (image, centreX - halfWidth - 3, centreY));
    EXPECT_FALSE (underlinedAt (image, centreX + halfWidth + 3, centreY));

    // A text wider than the link area is shortened, its underline is not.
    banner.announcement.linkText = "Read the whole story about all forty-two new presets";
    ASSERT_GT (uifonts::textWidth (linkFont, banner.announcement.linkText),
               (float) banner.linkBounds.getWidth() + 20.0f);
    image = paintBanner (banner);
    // The probes are 5 pixels outside the link area, so the underline follows the full text width
    // rather than the shortened text.
    EXPECT_TRUE (underlinedAt (image, banner.linkBounds.getX() - 5, centreY));
    EXPECT_TRUE (underlinedAt (image, banner.linkBounds.getRight() + 5, centreY));

    // No text, no underline.
    banner.announcement.linkText = {};
    image = paintBanner (banner);
    for (int x = banner.linkBounds.getX(); x < banner.linkBounds.getRight(); ++x)
        ASSERT_FALSE (underlinedAt (image, x, centreY)) << x;

    // The close mark turns red while hovered.
    const auto countRed = [&] (const juce::Image& img)
    {
        int red = 0;
        for (int y = banner.closeButtonBounds.getY(); y < banner.closeButtonBounds.getBottom(); ++y)
            for (int x = banner.closeButtonBounds.getX(); x < banner.closeButtonBounds.getRight(); ++x)
            {
                const auto c = img.getPixelAt (x, y);
                // A pixel counts as red when its red channel is above 200 and green and blue are
                // below 120.
                red += (c.getRed() > 200 && c.getGreen() < 120 && c.getBlue() < 120) ? 1 : 0;
            }
        return red;
    };
    EXPECT_EQ (countRed (paintBanner (banner)), 0);
    banner.isHoveringClose = true;
    EXPECT_GT (countRed (paintBanner (banner)), 5);
}

TEST (AnnouncementBanner, TitleAndMessageNeedMoreThan190Pixels)
{
    // The threshold lies between 190 and 200: text is drawn at 200 and above and dropped at 190
    // and below.
    for (const auto& [width, drawsText] : { std::pair { 393, true }, { 200, true }, { 190, false }, { 120, false } })
    {
        SCOPED_TRACE (width);
        AnnouncementBanner banner;
        banner.setSize (width, 50);
        banner.announcement = sampleAnnouncement();
        // The link text is emptied so that only the title and message can differ between the two
        // pictures.
        banner.announcement.linkText = {};
        const auto withText = paintBanner (banner);

        banner.announcement.title = {};
        banner.announcement.message = {};
        const auto withoutText = paintBanner (banner);

        int differences = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < width; ++x)
                differences += withText.getPixelAt (x, y) != withoutText.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differences > 0, drawsText);
    }
}
