#include "GlowPixels.h"

#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace glow_pixels
{
namespace
{
    void blendOne (const juce::PixelARGB& under, const juce::PixelARGB& over, juce::PixelARGB& out)
    {
        auto pixel = under;
        pixel.blend (over);
        out = pixel;
    }

    // A premultiplied pixel's colour unpremultiplied as the fade does it: each channel
    // min (255, channel * 255 / alpha), rounded down, the alpha kept. A pixel with no alpha
    // stays as it is.
    juce::PixelARGB straightOf (juce::PixelARGB pixel)
    {
        const std::uint32_t alpha = pixel.getAlpha();
        if (alpha == 0)
            return pixel;

        auto straight = [alpha] (std::uint32_t channel)
        { return (juce::uint8) juce::jmin (255u, channel * 255u / alpha); };
        return {
            (juce::uint8) alpha, straight (pixel.getRed()), straight (pixel.getGreen()), straight (pixel.getBlue())
        };
    }

    // A straight colour at a new alpha, premultiplied by the framework.
    juce::PixelARGB fadedTo (juce::PixelARGB straight, std::uint8_t alpha)
    {
        straight.setAlpha (alpha);
        straight.premultiply();
        return straight;
    }

#if ! defined(__SSE2__)
    void fadeOne (juce::PixelARGB& pixel, std::uint16_t level, const std::uint8_t* fadedAlphas)
    {
        if (const auto alpha = pixel.getAlpha(); alpha != 0)
            pixel = fadedTo (straightOf (pixel), fadedAlphas[(size_t) level * 256 + alpha]);
    }
#endif

#if defined(__SSE2__)
    // Lanes where mask is set take a, the others b.
    __m128i select (__m128i mask, __m128i a, __m128i b)
    {
        return _mm_or_si128 (_mm_and_si128 (mask, a), _mm_andnot_si128 (mask, b));
    }
#endif
} // namespace

#if defined(__SSE2__)
namespace
{
    // Four pixels laid over four others: each channel becomes over + under * (256 - over's
    // alpha) / 256, rounded down, at most 255. The products fit in 16 bits, the sum
    // saturates.
    __m128i blendFour (__m128i under, __m128i over)
    {
        const auto zero = _mm_setzero_si128();
        auto keep = _mm_sub_epi32 (_mm_set1_epi32 (256), _mm_srli_epi32 (over, 24));
        keep = _mm_or_si128 (keep, _mm_slli_epi32 (keep, 16)); // in both halves of each pixel
        const auto low =
            _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (under, zero), _mm_unpacklo_epi32 (keep, keep)), 8);
        const auto high =
            _mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (under, zero), _mm_unpackhi_epi32 (keep, keep)), 8);
        return _mm_adds_epu8 (_mm_packus_epi16 (low, high), over);
    }
} // namespace
#endif

void blendRow (const juce::PixelARGB* under, const juce::PixelARGB* over, juce::PixelARGB* out, int count)
{
    int i = 0;

#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i),
                          blendFour (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (under + i)),
                                     _mm_loadu_si128 (reinterpret_cast<const __m128i*> (over + i))));
#endif

    for (; i < count; ++i)
        blendOne (under[i], over[i], out[i]);
}

template <typename Index>
void blendEntries (const juce::PixelARGB* under,
                   const juce::PixelARGB* table,
                   const Index* index,
                   juce::PixelARGB* out,
                   int count)
{
    int i = 0;

#if defined(__SSE2__)
    auto entry = [table, index] (int at) { return (int) table[index[at]].getNativeARGB(); };
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i),
                          blendFour (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (under + i)),
                                     _mm_setr_epi32 (entry (i), entry (i + 1), entry (i + 2), entry (i + 3))));
#endif

    for (; i < count; ++i)
        blendOne (under[i], table[index[i]], out[i]);
}

template void
    blendEntries (const juce::PixelARGB*, const juce::PixelARGB*, const std::uint16_t*, juce::PixelARGB*, int);
template void
    blendEntries (const juce::PixelARGB*, const juce::PixelARGB*, const std::uint32_t*, juce::PixelARGB*, int);

