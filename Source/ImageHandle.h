// ImageHandle: how the image sliders draw their handle picture.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace image_handle
{
// Draws a handle picture at half its pixel size, centred on a point and placed on whole
// pixels. The image sliders paint unclipped (their handles reach beyond their bounds), so
// the framework asks them to paint whenever the window repaints anything near them: the
// picture is drawn only where the repaint reaches it, after narrowing the clip to it (the
// framework's quick test compares only bounds under a scale).
inline void draw (juce::Graphics& g, const juce::Image& picture, juce::Point<float> centre)
{
    const auto drawnWidth = (float) picture.getWidth() * 0.5f;
    const auto drawnHeight = (float) picture.getHeight() * 0.5f;
    const juce::Rectangle<int> drawn ((int) (centre.x - drawnWidth * 0.5f),
                                      (int) (centre.y - drawnHeight * 0.5f),
                                      (int) drawnWidth,
                                      (int) drawnHeight);

    const juce::Graphics::ScopedSaveState state (g);
    if (g.reduceClipRegion (drawn.expanded (1)))
        g.drawImage (picture,
                     drawn.getX(),
                     drawn.getY(),
                     drawn.getWidth(),
                     drawn.getHeight(),
                     0,
                     0,
                     picture.getWidth(),
                     picture.getHeight());
}
} // namespace image_handle
