#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

// Stands in for the host's window around a plug-in window: it collects the areas the
// window asks to have repainted, and on the next frame paints only those onto a picture of
// the window kept from frame to frame, clearing them first, as a host's window does.
class HostRepaints
{
public:
    explicit HostRepaints (juce::Component& windowToWatch)
        : window (windowToWatch), picture (juce::Image::ARGB, windowToWatch.getWidth(), windowToWatch.getHeight(), true)
    {
        // A repaint only travels up through visible components; the framework then hands
        // it to the top component's cached image, which here records it.
        auto recorder = std::make_unique<Recorder> (window);
        recorder->pending = &pending;
        window.setCachedComponentImage (recorder.release());
        window.setVisible (true);

        // A newly opened window shows all of it on its first frame.
        pending = window.getLocalBounds();
    }

    ~HostRepaints() { window.setCachedComponentImage (nullptr); }

    // The area asked for since the last frame, within the window; forgets it.
    juce::RectangleList<int> takePending()
    {
        auto area = pending;
        pending.clear();
        area.clipTo (picture.getBounds());
        return area;
    }

    // Paints what was asked for since the last frame and returns that area.
    juce::RectangleList<int> paintFrame()
    {
        const auto area = takePending();
        paintArea (picture, area);
        return area;
    }

    // Clears an area of a picture of the window and paints the window there.
    void paintArea (juce::Image& target, const juce::RectangleList<int>& area) const
    {
        if (area.isEmpty())
            return;

        for (const auto& r : area)
            target.clear (r);

        juce::Graphics g (target);
        g.reduceClipRegion (area);
        window.paintEntireComponent (g, true);
    }

    // The whole window painted afresh onto a clear picture.
    juce::Image paintWhole() const
    {
        juce::Image whole (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        juce::Graphics g (whole);
        window.paintEntireComponent (g, true);
        return whole;
    }

    juce::Component& window;
    juce::Image picture;
    juce::RectangleList<int> pending;

private:
    struct Recorder : juce::CachedComponentImage
    {
        explicit Recorder (juce::Component& c) : component (c) {}

        void paint (juce::Graphics&) override {}

        bool invalidateAll() override
        {
            pending->add (component.getLocalBounds());
            return true;
        }

        bool invalidate (const juce::Rectangle<int>& area) override
        {
            pending->add (area);
            return true;
        }

        void releaseResources() override {}

        juce::Component& component;
        juce::RectangleList<int>* pending = nullptr;
    };

    JUCE_DECLARE_NON_COPYABLE (HostRepaints)
};

// True when two pictures have the same size and the same bytes.
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < da.height; ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (da.width * da.pixelStride)) != 0)
            return false;
    return true;
}

// Copies the pixels of an area from one picture to another of the same size.
inline void copyArea (const juce::Image& from, juce::Image& to, const juce::RectangleList<int>& area)
{
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (to, juce::Image::BitmapData::writeOnly);
    for (const auto& r : area)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memcpy (target.getPixelPointer (r.getX(), y),
                         source.getPixelPointer (r.getX(), y),
                         (size_t) (r.getWidth() * source.pixelStride));
}
