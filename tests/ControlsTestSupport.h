#pragma once

#include "MessageLoop.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>

namespace controls_testing
{
constexpr int windowWidth = 413;
constexpr int windowHeight = 442;

// Puts a component in a real window and drives it with mouse events injected through the
// window's peer, so hit tests, enter and exit, capture during drags and button flags all
// go through the framework's own mouse dispatch.
class MouseRig
{
public:
    explicit MouseRig (juce::Component& topLevel) : window (topLevel)
    {
        if (window.getWidth() == 0)
            window.setSize (windowWidth, windowHeight);
        window.setTopLeftPosition (0, 0);
        window.addToDesktop (0);
        window.setVisible (true);
        peer = window.getPeer();
    }

    ~MouseRig()
    {
        if (! buttons.isAnyMouseButtonDown())
            send (outside, {});
        else
            release (outside);

        window.removeFromDesktop();
    }

    bool isReady() const { return peer != nullptr; }

    void move (juce::Point<float> p) { send (p, {}); }

    void press (juce::Point<float> p, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        buttons = button;
        send (p, buttons);
    }

    void drag (juce::Point<float> p) { send (p, buttons); }

    void release (juce::Point<float> p)
    {
        buttons = {};
        send (p, buttons);
    }

    void click (juce::Point<float> p, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        press (p, button);
        release (p);
    }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        time += 400; // far enough apart that no two presses make a double click
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                p,
                                mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation,
                                time);
    }

    juce::Component& window;
    juce::ComponentPeer* peer = nullptr;
    juce::ModifierKeys buttons;
    juce::int64 time = juce::Time::currentTimeMillis();
    const juce::Point<float> outside { -50.0f, -50.0f };
};

// A window-sized background that counts the presses reaching it.
struct Backdrop : juce::Component
{
    Backdrop()
    {
        setSize (windowWidth, windowHeight);
        setVisible (true);
    }

    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};

// An ARGB image filled by a function of the pixel position.
inline juce::Image makeImage (int w, int h, const std::function<juce::Colour (int, int)>& colourAt)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, colourAt (x, y));
    return image;
}

inline juce::Image solidImage (int w, int h, juce::Colour colour)
{
    return makeImage (w, h, [colour] (int, int) { return colour; });
}

// The alpha-weighted centre of everything drawn into an image, or (-1, -1) for nothing.
inline juce::Point<float> centroid (const juce::Image& image)
{
    double sx = 0.0, sy = 0.0, sum = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto alpha = image.getPixelAt (x, y).getAlpha();
            sx += (x + 0.5) * alpha;
            sy += (y + 0.5) * alpha;
            sum += alpha;
        }
    if (sum == 0.0)
        return { -1.0f, -1.0f };
    return { (float) (sx / sum), (float) (sy / sum) };
}

// The smallest rectangle holding every pixel of at least minAlpha.
inline juce::Rectangle<int> drawnArea (const juce::Image& image, int minAlpha = 128)
{
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() >= minAlpha)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                area = any ? area.getUnion (pixel) : pixel;
                any = true;
            }
    return area;
}

inline int countDrawnPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}

// What a component's own paint() draws, with its local origin at (margin, margin) of a
// transparent image, so drawing outside its bounds shows too.
inline juce::Image paintOf (juce::Component& component, int margin = 0)
{
    juce::Image image (juce::Image::ARGB, component.getWidth() + 2 * margin, component.getHeight() + 2 * margin, true);
    juce::Graphics g (image);
    g.setOrigin (margin, margin);
    component.paint (g);
    return image;
}

// A mouse event at a position in a component's own coordinates.
inline juce::MouseEvent eventAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             position,
                             mods,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             position,
                             now,
                             1,
                             false);
}

// An announcement with every text filled in, as the banner shows it.
inline Announcement sampleAnnouncement()
{
    Announcement a;
    a.id = "id-7";
    a.type = "info";
    a.title = "New presets";
    a.message = "Forty new presets are ready.";
    a.linkText = "Read more";
    a.linkUrl = "https://example.com/news";
    return a;
}

} // namespace controls_testing
