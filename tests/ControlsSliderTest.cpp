// The arc slider (feedback and tone handles, level knob) and the mix slider: geometry,
// hit boxes, painting, drag laws and their tooltip reports to the editor.
#include "ControlsTestSupport.h"

#include <cmath>

using namespace controls_testing;

namespace
{
// Line 1's slider block in the window and its reference point.
const juce::Rectangle<int> lineOneBounds { 101, 147, 121, 89 };
constexpr float lineOneRefX = 38.259995f;
constexpr float lineOneRefY = 15.9900055f;

juce::Image handlePicture() { return solidImage (47, 42, juce::Colours::orange); }

// 95 x 96 canvas with one dot 30 pixels right of the centre: drawn at half size, it sits
// 15 pixels from the pivot in the direction the indicator is rotated to.
juce::Image dotIndicator()
{
    return makeImage (95,
                      96,
                      [] (int x, int y)
                      {
                          const auto dx = (float) x + 0.5f - (47.5f + 30.0f);
                          const auto dy = (float) y + 0.5f - 48.0f;
                          return dx * dx + dy * dy <= 9.0f ? juce::Colours::white : juce::Colours::transparentBlack;
                      });
}

// Line 1's feedback handle and level knob, on a window-sized backdrop.
struct LineOneRig
{
    LineOneRig()
    {
        for (auto* slider : { &feedback, &volume })
        {
            slider->setBounds (lineOneBounds);
            backdrop.addAndMakeVisible (*slider);
        }

        feedback.setArcParameters (lineOneRefX, lineOneRefY, 49, 79, 49, 10, handlePicture());
        volume.setArcParameters (lineOneRefX, lineOneRefY, 0, 0, 0, 0, {});
        volume.indicatorImage = dotIndicator();
        volume.setInterceptsMouseClicks (false, false); // as the editor does; the hit test still decides
    }

    juce::Point<float> window (float localX, float localY) const
    {
        return { localX + (float) lineOneBounds.getX(), localY + (float) lineOneBounds.getY() };
    }

    Backdrop backdrop;
    ArcSlider feedback;
    ArcSlider volume;
};
} // namespace

//==============================================================================
TEST (ArcSlider, HandleFollowsItsPathAndSnapsToTheEnds)
{
    struct Case
    {
        const char* name;
        float refX, refY, startX, startY, endX, endY, t, expectedX, expectedY;
    };

    const Case cases[] = {
        { "feedback at 0", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 0.0f, 49.0f, 79.0f },
        { "below 0.001 snaps to the start", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 0.0009f, 49.0f, 79.0f },
        { "below the range clamps", lineOneRefX, lineOneRefY, 49, 79, 49, 10, -0.5f, 49.0f, 79.0f },
        { "feedback at 1", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 1.0f, 49.0f, 10.0f },
        { "above 0.999 snaps to the end", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 0.9991f, 49.0f, 10.0f },
        { "feedback bulges left", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 0.5f, 28.934f, 44.5f },
        { "feedback at a quarter", lineOneRefX, lineOneRefY, 49, 79, 49, 10, 0.25f, 31.622f, 61.75f },
        { "tone bulges right", lineOneRefX, lineOneRefY, 83, 79, 83, 10, 0.5f, 103.066f, 44.5f },
        { "tone at a quarter", lineOneRefX, lineOneRefY, 83, 79, 83, 10, 0.25f, 100.378f, 61.75f },
        { "line 3 feedback", 48.259995f, 22.98999f, 58, 86, 58, 17, 0.5f, 37.934f, 51.5f },
        // From the left of the reference point round to below it, on the 12.19 x 35.3 ellipse.
        { "arc path halfway", 50, 50, 26, 50, 50, 86, 0.5f, 41.380f, 74.961f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArcSlider slider;
        slider.setArcParameters (c.refX, c.refY, c.startX, c.startY, c.endX, c.endY, handlePicture());
        const auto p = slider.calculateHandlePosition (c.t);
        EXPECT_NEAR (p.x, c.expectedX, 1.0e-3f);
        EXPECT_NEAR (p.y, c.expectedY, 1.0e-3f);
    }
}

TEST (ArcSlider, OnlyTheHandleBoxAndTheKnobCircleTakeTheMouse)
{
    LineOneRig rig;
    rig.feedback.setValue (0.5); // handle at (28.934, 44.5)
    rig.volume.setValue (0.5);

    struct Case
    {
        float x, y;
        juce::Component* expected;
    };

    // Local positions in line 1's block. The handle box is 43.5 x 41 around the handle, the
    // knob a circle of radius 24 around (62.26, 42.99); the knob lies on top.
    const Case cases[] = {
        { 8, 44, &rig.feedback },  { 7, 44, &rig.backdrop },  { 28, 24, &rig.feedback }, { 28, 23, &rig.backdrop },
        { 28, 65, &rig.feedback }, { 28, 66, &rig.backdrop }, { 50, 65, &rig.feedback }, { 51, 65, &rig.backdrop },
        { 50, 44, &rig.volume },   { 62, 43, &rig.volume },   { 86, 43, &rig.volume },   { 87, 43, &rig.backdrop },
        { 92, 43, &rig.backdrop }, // 30 from the pivot
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        EXPECT_EQ (rig.backdrop.getComponentAt (rig.window (c.x, c.y)), c.expected);
    }

    // A real press 30 pixels from the pivot reaches what lies below.
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());
    mouse.click (rig.window (92, 43));
    EXPECT_EQ (rig.backdrop.presses, 1);

    // Without an image a slider is never hit.
    ArcSlider bare;
    bare.setBounds (lineOneBounds);
    EXPECT_FALSE (bare.hitTest (49, 79));
    EXPECT_FALSE (bare.hitTest (62, 43));
}

