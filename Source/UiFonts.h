#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts built the same way on every framework version the plug-in compiles against.
namespace uifonts
{
// The default sans-serif typeface at a height and style.
inline juce::Font sans (float height, int style)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

// A named typeface at a height and style.
inline juce::Font named (const juce::String& typefaceName, float height, int style)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (typefaceName, height, style));
#else
    return juce::Font (typefaceName, height, style);
#endif
}

// The advance width of a whole line of text.
inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}
} // namespace uifonts
