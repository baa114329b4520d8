// The glow's row operations against the framework's own pixel arithmetic, pixel by pixel:
// every pixel the fade can meet, and blends of random and extreme pixels, at lengths that
// leave every remainder after the four-pixel steps.
#include "GlowPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// The fade as it is defined: the colour unpremultiplied by whole-number division, given the
// new alpha and premultiplied again by the framework.
juce::PixelARGB plainFade (juce::PixelARGB pixel, juce::uint8 newAlpha)
{
    const juce::uint32 alpha = pixel.getAlpha();
    if (alpha == 0)
        return pixel;

    auto straight = [alpha] (juce::uint32 c) { return (juce::uint8) std::min (255u, c * 255u / alpha); };
    juce::PixelARGB faded (
        newAlpha, straight (pixel.getRed()), straight (pixel.getGreen()), straight (pixel.getBlue()));
    faded.premultiply();
    return faded;
}

juce::PixelARGB plainBlend (juce::PixelARGB under, juce::PixelARGB over)
{
    under.blend (over);
    return under;
}

::testing::AssertionResult samePixel (juce::PixelARGB actual, juce::PixelARGB expected)
{
    if (actual.getNativeARGB() == expected.getNativeARGB())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << juce::String::toHexString ((int) actual.getNativeARGB()) << " instead of "
                                         << juce::String::toHexString ((int) expected.getNativeARGB());
}
} // namespace

TEST (GlowPixels, TheFadeEqualsThePlainFadeForEveryAlphaChannelAndNewAlpha)
{
    // Level L takes every alpha to L, so the 256 levels reach every new alpha.
    std::vector<std::uint8_t> fadedAlphas (256 * 256);
    for (size_t level = 0; level < 256; ++level)
        for (size_t alpha = 0; alpha < 256; ++alpha)
            fadedAlphas[level * 256 + alpha] = (std::uint8_t) level;

    std::vector<std::uint16_t> levels (256);
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = (std::uint16_t) i;

    std::vector<juce::PixelARGB> row (256), expected (256);

    for (int alpha = 0; alpha < 256; ++alpha)
        for (int channel = 0; channel < 256; ++channel)
        {
            // Every value in each channel, the three different, including colours brighter
            // than their alpha allows.
            const juce::PixelARGB pixel ((juce::uint8) alpha,
                                         (juce::uint8) channel,
                                         (juce::uint8) (255 - channel),
                                         (juce::uint8) ((channel + 85) & 255));
            for (size_t i = 0; i < row.size(); ++i)
            {
                row[i] = pixel;
                expected[i] = plainFade (pixel, (juce::uint8) i);
            }

            // The whole row in steps of four, and a stretch of it that ends in a remainder.
            glow_pixels::fadeRow (row.data(), levels.data(), 4, fadedAlphas.data());
            glow_pixels::fadeRow (row.data() + 4, levels.data() + 4, 251, fadedAlphas.data());
            glow_pixels::fadeRow (row.data() + 255, levels.data() + 255, 1, fadedAlphas.data());

            for (size_t i = 0; i < row.size(); ++i)
                ASSERT_TRUE (samePixel (row[i], expected[i]))
                    << "alpha " << alpha << ", channel " << channel << ", new alpha " << i;

            // The same pixel as entry 1 of a table, faded from the table's colours
            // unpremultiplied beforehand, as the window fades its centre glow.
            const juce::PixelARGB table[] = { juce::PixelARGB (9, 1, 2, 3), pixel };
            juce::PixelARGB straight[2];
            glow_pixels::unpremultiplyRow (table, straight, 2);
            const std::vector<std::uint16_t> entry (row.size(), 1);
            std::fill (row.begin(), row.end(), pixel);
            glow_pixels::fadeEntries (row.data(), entry.data(), levels.data(), 256, straight, fadedAlphas.data());

            for (size_t i = 0; i < row.size(); ++i)
                ASSERT_TRUE (samePixel (row[i], expected[i]))
                    << "from the table: alpha " << alpha << ", channel " << channel << ", new alpha " << i;
        }
}

TEST (GlowPixels, TheBlendEqualsTheFrameworksBlend)
{
    std::mt19937 random (20261213);
    auto anyPixel = [&]
    {
        static constexpr juce::uint8 extremes[] = { 0, 1, 127, 128, 254, 255 };
        auto part = [&]
        { return random() % 4 == 0 ? extremes[random() % std::size (extremes)] : (juce::uint8) (random() & 255); };
        const auto alpha = part();
        juce::PixelARGB pixel (alpha, part(), part(), part());
        if (random() % 2 == 0)
            pixel.premultiply(); // as the glow's are; the rest as arbitrary as pixels get
        return pixel;
    };

    constexpr int length = 4096;
    std::vector<juce::PixelARGB> under (length), over (length), out (length), expected (length);
    std::vector<std::uint32_t> index (length);

    // Stretches of every length up to nine, then the rest, so that each remainder occurs.
    auto inStretches = [&] (auto&& blend)
    {
        int start = 0;
        for (int count = 0; start < length; ++count)
        {
            const int n = std::min (count <= 9 ? count : length, length - start);
            blend (start, n);
            start += n;
        }
    };

    for (int round = 0; round < 64; ++round)
    {
        for (int i = 0; i < length; ++i)
        {
            under[(size_t) i] = anyPixel();
            over[(size_t) i] = anyPixel();
            expected[(size_t) i] = plainBlend (under[(size_t) i], over[(size_t) i]);
        }

        inStretches ([&] (int start, int n)
                     { glow_pixels::blendRow (under.data() + start, over.data() + start, out.data() + start, n); });
        for (size_t i = 0; i < (size_t) length; ++i)
            ASSERT_TRUE (samePixel (out[i], expected[i])) << "round " << round << ", pixel " << i;

        // The pixels laid over taken from a table, in any order, by places of either width.
        for (auto& entry : index)
            entry = (std::uint32_t) (random() % length);
        const std::vector<std::uint16_t> narrowIndex (index.begin(), index.end());
        for (const bool narrow : { false, true })
        {
            std::fill (out.begin(), out.end(), juce::PixelARGB (1, 2, 3, 4)); // none left from before
            inStretches (
                [&] (int start, int n)
                {
                    if (narrow)
                        glow_pixels::blendEntries (
                            under.data() + start, over.data(), narrowIndex.data() + start, out.data() + start, n);
                    else
                        glow_pixels::blendEntries (
                            under.data() + start, over.data(), index.data() + start, out.data() + start, n);
                });
            for (size_t i = 0; i < (size_t) length; ++i)
                ASSERT_TRUE (samePixel (out[i], plainBlend (under[i], over[index[i]])))
                    << "from the table, round " << round << ", pixel " << i << (narrow ? ", 16-bit places" : "");
        }

        // In place, as over the background's own row.
        glow_pixels::blendRow (under.data(), over.data(), under.data(), length);
        for (size_t i = 0; i < (size_t) length; ++i)
            ASSERT_TRUE (samePixel (under[i], expected[i])) << "in place, round " << round << ", pixel " << i;
    }
}