TEST (ArcSlider, PaintsTheHandleOnThePathAndTurnsTheIndicator)
{
    LineOneRig rig;

    rig.feedback.setValue (0.5);
    const int margin = 20;
    const auto handle = drawnArea (paintOf (rig.feedback, margin));
    EXPECT_EQ (handle, juce::Rectangle<int> (17 + margin, 34 + margin, 23, 21)); // 23 x 21 around (28.934, 44.5)

    // The indicator turns clockwise about the pivot from 1 degree at 0 to 261 degrees at 1.
    const auto pivot = rig.volume.getKnobPivot();
    for (const auto& [value, degrees] : { std::pair { 0.0, 1.0 }, { 0.5, 131.0 }, { 1.0, 261.0 } })
    {
        SCOPED_TRACE (value);
        rig.volume.setValue (value);
        const auto dot = centroid (paintOf (rig.volume)) - pivot;
        EXPECT_NEAR (dot.getDistanceFromOrigin(), 15.0f, 0.5f);

        const auto angle = juce::radiansToDegrees (std::atan2 (dot.y, dot.x));
        EXPECT_NEAR (std::remainder (angle - degrees, 360.0), 0.0, 1.5);
    }
}

TEST (ArcSlider, LeftDragsFollowThePathLaw)
{
    LineOneRig rig;
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());

    // Straight path, attached to line 1's feedback (0 to 0.95): 69 pixels upwards cover the
    // range, the handle keeping the offset it had at the press.
    {
        TAVLOAudioProcessor processor;
        juce::AudioProcessorValueTreeState::SliderAttachment attachment (
            processor.parameters, "delay1_feedback", rig.feedback);
        rig.feedback.setValue (0.0);

        mouse.press (rig.window (50, 78));
        EXPECT_EQ (rig.feedback.dragStartPosition, juce::Point<float> (50, 78));

        struct Step
        {
            float y, value;
        };
        for (const auto& step :
             { Step { 78 - 23, 0.95f / 3 }, Step { 78 - 69, 0.95f }, Step { -40, 0.95f }, Step { 100, 0.0f } })
        {
            SCOPED_TRACE (step.y);
            mouse.drag (rig.window (50, step.y));
            EXPECT_NEAR (rig.feedback.getValue(), step.value, 0.005);
            EXPECT_NEAR (processor.parameters.getRawParameterValue ("delay1_feedback")->load(), step.value, 0.005f);
        }

        mouse.release (rig.window (50, 100));
        EXPECT_EQ (rig.feedback.dragStartPosition, juce::Point<float>());
        EXPECT_EQ (rig.feedback.dragStartProportion, 0.0f);
    }

    // Knob: 150 pixels of vertical travel; horizontal movement does nothing.
    {
        rig.volume.setValue (0.5);
        mouse.press (rig.window (62, 43));

        struct Step
        {
            float x, y;
            double value;
        };
        for (const auto& step : { Step { 62, 13, 0.7 },
                                  Step { 100, 13, 0.7 },
                                  Step { 62, -32, 1.0 },
                                  Step { 62, -80, 1.0 },
                                  Step { 62, 118, 0.0 } })
        {
            SCOPED_TRACE (juce::String (step.x) + ", " + juce::String (step.y));
            mouse.drag (rig.window (step.x, step.y));
            EXPECT_NEAR (rig.volume.getValue(), step.value, 1.0e-3);
        }
        mouse.release (rig.window (62, 118));
    }
}

