// The plug-in window without the mouse: what it builds and where, the opening sweep, its
// painting, the tooltip texts, the tempo box and the banner's place.
#include "EditorTestSupport.h"

#include <thread>

using namespace controls_testing;
using namespace editor_testing;

TEST (Editor, OpensWithTheDefaultNotesModesAndControlsInBuildingOrder)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 413);
    EXPECT_EQ (editor.getHeight(), 442);
    EXPECT_TRUE (processor.hasEditor());

    const juce::StringArray expectedNotes { "1/16", "1/8", "1/4", "1/2" };
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE ("line " + std::to_string (i + 1));
        EXPECT_EQ (editor.noteSelectors[i]->getText(), expectedNotes[(int) i]);
        EXPECT_EQ (editor.modeToggles[i]->currentMode.load(), 0);
        EXPECT_TRUE (editor.modeToggles[i]->isVisible());
        EXPECT_TRUE (editor.modeToggles[i]->standardImage.isValid());
        EXPECT_TRUE (editor.volumeSliders[i]->indicatorImage.isValid());
        bool takesClicks = true, childrenTakeClicks = true;
        editor.volumeSliders[i]->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
        EXPECT_FALSE (takesClicks);
    }

    // Children stack in the order they were built: per line the drop-down, the switch and
    // the three knobs, then the mix slider, the tempo carrier and box, the tooltip, the glow.
    std::vector<juce::Component*> expected;
    for (size_t i = 0; i < 4; ++i)
        for (juce::Component* c : { (juce::Component*) editor.noteSelectors[i],
                                    (juce::Component*) editor.modeToggles[i].get(),
                                    (juce::Component*) editor.feedbackSliders[i],
                                    (juce::Component*) editor.toneSliders[i],
                                    (juce::Component*) editor.volumeSliders[i] })
            expected.push_back (c);
    for (juce::Component* c : { (juce::Component*) editor.mixSlider.get(),
                                (juce::Component*) &editor.tempoSlider,
                                (juce::Component*) &editor.bpmInput,
                                (juce::Component*) &editor.tooltipLabel,
                                (juce::Component*) editor.glowOverlay.get() })
        expected.push_back (c);

    ASSERT_EQ ((size_t) editor.getNumChildComponents(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ (editor.getChildComponent ((int) k), expected[k]) << "child " << k;

    EXPECT_FALSE (editor.tooltipLabel.isVisible());
    EXPECT_TRUE (editor.glowOverlay->introActive);
    EXPECT_TRUE (editor.glowOverlay->maskImage.isValid());
    EXPECT_TRUE (editor.isTimerRunning());
}

// Where each control sits is guarded pixel for pixel by the snapshot test against
// docs/snapshot.png; this checks what a picture of the closed window cannot show.
TEST (Editor, LaysOutEveryControl)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE ("line " + std::to_string (i + 1));
        const auto* dropdown = editor.noteSelectors[i];

        // Each list opens over its own drop-down; lines 1 and 3 share the left column's list,
        // 2 and 4 the right one's.
        EXPECT_TRUE (dropdown->popupBounds.contains (dropdown->getBounds()));
        EXPECT_TRUE (dropdown->popupBounds.contains (dropdown->popupItemOrigin));
        EXPECT_EQ (dropdown->popupBounds, editor.noteSelectors[i % 2]->popupBounds);
        EXPECT_FALSE (editor.modeToggles[i]->getBounds().isEmpty());

        // A line's three knobs share one rectangle; feedback handles run up the left groove,
        // tone handles up the right one; the level knob has no path and no handle.
        for (auto* knob : { editor.toneSliders[i], editor.volumeSliders[i] })
        {
            EXPECT_EQ (knob->getBounds(), editor.feedbackSliders[i]->getBounds());
            EXPECT_EQ (knob->arcCentreY, editor.feedbackSliders[i]->arcCentreY);
        }
        EXPECT_LT (editor.feedbackSliders[i]->startX, editor.toneSliders[i]->startX);
        EXPECT_GT (editor.feedbackSliders[i]->startY, editor.feedbackSliders[i]->endY);
        EXPECT_TRUE (editor.feedbackSliders[i]->handleImage.isValid());
        EXPECT_TRUE (editor.toneSliders[i]->handleImage.isValid());
        EXPECT_FALSE (editor.volumeSliders[i]->handleImage.isValid());
        EXPECT_EQ (editor.volumeSliders[i]->startX, 0.0f);
    }

    // The mix handle's centre runs from x 149 to x 280 in the window, whatever its size.
    EXPECT_EQ (editor.mixSlider->getX() + editor.mixSlider->handleMinX, 149.0f);
    EXPECT_EQ (editor.mixSlider->getX() + editor.mixSlider->handleMaxX, 280.0f);
    EXPECT_TRUE (editor.bpmInput.getBounds().isEmpty());
    EXPECT_EQ (editor.glowOverlay->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (editor.feedbackSliders[0]->getName(), "Delay1_Feedback");
    EXPECT_EQ (editor.volumeSliders[0]->getName(), "Delay1_Volume");
    EXPECT_EQ (editor.feedbackSliders[1]->getName(), "");
}

