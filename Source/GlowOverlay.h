#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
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
//
// The glow is rendered at the pixel scale it is painted at (the window's zoom times the
// screen's scale), into a buffer of that many pixels, so it stays sharp at every size. A
// buffer is kept for the window's own scale (glowBuffer) and for the last other one. Beyond
// a scale of 4 the glow is drawn from its picture at 4.
// Frames are rendered from colour tables: the places of every pixel in the two gradients
// and the cut and fade are worked out once per size and scale, and each frame only looks
// up its level's colours, giving exactly the pixels the framework's gradient fill gives.
//
// Where nothing but the window's background lies under the glow (backdrop), the overlay
// paints that background itself, with the glow already laid over it: one opaque picture
// instead of the background and then the glow, and the window paints nothing there.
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

    // The window's background as the window paints it at a pixel scale: an image of the
    // window's size at that scale, whose pixels land one to one on the screen's. The overlay
    // paints it, with the glow laid over it, wherever the glow changes and nothing else is
    // painted under the glow: no sibling below the overlay, and only background within
    // backdropReach (which leaves out what the window draws itself, and where controls that
    // paint beyond their bounds may reach). The window then leaves that area to it
    // (backdropAreaAt, drawBackground). Unset, or at a pixel scale whose grid the area's edges
    // miss, the window paints all of its background and the overlay only the glow.
    std::function<juce::Image (float pixelScale)> backdrop;
    juce::RectangleList<int> backdropReach; // where the window paints only its background

    // Where, at a pixel scale, the overlay paints the window's background with the glow, in
    // its own coordinates: the window paints no background there. Empty when it paints none.
    const juce::RectangleList<int>& backdropAreaAt (float pixelScale);

    // Draws the window's background (backdrop's picture at the graphics' pixel scale)
    // wherever the overlay does not paint it itself, and returns true; false, drawing
    // nothing, when the overlay paints none of it.
    bool drawBackground (juce::Graphics& g, const juce::Image& background);

    // How many pixel scales the overlay keeps a rendered picture for (at most two), and
    // the bytes their buffers and tables take.
    size_t cachedScaleCount() const { return layers.size(); }
    size_t cachedBytes() const;

    // The panel's cut at a pixel scale: opaque where the glow is cut, with where the
    // image's top left lands in the scaled buffer. At 1 it is the mask's own opaque
    // pixels at the truncated offset.
    juce::Image cutAtScale (float scale, juce::Point<int>& origin) const;

    // The feather radius in pixels at a pixel scale.
    int featherAtScale (float scale) const;

    // The size of the glow's buffer at a pixel scale.
    juce::Rectangle<int> bufferBoundsAtScale (float scale) const;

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
    void repaintChange (const Picture& shown, const Picture& next);

    Picture shownPicture; // as of the last repaint the timer asked for

    struct Run
    {
        int x, y, width;

        // Whether it lies wholly before another run, in rows from the top and each row from
        // the left.
        bool endsBefore (const Run& other) const { return y < other.y || (y == other.y && x + width <= other.x); }
    };

    // The opaque pixels of a mask, placed in a buffer's pixels.
    struct MaskBits
    {
        std::vector<std::uint8_t> opaque;
        int x = 0, y = 0, width = 0, height = 0;

        bool isOpaque (int mx, int my) const
        {
            return mx >= 0 && my >= 0 && mx < width && my < height && opaque[(size_t) (my * width + mx)] != 0;
        }
    };

    static MaskBits opaqueBitsOf (const juce::Image& mask, int x, int y);
    MaskBits maskBitsAtScale (float scale) const;

    // The cut and the fade depend only on the mask, its offset, the feather radius, the
    // buffer size and the pixel scale, so they are worked out once and replayed on every
    // frame.
    struct MaskPlan
    {
        juce::Image mask;
        int offsetX = 0, offsetY = 0, feather = 0, width = 0, height = 0;
        std::vector<Run> cutRuns;
        std::vector<Run> visibleRuns; // the buffer outside the cut, row by row
        std::vector<Run> fadeRuns; // the pixels near the cut, row by row
        std::vector<std::uint16_t> fadeLevels; // each one's squared distance to the cut
        std::vector<std::uint8_t> fadedAlphas; // by squared distance, then alpha
        std::vector<std::uint32_t> fadeVisibleAt; // where each fade run starts among visibleRuns' pixels
        int fadeRadius = 0; // in the buffer's pixels
        juce::RectangleList<int> visibleArea; // the buffer outside the cut
        juce::RectangleList<int> changingArea; // visibleArea in a few rectangles
    };

    static constexpr std::uint32_t noVisibleAt = 0xffffffff;

    // Where each run starts among the pixels of visibleRuns (both row by row from the top,
    // each row from the left), counted as the gradients' places are; noVisibleAt for a run
    // that does not lie within one visible run.
    static std::vector<std::uint32_t> startsAmong (const std::vector<Run>& runs, const std::vector<Run>& visibleRuns);

    static void planMask (MaskPlan& plan, const MaskBits& bits, int feather, int width, int height);
    static void buildVisibleArea (MaskPlan& plan);
    void updateMaskPlan();

    MaskPlan plan; // at a pixel scale of 1, for the repaints

    // Where each pixel of a set of runs falls in a radial gradient's colour table, exactly
    // as the renderer looks it up: the table changes with the level, the places do not.
    struct GradientPlaces
    {
        juce::Point<float> from, to;
        int entries = -1;
        std::vector<Run> runs;
        std::vector<std::uint16_t> index;
    };

    // The glow rendered at one pixel scale.
    struct Layer
    {
        float scale = 1.0f;
        juce::Image buffer;
        MaskPlan plan;
        GradientPlaces centre, pointer;
        std::vector<juce::PixelARGB> straightCentre; // the centre's table unpremultiplied, where faded

        // A pixel beside the cut that holds the centre glow alone shows its entry faded by its
        // distance to the cut. Each such pair of entry and distance is worked out once per
        // frame, in an extension of the centre's table (shownTable, past the centre's own
        // entries); shownIndex is the centre's places with those pixels pointing there.
        // fadedEntry and fadedLevel describe the extension, in order of entry.
        std::vector<std::uint32_t> shownIndex;
        std::vector<std::uint16_t> fadedEntry, fadedLevel;
        std::vector<juce::PixelARGB> shownTable;
        Picture rendered;
        bool isRendered = false;

        // The background with the glow laid over it, as the screen shows them together, over
        // backdropArea; backdropPixels is that area in the buffer's pixels, where the glow
        // outside the cut is composed into it. The glow's buffer is drawn over glowOnlyArea,
        // the rest of the changing area.
        bool backdropIsPrepared = false;
        juce::Image backdropImage, composite;
        juce::RectangleList<int> preparedReach, backdropArea, outsideBackdrop, glowOnlyArea;
        std::vector<juce::Rectangle<int>> backdropPixels;
        std::vector<Run> composeRuns; // backdropPixels outside the cut, row by row
        std::vector<Run> bufferRuns; // the rest of the pixels outside the cut, row by row
        std::vector<std::uint32_t> composeAt, bufferAt; // where they start among the places
        std::vector<juce::PixelARGB> row; // a row of the glow on its way into the composite
        bool renderedIntoComposite = false; // the buffer then holds only bufferRuns
        std::vector<juce::Rectangle<int>> siblingsBelow; // as the area was worked out for
    };

    // The parts of runs that lie inside others (or outside them).
    static std::vector<Run> partOfRuns (const std::vector<Run>& runs, const std::vector<Run>& others, bool inside);

    Layer& layerFor (float scale);
    void prepareLayer (Layer& layer);
    static void planFadedEntries (Layer& layer);
    Layer* backdropLayerFor (float pixelScale);
    void prepareBackdrop (Layer& layer, float pixelScale);
    bool siblingsBelowAre (const std::vector<juce::Rectangle<int>>& bounds) const;
    void render (Layer& layer, const Picture& picture, bool intoComposite);
    void drawPixelsIn (juce::Graphics& g,
                       const juce::Image& pixels,
                       float scale,
                       const juce::RectangleList<int>& area) const;

    std::vector<std::unique_ptr<Layer>> layers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowOverlay)
};