TEST (ArcSlider, ArcDragsProjectThePointerAngleOntoTheArc)
{
    // An arc from the left of (50, 50) round to below it, a quarter turn.
    Backdrop backdrop;
    ArcSlider arc;
    arc.setBounds (lineOneBounds);
    arc.setArcParameters (50, 50, 26, 50, 50, 86, handlePicture());
    backdrop.addAndMakeVisible (arc);

    MouseRig mouse (backdrop);
    ASSERT_TRUE (mouse.isReady());

    const auto window = [] (float x, float y) { return juce::Point<float> (x + 101.0f, y + 147.0f); };

    struct Step
    {
        const char* name;
        float x, y;
        double value;
    };
    const Step steps[] = {
        { "halfway round", 40, 60, 0.5 },     { "distance from the centre does not matter", 20, 80, 0.5 },
        { "on the end", 50, 80, 1.0 },        { "past the end", 70, 55, 1.0 },
        { "back on the start", 20, 50, 0.0 }, { "just behind the start", 30, 45, 0.0 },
    };

    arc.setValue (0.0);
    mouse.press (window (26, 50));
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        mouse.drag (window (step.x, step.y));
        EXPECT_NEAR (arc.getValue(), step.value, 1.0e-3);
    }
    mouse.release (window (30, 45));
}

TEST (ArcSlider, OtherButtonsGetTheFrameworkDrag)
{
    LineOneRig rig;
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());

    // The framework's rotary drag: 250 pixels of up-or-right movement for the whole range,
    // where the path law would have given 50 / 69.
    rig.feedback.setValue (0.0);
    mouse.press (rig.window (49, 79), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rig.feedback.dragStartPosition, juce::Point<float>());
    mouse.drag (rig.window (49, 29));
    EXPECT_NEAR (rig.feedback.getValue(), 0.2, 1.0e-3);
    mouse.release (rig.window (49, 29));
}

//==============================================================================
namespace
{
// The mix slider as the editor configures it, with a 71 x 36 handle.
struct MixRig
{
    MixRig()
    {
        mix.handleImage = solidImage (71, 36, juce::Colours::orange);
        mix.trackY = 0;
        mix.trackHeight = 12;
        mix.handleMinX = 24;
        mix.handleMaxX = 155;
        mix.setBounds (125, 342, 185, 30);
        backdrop.addAndMakeVisible (mix);
    }

    juce::Point<float> window (float localX, float localY) const { return { localX + 125.0f, localY + 342.0f }; }

    Backdrop backdrop;
    LinearImageSlider mix;
};
} // namespace