TEST (Editor, KnobsSweepUpToTheirValuesInFifteenTicksWithoutTouchingAParameter)
{
    OfflineProcessor processor;
    setPlain (processor, "delay3_volume", 0.8f);
    setPlain (processor, ParamIDs::MIX, 0.6f);
    HostCounter host (processor);

    {
        TAVLOAudioProcessorEditor editor (processor);
        const auto feedback = [&] { return editor.feedbackSliders[0]->getValue(); };

        // The first paint shows the knobs at 0.85 of their values (snapped to the parameter's
        // step): feedback 0.255, tone 0.425, level 0.68, mix 0.51.
        EXPECT_NEAR (feedback(), 0.255, 0.0051);
        EXPECT_NEAR (editor.toneSliders[1]->getValue(), 0.425, 0.0051);
        EXPECT_NEAR (editor.volumeSliders[2]->getValue(), 0.68, 0.0051);
        EXPECT_NEAR (editor.mixSlider->getValue(), 0.51, 0.0051);

        // An ease-out: most of the way early on, never past the target.
        double previous = feedback();
        for (int tick = 1; tick <= 14; ++tick)
        {
            editor.timerCallback();
            EXPECT_GE (feedback(), previous) << "tick " << tick;
            EXPECT_LT (feedback(), 0.3) << "tick " << tick;
            previous = feedback();
            if (tick == 5) // 1 - (2/3)^2 of the way: 0.28
            {
                EXPECT_NEAR (feedback(), 0.28, 0.0051);
            }
        }
        EXPECT_TRUE (editor.introAnimating);

        editor.timerCallback();
        EXPECT_FALSE (editor.introAnimating);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ ((float) editor.feedbackSliders[i]->getValue(), 0.3f);
            EXPECT_FLOAT_EQ ((float) editor.toneSliders[i]->getValue(), 0.5f);
            EXPECT_FLOAT_EQ ((float) editor.volumeSliders[i]->getValue(), i == 2 ? 0.8f : 0.5f);
        }
        EXPECT_FLOAT_EQ ((float) editor.mixSlider->getValue(), 0.6f);

        // The asynchronous updates of construction and the window's own timers run too.
        message_loop::runFor (300);
    }
    message_loop::runFor (50);

    EXPECT_EQ (host.changes, 0) << host.changedIndices.joinIntoString (",").toStdString();
    EXPECT_EQ (host.gestures, 0);
    EXPECT_FLOAT_EQ (rawValue (processor, "delay1_feedback"), 0.3f);
    EXPECT_FLOAT_EQ (rawValue (processor, "delay3_volume"), 0.8f);
    EXPECT_FLOAT_EQ (rawValue (processor, ParamIDs::MIX), 0.6f);
    EXPECT_FLOAT_EQ (rawValue (processor, ParamIDs::TEMPO_OVERRIDE_BPM), 120.0f);
}

TEST (Editor, AKnobMovedDuringTheSweepEndsOnItsNewValue)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    editor.timerCallback();
    setPlain (processor, "delay2_tone", 0.9f); // the host, on the message thread
    for (int tick = 2; tick <= 15; ++tick)
        editor.timerCallback();

    EXPECT_FLOAT_EQ ((float) editor.toneSliders[1]->getValue(), 0.9f);
    EXPECT_FLOAT_EQ ((float) editor.toneSliders[0]->getValue(), 0.5f);
}

