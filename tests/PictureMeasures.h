// Measures of window pictures at two sizes: one shrunk or blown up to the other's size, how
// far two pictures are apart, and how much fine detail a picture holds.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace picture_measures
{
inline juce::Image loadPng (const juce::File& file) { return juce::ImageFileFormat::loadFrom (file); }

// The picture shrunk by 2: each pixel the mean of a 2 x 2 block.
inline juce::Image boxFilterHalf (const juce::Image& image)
{
    juce::Image half (juce::Image::ARGB, image.getWidth() / 2, image.getHeight() / 2, true);
    for (int y = 0; y < half.getHeight(); ++y)
        for (int x = 0; x < half.getWidth(); ++x)
        {
            int sum[4] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto c = image.getPixelAt (2 * x + dx, 2 * y + dy);
                    sum[0] += c.getRed();
                    sum[1] += c.getGreen();
                    sum[2] += c.getBlue();
                    sum[3] += c.getAlpha();
                }
            half.setPixelAt (x,
                             y,
                             juce::Colour::fromRGBA ((juce::uint8) ((sum[0] + 2) / 4),
                                                     (juce::uint8) ((sum[1] + 2) / 4),
                                                     (juce::uint8) ((sum[2] + 2) / 4),
                                                     (juce::uint8) ((sum[3] + 2) / 4)));
        }
    return half;
}

// The picture blown up by 2, as a window that only scales its 100 % picture would show it:
// each pixel repeated (nearest) or interpolated by the framework's resampling.
inline juce::Image blowUp (const juce::Image& image, juce::Graphics::ResamplingQuality quality)
{
    juce::Image big (juce::Image::ARGB, image.getWidth() * 2, image.getHeight() * 2, true);
    juce::Graphics g (big);
    g.setImageResamplingQuality (quality);
    g.drawImageTransformed (image, juce::AffineTransform::scale (2.0f));
    return big;
}

// Mean absolute difference of two equally sized pictures, per colour channel.
inline double meanDifference (const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                   + std::abs (p.getBlue() - q.getBlue());
        }
    return sum / (3.0 * a.getWidth() * a.getHeight());
}

// Fine detail: how far pixels stray from the mean of their 2 x 2 block (mean squared, per
// colour channel), the detail a picture of half the size cannot hold. The plain difference
// between neighbouring pixels does not tell sharp from blown up here: the 100 % picture is
// drawn from artwork of two and three times its size, and a blown-up copy keeps its hard
// pixel steps, while a block of a blown-up picture is flat (nearest) or nearly so.
inline double fineDetail (const juce::Image& image)
{
    double sum = 0.0;
    for (int y = 0; y + 1 < image.getHeight(); y += 2)
        for (int x = 0; x + 1 < image.getWidth(); x += 2)
        {
            const juce::Colour block[] = { image.getPixelAt (x, y),
                                           image.getPixelAt (x + 1, y),
                                           image.getPixelAt (x, y + 1),
                                           image.getPixelAt (x + 1, y + 1) };
            for (const auto channel : { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
            {
                double mean = 0.0;
                for (const auto& c : block)
                    mean += (c.*channel)() / 4.0;
                for (const auto& c : block)
                    sum += ((c.*channel)() - mean) * ((c.*channel)() - mean);
            }
        }
    return sum / (3.0 * image.getWidth() * image.getHeight());
}
} // namespace picture_measures