TEST (LinearImageSlider, HandleTravelsFrom149To280InTheWindow)
{
    MixRig rig;
    const int margin = 10;

    for (const auto& [value, windowCentreX] : { std::pair { 0.0, 149.0f }, { 0.5, 214.5f }, { 1.0, 280.0f } })
    {
        SCOPED_TRACE (value);
        rig.mix.setValue (value);
        const auto drawn = drawnArea (paintOf (rig.mix, margin));
        EXPECT_EQ (drawn.getWidth(), 35);
        EXPECT_EQ (drawn.getHeight(), 18);
        EXPECT_EQ (drawn.getY() - margin, -3); // drawn above the component's top edge
        EXPECT_NEAR ((float) (drawn.getX() - margin + rig.mix.getX()) + drawn.getWidth() * 0.5f, windowCentreX, 1.0f);
    }

    rig.mix.handleImage = {};
    EXPECT_EQ (countDrawnPixels (paintOf (rig.mix, margin)), 0);
}

TEST (LinearImageSlider, OnlyTheHandleGrownByFiveTakesTheMouse)
{
    MixRig rig;
    rig.mix.setValue (0.0); // handle centre at local (24, 6), box 45.5 x 28

    struct Case
    {
        float x, y;
        bool hits;
    };
    const Case cases[] = {
        { 2, 10, true }, { 1, 10, false }, { 46, 10, true },  { 47, 10, false },
        { 10, 0, true }, { 10, 20, true }, { 10, 21, false }, { 100, 6, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        EXPECT_EQ (rig.backdrop.getComponentAt (rig.window (c.x, c.y)),
                   c.hits ? (juce::Component*) &rig.mix : &rig.backdrop);
    }

    rig.mix.handleImage = {};
    EXPECT_EQ (rig.backdrop.getComponentAt (rig.window (24, 6)), &rig.backdrop);
}

TEST (LinearImageSlider, DragsMoveTheHandleOneToOne)
{
    struct Case
    {
        const char* name;
        float pressOffset; // from the handle centre at value 0.5 (local x 89.5)
        double valueAfterPress;
        float dragBy;
        double valueAfterDrag;
    };

    constexpr double travel = 131.0;
    const Case cases[] = {
        { "press beside the centre keeps the offset", 10, 0.5, 30, 0.5 + 30 / travel },
        { "20 pixels away does not jump", 20, 0.5, -10, 0.5 - 10 / travel },
        { "21 pixels right jumps under the pointer", 21, 0.5 + 21 / travel, 10, 0.5 + 31 / travel },
        { "22 pixels left jumps under the pointer", -22, 0.5 - 22 / travel, -5, 0.5 - 27 / travel },
        { "beyond the right end stays at 1", 0, 0.5, 100, 1.0 },
        { "beyond the left end stays at 0", 0, 0.5, -200, 0.0 },
    };

    MixRig rig;
    MouseRig mouse (rig.backdrop);
    ASSERT_TRUE (mouse.isReady());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.mix.setValue (0.5);
        const float pressX = 89.5f + c.pressOffset;
        mouse.press (rig.window (pressX, 6));
        EXPECT_NEAR (rig.mix.getValue(), c.valueAfterPress, 1.0e-3);
        mouse.drag (rig.window (pressX + c.dragBy, 20)); // vertical movement is ignored
        EXPECT_NEAR (rig.mix.getValue(), c.valueAfterDrag, 1.0e-3);
        mouse.release (rig.window (pressX + c.dragBy, 20));
        EXPECT_EQ (rig.mix.dragStartX, 0.0f);
        EXPECT_EQ (rig.mix.dragStartHandleX, 0.0f);
    }

    // Past the end the value waits until the handle position comes back into the travel.
    rig.mix.setValue (0.5);
    mouse.press (rig.window (89.5f, 6));
    mouse.drag (rig.window (189.5f, 6));
    mouse.drag (rig.window (169.5f, 6)); // handle position 169.5, still beyond 155
    EXPECT_NEAR (rig.mix.getValue(), 1.0, 1.0e-3);
    mouse.drag (rig.window (139.5f, 6));
    EXPECT_NEAR (rig.mix.getValue(), (139.5 - 24) / travel, 1.0e-3);
    mouse.release (rig.window (139.5f, 6));

    // Other buttons change nothing.
    rig.mix.setValue (0.5);
    mouse.press (rig.window (120, 6), juce::ModifierKeys::rightButtonModifier);
    mouse.drag (rig.window (150, 6));
    mouse.release (rig.window (150, 6));
    EXPECT_NEAR (rig.mix.getValue(), 0.5, 1.0e-9);
}