TEST (Editor, PaintsTheBackgroundAndTheOpenList)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    auto* line2 = editor.noteSelectors[1];

    const auto closed = editorPaint (editor);
    EXPECT_TRUE (closed.getPixelAt (200, 220).isOpaque());

    // The background, stretched to the window, and nothing else; but where only the
    // background lies under the glow, the glow paints it (with itself over it) and the
    // editor nothing.
    juce::Image stretched (juce::Image::ARGB, 413, 442, true);
    juce::Graphics (stretched).drawImage (editor.backgroundImage, editor.getLocalBounds().toFloat());
    const auto& glowsArea = editor.glowOverlay->backdropAreaAt (1.0f);
    EXPECT_FALSE (glowsArea.isEmpty());
    for (const auto& r : glowsArea)
        stretched.clear (r);
    EXPECT_TRUE (differingArea (closed, stretched).isEmpty()) << differingArea (closed, stretched).toString();

    line2->mouseDown (eventAt (*line2, { 10, 10 }, juce::ModifierKeys::leftButtonModifier));
    const auto open = editorPaint (editor);
    const auto listArea = differingArea (closed, open);
    EXPECT_TRUE (line2->popupBounds.contains (listArea)) << listArea.toString();
    EXPECT_GT (listArea.getHeight(), 200); // nineteen rows of names

    // The names, drawn in rows 13 apart from y 127.1 in the column x 319: the difference
    // to the same list drawn with invisible text.
    const auto textColour = line2->textColour;
    line2->textColour = juce::Colours::transparentBlack;
    const auto names = differingArea (editorPaint (editor), open);
    line2->textColour = textColour;
    EXPECT_GE (names.getX(), 319);
    EXPECT_GE (names.getY(), 127);
    EXPECT_LE (names.getBottom(), 127 + 18 * 13 + 12);
    EXPECT_GT (names.getHeight(), 18 * 13);

    // The highlight of the fifth row: 39 x 18 from (315, 176.1).
    line2->hoveredIndex = 4;
    const auto hovered = editorPaint (editor);
    const auto highlight = differingArea (open, hovered);
    EXPECT_TRUE (juce::Rectangle<int> (314, 175, 41, 21).contains (highlight)) << highlight.toString();
    EXPECT_GT (highlight.getWidth(), 20);

    // Without a background picture the window is plain dark brown.
    line2->hideCustomPopup();
    editor.backgroundImage = {};
    EXPECT_EQ (editorPaint (editor).getPixelAt (200, 220), juce::Colour (0xff645240));
}

TEST (Editor, TooltipTexts)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    struct Case
    {
        const char* parameter;
        float value;
        juce::Component* control;
        const char* text;
    };
    const Case cases[] = {
        { "delay1_feedback", 0.95f, editor.feedbackSliders[0], "DLY 1 feedback 95%" },
        { "delay1_feedback", 0.0f, editor.feedbackSliders[0], "DLY 1 feedback 0%" },
        { "delay1_feedback", 0.3f, editor.feedbackSliders[0], "DLY 1 feedback 30%" },
        { "delay1_feedback", 0.07f, editor.feedbackSliders[0], "DLY 1 feedback 7%" },
        { "delay4_feedback", 0.57f, editor.feedbackSliders[3], "DLY 4 feedback 57%" },
        { "delay2_tone", 0.25f, editor.toneSliders[1], "DLY 2 tone - dark" },
        { "delay2_tone", 0.39f, editor.toneSliders[1], "DLY 2 tone - dark" },
        { "delay2_tone", 0.41f, editor.toneSliders[1], "DLY 2 tone - neutral" },
        { "delay2_tone", 0.5f, editor.toneSliders[1], "DLY 2 tone - neutral" },
        { "delay2_tone", 0.59f, editor.toneSliders[1], "DLY 2 tone - neutral" },
        { "delay2_tone", 0.61f, editor.toneSliders[1], "DLY 2 tone - bright" },
        { "delay2_tone", 0.75f, editor.toneSliders[1], "DLY 2 tone - bright" },
        { "delay3_volume", 0.5f, editor.volumeSliders[2], "DLY 3 level 50%" },
        { "delay3_volume", 0.29f, editor.volumeSliders[2], "DLY 3 level 29%" },
        { ParamIDs::MIX.toRawUTF8(), 1.0f, editor.mixSlider.get(), "global mix 100%" },
        { "delay4_mode", 0.0f, editor.modeToggles[3].get(), "standard mode" },
        { "delay4_mode", 1.0f, editor.modeToggles[3].get(), "alternating mode" },
        { "delay4_mode", 2.0f, editor.modeToggles[3].get(), "offset mode" },
        { "delay3_note", 5.0f, editor.noteSelectors[2], "note value" },
    };

    for (const auto& c : cases)
    {
        setPlain (processor, c.parameter, c.value);
        editor.updateTooltipForComponent (c.control);
        EXPECT_EQ (editor.tooltipLabel.getText(), juce::String (c.text)) << c.parameter << " = " << c.value;
        EXPECT_TRUE (editor.tooltipLabel.isVisible());
        EXPECT_TRUE (editor.tooltipVisible);
    }

    // Anything else leaves the label alone.
    editor.tooltipTicks = 7;
    editor.updateTooltipForComponent (&editor.bpmInput);
    editor.updateTooltipForComponent (nullptr);
    EXPECT_EQ (editor.tooltipLabel.getText(), "note value");
    EXPECT_EQ (editor.tooltipTicks, 7);
}