#if defined(__SSE2__)
namespace
{
    // Four pixels of the fade. A channel unpremultiplied is channel * 255 / alpha rounded down:
    // in single precision the quotient of these whole numbers is never close enough to a whole
    // number to round across it. Premultiplied by the new alpha it is (channel * alpha + 127) /
    // 256, or the channel itself at an alpha of 255.
    void fadeFour (juce::PixelARGB* pixels, const std::uint16_t* levels, const std::uint8_t* fadedAlphas)
    {
        const auto byte = _mm_set1_epi32 (0xff);
        const auto half = _mm_set1_epi32 (0x7f);
        const auto scale = _mm_set1_ps (255.0f);
        const auto one = _mm_set1_ps (1.0f);

        const auto p = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pixels));
        const auto alpha = _mm_srli_epi32 (p, 24);

        alignas (16) std::int32_t alphas[4], faded[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (alphas), alpha);
        for (int j = 0; j < 4; ++j)
            faded[j] = fadedAlphas[(size_t) levels[j] * 256 + (size_t) alphas[j]];
        const auto newAlpha = _mm_load_si128 (reinterpret_cast<const __m128i*> (faded));

        const auto divisor = _mm_max_ps (_mm_cvtepi32_ps (alpha), one);
        const auto opaque = _mm_cmpeq_epi32 (newAlpha, byte);

        auto channel = [&] (int shift)
        {
            const auto c = _mm_and_si128 (_mm_srli_epi32 (p, shift), byte);
            auto straight = _mm_cvttps_epi32 (_mm_div_ps (_mm_mul_ps (_mm_cvtepi32_ps (c), scale), divisor));
            straight = select (_mm_cmpgt_epi32 (straight, byte), byte, straight);
            const auto premultiplied = _mm_srli_epi32 (_mm_add_epi32 (_mm_mullo_epi16 (straight, newAlpha), half), 8);
            return _mm_slli_epi32 (select (opaque, straight, premultiplied), shift);
        };

        const auto result = _mm_or_si128 (_mm_or_si128 (channel (0), channel (8)),
                                          _mm_or_si128 (channel (16), _mm_slli_epi32 (newAlpha, 24)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (pixels),
                          select (_mm_cmpeq_epi32 (alpha, _mm_setzero_si128()), p, result));
    }
} // namespace
#endif

void fadeRow (juce::PixelARGB* pixels, const std::uint16_t* levels, int count, const std::uint8_t* fadedAlphas)
{
#if defined(__SSE2__)
    int i = 0;
    for (; i + 4 <= count; i += 4)
        fadeFour (pixels + i, levels + i, fadedAlphas);

    // The last few through the same four-pixel step, padded with pixels of no alpha,
    // which it leaves as they are.
    if (i < count)
    {
        juce::PixelARGB last[4] = {};
        std::uint16_t lastLevels[4] = {};
        const auto rest = (size_t) (count - i);
        std::memcpy ((void*) last, pixels + i, rest * sizeof (juce::PixelARGB));
        std::memcpy (lastLevels, levels + i, rest * sizeof (std::uint16_t));
        fadeFour (last, lastLevels, fadedAlphas);
        std::memcpy ((void*) (pixels + i), last, rest * sizeof (juce::PixelARGB));
    }
#else
    for (int i = 0; i < count; ++i)
        fadeOne (pixels[i], levels[i], fadedAlphas);
#endif
}

void unpremultiplyRow (const juce::PixelARGB* pixels, juce::PixelARGB* straight, int count)
{
    for (int i = 0; i < count; ++i)
        straight[i] = straightOf (pixels[i]);
}

void fadeEntries (juce::PixelARGB* pixels,
                  const std::uint16_t* index,
                  const std::uint16_t* levels,
                  int count,
                  const juce::PixelARGB* straight,
                  const std::uint8_t* fadedAlphas)
{
    for (int i = 0; i < count; ++i)
    {
        // A pixel with no alpha holds its entry, which stays.
        if (const auto colour = straight[index[i]]; colour.getAlpha() != 0)
            pixels[i] = fadedTo (colour, fadedAlphas[(size_t) levels[i] * 256 + colour.getAlpha()]);
    }
}
} // namespace glow_pixels
