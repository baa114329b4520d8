#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

// The glow's work on rows of pixels, four at a time where SSE2 is at hand, with exactly the
// framework's own results pixel by pixel.
namespace glow_pixels
{
// Lays premultiplied pixels over others, as PixelARGB::blend does, into out (which may be
// under itself).
void blendRow (const juce::PixelARGB* under, const juce::PixelARGB* over, juce::PixelARGB* out, int count);

// Lays the entries of a table of premultiplied pixels, entry index[i] over under[i], into out
// (which may be under itself), as blendRow does. Index is std::uint16_t or std::uint32_t.
template <typename Index>
void blendEntries (const juce::PixelARGB* under,
                   const juce::PixelARGB* table,
                   const Index* index,
                   juce::PixelARGB* out,
                   int count);

// The fade beside the panel's cut, in place. A pixel with no alpha stays as it is. Any other
// keeps its colour and takes the alpha fadedAlphas[level * 256 + alpha], with level its
// entry in levels: its colour unpremultiplied (each channel min (255, channel * 255 / alpha),
// rounded down) is premultiplied by the new alpha, as PixelARGB::premultiply does.
void fadeRow (juce::PixelARGB* pixels, const std::uint16_t* levels, int count, const std::uint8_t* fadedAlphas);

// The colours of a table of premultiplied pixels unpremultiplied as the fade does it (each
// channel min (255, channel * 255 / alpha), rounded down), their alpha kept; a pixel with no
// alpha stays as it is.
void unpremultiplyRow (const juce::PixelARGB* pixels, juce::PixelARGB* straight, int count);

// The fade of pixels that each hold an entry of a table, entry index[i]: the same pixels as
// fadeRow gives, from the table's entries unpremultiplied beforehand by unpremultiplyRow.
void fadeEntries (juce::PixelARGB* pixels,
                  const std::uint16_t* index,
                  const std::uint16_t* levels,
                  int count,
                  const juce::PixelARGB* straight,
                  const std::uint8_t* fadedAlphas);
} // namespace glow_pixels