TEST (Editor, HoverFoundByTheScanShowsItsTooltipOnTheFortyFifthTick)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    for (int i = 0; i < 15; ++i)
        editor.timerCallback();

    // The line-1 level knob's pivot, found by the editor's own scan.
    editor.mouseMove (eventAt (editor, { 163.0f, 190.0f }));
    EXPECT_EQ (editor.hoveredComponent, editor.volumeSliders[0]);

    for (int tick = 1; tick <= 44; ++tick)
        editor.timerCallback();
    EXPECT_FALSE (editor.tooltipVisible);

    editor.timerCallback();
    EXPECT_TRUE (editor.tooltipVisible);
    EXPECT_EQ (editor.tooltipLabel.getText(), "DLY 1 level 50%");

    // Bare background hides it again.
    editor.mouseMove (eventAt (editor, { 20.0f, 420.0f }));
    EXPECT_EQ (editor.hoveredComponent, nullptr);
    EXPECT_FALSE (editor.tooltipVisible);
    EXPECT_FALSE (editor.tooltipLabel.isVisible());
}

TEST (Editor, ATooltipFollowsHostAutomationOnTheNextTick)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    for (int i = 0; i < 15; ++i)
        editor.timerCallback();

    auto* knob = editor.feedbackSliders[1];
    knob->mouseEnter (eventAt (*knob, { 30, 40 }));
    EXPECT_EQ (editor.tooltipLabel.getText(), "DLY 2 feedback 30%");

    std::thread host ([&] { setPlain (processor, "delay2_feedback", 0.72f); });
    host.join();
    ASSERT_TRUE (message_loop::runUntil ([&] { return std::abs (knob->getValue() - 0.72) < 1.0e-6; }, 2000));

    editor.timerCallback();
    EXPECT_EQ (editor.tooltipLabel.getText(), "DLY 2 feedback 72%");
    EXPECT_EQ (editor.tooltipTicks, 1);
}

TEST (Editor, TempoBoxSetsTheOverrideWithinItsLimits)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    editor.stopTimer(); // the ticks below are the test's own
    auto& box = editor.bpmInput;

    struct Case
    {
        const char* typed;
        float expectedOverride;
        const char* shown;
    };
    const Case cases[] = {
        { "130", 130.0f, "130" }, { "30", 40.0f, "40" },     { "130.6", 131.0f, "131" }, { "240", 131.0f, "131" },
        { "20", 131.0f, "131" },  { "fast", 131.0f, "131" }, { "-90", 131.0f, "131" },
    };

    for (const auto& c : cases)
    {
        box.setText (c.typed, false);
        box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        message_loop::runFor (60);
        editor.timerCallback();

        EXPECT_FLOAT_EQ (rawValue (processor, ParamIDs::TEMPO_OVERRIDE_BPM), c.expectedOverride) << c.typed;
        EXPECT_EQ (box.getText(), juce::String (c.shown)) << c.typed;
    }

    // Escape always puts the override back.
    box.setText ("200", false);
    box.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    message_loop::runFor (60);
    EXPECT_EQ (box.getText(), "131");
    EXPECT_FLOAT_EQ (rawValue (processor, ParamIDs::TEMPO_OVERRIDE_BPM), 131.0f);
}

