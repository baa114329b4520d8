#pragma once

#include "ControlsTestSupport.h"

#include <vector>

namespace editor_testing
{
// A processor whose windows ask no web service for announcements.
struct OfflineProcessor : TAVLOAudioProcessor
{
    OfflineProcessor() { feed.reset(); }
};

// Everything a host hears from the processor: parameter changes and gestures.
struct HostCounter : juce::AudioProcessorListener
{
    explicit HostCounter (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }

    ~HostCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        changedIndices.add (juce::String (index));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    int changes = 0;
    int gestures = 0;
    juce::StringArray changedIndices;
};

// A host transport that reports a tempo.
struct TempoPlayHead : juce::AudioPlayHead
{
    explicit TempoPlayHead (double tempo) : bpm (tempo) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }

    double bpm;
};

inline void setPlain (TAVLOAudioProcessor& processor, const juce::String& id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

inline float rawValue (TAVLOAudioProcessor& processor, const juce::String& id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// What the editor's own paint() draws, children left out.
inline juce::Image editorPaint (TAVLOAudioProcessorEditor& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}

// The smallest rectangle holding every pixel that differs between two pictures, within an
// area of them (all of it by default).
inline juce::Rectangle<int>
    differingArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> within = { 0, 0, 1 << 16, 1 << 16 })
{
    const auto area = within.getIntersection (a.getBounds());
    juce::Rectangle<int> result;
    bool any = false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                result = any ? result.getUnion (pixel) : pixel;
                any = true;
            }
    return result;
}

// Hides the tooltip and forgets the hovered control, as the pointer leaving would.
inline void hideAndForget (TAVLOAudioProcessorEditor& editor)
{
    editor.tooltipLabel.setVisible (false);
    editor.tooltipVisible = false;
    editor.hoveredComponent = nullptr;
}

inline std::vector<juce::Rectangle<int>> childBounds (juce::Component& parent)
{
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* child : parent.getChildren())
        bounds.push_back (child->getBounds());
    return bounds;
}
} // namespace editor_testing
