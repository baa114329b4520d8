#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

// The animated halo laid over the whole window: a soft glow centred on the window that
// breathes while audio plays, plus a smaller glow under the pointer. Nothing is drawn
// inside the panel's silhouette (maskImage), and the glow fades out over the last
// featherRadius pixels next to it. The overlay never takes the mouse.
//
// Each tick repaints only what differs from the frame on screen: nothing once the glow has
// settled; otherwise the margin around the panel (inside it the glow is always cut), and of
// that only the squares around the old and the new pointer glow when only that changed.
// Setting needsRedraw asks the next tick to repaint the whole overlay.
class GlowOverlay : public juce::Component, public juce::Timer
{
public:
    GlowOverlay();
    ~GlowOverlay() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    float maskOffsetX = 32.0f, maskOffsetY = 27.0f;
    juce::Colour warmColour { 0xFFFFE4B5 };
    juce::Colour coreColour { 0xFFFFFFFF };
    juce::Colour softColour { 0xFFFFF5EE };
    float breathingStep = 0.14f;
    float introStep = 0.12f;
    float riseCoefficient = 0.05f;
    float fallCoefficient = 0.25f;
    float pointerLevelTarget = 0.2f;
    float pointerRadiusFactor = 0.25f;
    float activityMaximum = 0.8f;
    float activityMinimum = 0.0f;
    int featherRadius = 8;
    int frameRateHz = 30;

    juce::Image maskImage;
    juce::Image glowBuffer;
    bool needsRedraw = true;
    float breathingPhase = 0.0f;
    float activityLevel = 0.0f;
    float pointerLevel = 0.0f;
    float pointerX = 0.5f, pointerY = 0.5f;
    bool introActive = false;
    float introPhase = 0.0f;
    bool audioActive = false;

private:
    // Everything a frame's pixels depend on: equal pictures paint the same pixels. The
    // gradients carry their colours as 8-bit values, so a level creeping toward its target
    // stops changing the picture long before it stops changing the float.
    struct Picture
    {
        bool hasCentre = false, hasPointer = false;
        juce::ColourGradient centre, pointer;
        juce::Rectangle<int> pointerReach; // beyond it the pointer glow is transparent
        juce::Image mask;
        int maskX = 0, maskY = 0, feather = 0, width = 0, height = 0;

        bool isEmpty() const { return ! hasCentre && ! hasPointer; }
        bool hasSameSetting (const Picture& other) const;
        bool operator== (const Picture& other) const;
    };

    Picture describeFrame() const;
    void render (const Picture& picture);
    void repaintChange (const Picture& shown, const Picture& next);

    Picture shownPicture; // as of the last repaint the timer asked for
    Picture renderedPicture; // what glowBuffer holds
    bool bufferRendered = false;

    // The cut and the fade depend only on the mask, its offset, the feather radius and the
    // buffer size, so they are worked out once and replayed on every frame.
    struct FadePixel
    {
        int x, y;
        float distance;
    };

    struct Run
    {
        int x, y, width;
    };

    struct MaskPlan
    {
        juce::Image mask;
        int offsetX = 0, offsetY = 0, feather = 0, width = 0, height = 0;
        std::vector<Run> cutRuns;
        std::vector<FadePixel> fadePixels;
        juce::RectangleList<int> visibleArea; // the buffer outside the cut
        juce::RectangleList<int> changingArea; // visibleArea in a few rectangles
    };

    void updateMaskPlan();
    void buildVisibleArea();
    void applyMask();

    MaskPlan plan;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowOverlay)
};