TEST (Editor, TempoBoxShowsTheOverrideOrTheHostTempoAndLeavesTypingAlone)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    TempoPlayHead playHead { 98.7 };
    processor.setPlayHead (&playHead);

    editor.timerCallback();
    EXPECT_EQ (editor.bpmInput.getText(), "120"); // the override, whatever the host says

    setPlain (processor, ParamIDs::TEMPO_OVERRIDE_BPM, 240.0f);
    editor.timerCallback();
    EXPECT_EQ (editor.bpmInput.getText(), "98");

    playHead.bpm = 0.0;
    editor.timerCallback();
    EXPECT_EQ (editor.bpmInput.getText(), "120");

    processor.setPlayHead (nullptr);
    playHead.bpm = 98.7;
    setPlain (processor, ParamIDs::TEMPO_OVERRIDE_BPM, 77.0f);

    // While the box has the keyboard focus, what is typed there stays.
    MouseRig rig (editor);
    ASSERT_TRUE (rig.isReady());
    editor.bpmInput.grabKeyboardFocus();
    ASSERT_TRUE (editor.bpmInput.hasKeyboardFocus (true));
    editor.bpmInput.setText ("15", false);
    editor.timerCallback();
    EXPECT_EQ (editor.bpmInput.getText(), "15");

    juce::Component::unfocusAllComponents();
    editor.timerCallback();
    EXPECT_EQ (editor.bpmInput.getText(), "77");
}

TEST (Editor, BannerTakesTheTopStripAndTheLayoutStaysPut)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    const auto before = childBounds (editor);

    editor.announcementBanner = std::make_unique<AnnouncementBanner>();
    editor.addAndMakeVisible (*editor.announcementBanner);
    editor.resized();

    EXPECT_EQ (editor.announcementBanner->getBounds(), juce::Rectangle<int> (10, 5, 393, 50));
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), editor.glowOverlay.get());

    editor.announcementBanner.reset();
    editor.resized();
    EXPECT_EQ (childBounds (editor), before);
}

TEST (Editor, PressesReachingTheEditorShowTheHoveredTooltipOrOpenADropdown)
{
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);
    for (int i = 0; i < 15; ++i)
        editor.timerCallback();
    const auto press = [&] (juce::Point<float> p)
    { editor.mouseDown (eventAt (editor, p, juce::ModifierKeys::leftButtonModifier)); };

    // A press with the mix slider held as hovered shows its text at once.
    editor.hoveredComponent = editor.mixSlider.get();
    editor.hoverTicks = 12;
    press ({ 30, 400 });
    EXPECT_TRUE (editor.tooltipVisible);
    EXPECT_EQ (editor.tooltipLabel.getText(), "global mix 100%");
    EXPECT_EQ (editor.hoverTicks, 0);

    // A drop-down hovered is no reason to show anything on a press.
    hideAndForget (editor);
    editor.hoveredComponent = editor.noteSelectors[0];
    press ({ 30, 400 });
    EXPECT_FALSE (editor.tooltipVisible);

    // A press the editor gets inside a drop-down's bounds is handed to it.
    press ({ 333, 280 });
    EXPECT_TRUE (editor.noteSelectors[3]->popupOpen);
}

TEST (Editor, OpensAndRunsBeforeThePlugInIsPrepared)
{
    // Some hosts open the window before playback was ever prepared: no sample rate, no
    // block size, no buffers.
    OfflineProcessor processor;
    ASSERT_EQ (processor.getSampleRate(), 0.0);
    ASSERT_EQ (processor.getBlockSize(), 0);

    TAVLOAudioProcessorEditor editor (processor);
    for (int tick = 0; tick < 60; ++tick)
        editor.timerCallback();

    const auto picture = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_EQ (picture.getWidth(), 413);
    EXPECT_EQ (editor.bpmInput.getText(), "120");

    // The audio thread may already call in: the audio passes through untouched.
    juce::AudioBuffer<float> block (2, 64);
    for (int s = 0; s < 64; ++s)
        block.setSample (0, s, 0.25f);
    block.clear (1, 0, 64);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    EXPECT_EQ (block.getSample (0, 10), 0.25f);

    // And once prepared, with the window still open, it works as normal.
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    processor.processBlock (block, midi);
    EXPECT_TRUE (std::isfinite (block.getSample (0, 10)));
    editor.timerCallback();
}