//==============================================================================
// Both slider classes report hover and presses to the editor: entering or pressing makes
// the slider the hovered control and shows its text; leaving hides the tooltip, but only
// while the slider is still the one the editor holds as hovered.
TEST (SliderTooltipSteps, EnterPressAndExitReportToTheEditor)
{
    TAVLOAudioProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    ArcSlider feedback;
    feedback.setBounds (lineOneBounds);
    feedback.setArcParameters (lineOneRefX, lineOneRefY, 49, 79, 49, 10, handlePicture());
    feedback.setValue (0.3);
    editor.addAndMakeVisible (feedback);
    editor.feedbackSliders[0] = &feedback;

    LinearImageSlider mix;
    mix.handleImage = solidImage (71, 36, juce::Colours::orange);
    mix.trackHeight = 12;
    mix.handleMinX = 24;
    mix.handleMaxX = 155;
    mix.setBounds (125, 342, 185, 30);
    mix.setValue (0.5);
    editor.addAndMakeVisible (mix);

    juce::Component other;
    // Outside the window: only the slider's own exit step runs, not the editor's hover scan.
    const juce::Point<float> bare { 30, 460 };

    struct Case
    {
        juce::Slider* slider;
        juce::Point<float> over;
        juce::String text; // empty where the editor has no text for the slider
    };
    const auto handle = feedback.calculateHandlePosition (0.3f) + lineOneBounds.getPosition().toFloat();
    const Case cases[] = { { &feedback, handle, "DLY 1 feedback 30%" }, { &mix, { 149 + 131 * 0.5f, 348 }, {} } };

    MouseRig mouse (editor);
    ASSERT_TRUE (mouse.isReady());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slider == &feedback ? "arc slider" : "linear slider");
        editor.tooltipLabel.setVisible (false);
        editor.tooltipVisible = false;
        editor.hoverTicks = 7;
        editor.tooltipTicks = 5;

        mouse.move (bare);
        mouse.move (c.over);
        EXPECT_EQ (editor.hoveredComponent, c.slider);
        EXPECT_EQ (editor.hoverTicks, 0);
        if (c.text.isNotEmpty())
        {
            EXPECT_TRUE (editor.tooltipVisible);
            EXPECT_TRUE (editor.tooltipLabel.isVisible());
            EXPECT_EQ (editor.tooltipLabel.getText(), c.text);
            EXPECT_EQ (editor.tooltipTicks, 0);
        }

        editor.hoveredComponent = &other;
        editor.hoverTicks = 3;
        editor.tooltipTicks = 9;
        mouse.press (c.over);
        EXPECT_EQ (editor.hoveredComponent, c.slider);
        EXPECT_EQ (editor.hoverTicks, 0);
        if (c.text.isNotEmpty())
        {
            EXPECT_EQ (editor.tooltipTicks, 0);
        }
        mouse.release (c.over);

        // Leaving while another control is held as hovered changes nothing.
        editor.hoveredComponent = &other;
        editor.tooltipLabel.setVisible (true);
        editor.tooltipVisible = true;
        mouse.move (bare);
        EXPECT_EQ (editor.hoveredComponent, &other);
        EXPECT_TRUE (editor.tooltipVisible);

        // Leaving as the hovered control hides the tooltip and clears the hover state.
        mouse.move (c.over);
        editor.hoverTicks = 4;
        editor.tooltipTicks = 6;
        mouse.move (bare);
        EXPECT_EQ (editor.hoveredComponent, nullptr);
        EXPECT_FALSE (editor.tooltipVisible);
        EXPECT_FALSE (editor.tooltipLabel.isVisible());
        EXPECT_EQ (editor.hoverTicks, 0);
        EXPECT_EQ (editor.tooltipTicks, 0);
    }
}
