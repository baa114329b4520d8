// The plug-in window from the keyboard: the focus order, the keys of each kind of control,
// the gestures the host sees, and the focus ring that shows only while keys are in use.
#include "EditorTestSupport.h"

using namespace controls_testing;
using namespace editor_testing;

namespace
{
// What the host hears, in order: "begin feedback", "change feedback", "end feedback", with
// the parameter's ID.
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (TAVLOAudioProcessor& p) : processor (p) { processor.addListener (this); }

    ~GestureLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        if (auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return withID->paramID;
        return juce::String (index);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.add ("change " + idOf (index));
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + idOf (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + idOf (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The events since the last call.
    juce::StringArray take() { return std::exchange (events, {}); }

    TAVLOAudioProcessor& processor;
    juce::StringArray events;
};

juce::StringArray oneGesture (const juce::String& id) { return { "begin " + id, "change " + id, "end " + id }; }

// An open window after its opening sweep, with keys and mouse events sent through its peer.
struct KeyboardWindow
{
    KeyboardWindow()
    {
        for (int i = 0; i < 15; ++i)
            editor.timerCallback();
    }

    bool press (int keyCode, juce::ModifierKeys mods = {})
    {
        return editor.getPeer()->handleKeyPress (juce::KeyPress (keyCode, mods, 0));
    }

    void tab (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            press (juce::KeyPress::tabKey);
    }

    void shiftTab() { press (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier); }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    // Tab until the component has the focus; false if it never gets it.
    bool tabTo (juce::Component& c)
    {
        for (int i = 0; i < 30 && focused() != &c; ++i)
            tab();
        return focused() == &c;
    }

    float value (const juce::String& id) { return rawValue (processor, id); }

    juce::Image snapshot() { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); }

    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor { processor };
    MouseRig mouse { editor };
    GestureLog log { processor };
};

// The controls in reading order: per line note, mode, feedback, tone, level; then the mix
// and the tempo box.
std::vector<juce::Component*> readingOrder (TAVLOAudioProcessorEditor& editor)
{
    std::vector<juce::Component*> order;
    for (size_t i = 0; i < 4; ++i)
        for (juce::Component* c : { (juce::Component*) editor.noteSelectors[i],
                                    (juce::Component*) editor.modeToggles[i].get(),
                                    (juce::Component*) editor.feedbackSliders[i],
                                    (juce::Component*) editor.toneSliders[i],
                                    (juce::Component*) editor.volumeSliders[i] })
            order.push_back (c);
    order.push_back (editor.mixSlider.get());
    order.push_back (&editor.bpmInput);
    return order;
}
} // namespace

TEST (EditorKeyboard, TabVisitsTheControlsInReadingOrderAndWrapsBothWays)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    const auto order = readingOrder (w.editor);

    for (size_t k = 0; k < order.size(); ++k)
    {
        w.tab();
        EXPECT_EQ (w.focused(), order[k]) << "stop " << k;
    }

    w.tab();
    EXPECT_EQ (w.focused(), order.front()) << "forwards from the tempo box";

    w.shiftTab();
    EXPECT_EQ (w.focused(), order.back()) << "backwards from line 1's note";

    for (size_t k = order.size() - 1; k-- > 0;)
    {
        w.shiftTab();
        EXPECT_EQ (w.focused(), order[k]) << "stop " << k << " backwards";
    }

    EXPECT_TRUE (w.log.take().isEmpty()); // moving the focus changes nothing
}

TEST (EditorKeyboard, TheFirstTabStartsAtTheTopWhateverTheWindowFocusedByItself)
{
    // A window that is activated hands the focus to its first control without the user
    // seeing it; the first Tab must still show line 1's note, not the control after it.
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    w.editor.noteSelectors[0]->grabKeyboardFocus();
    ASSERT_EQ (w.focused(), w.editor.noteSelectors[0]);

    w.tab();
    EXPECT_EQ (w.focused(), w.editor.noteSelectors[0]);
    EXPECT_TRUE (w.editor.keyboardNavigation.isRingShown());

    w.shiftTab();
    EXPECT_EQ (w.focused(), &w.editor.bpmInput);
}

TEST (EditorKeyboard, SliderKeysStepAndJumpEachAsOneGesture)
{
    struct Step
    {
        int key;
        juce::ModifierKeys mods;
        float expected;
    };

    const juce::ModifierKeys none, shift (juce::ModifierKeys::shiftModifier);
    const auto home = juce::KeyPress::homeKey, end = juce::KeyPress::endKey;
    const auto right = juce::KeyPress::rightKey, left = juce::KeyPress::leftKey, up = juce::KeyPress::upKey,
               down = juce::KeyPress::downKey;

    struct Case
    {
        const char* name;
        std::function<juce::Component&(TAVLOAudioProcessorEditor&)> control;
        juce::String id;
        std::vector<Step> steps;
    } cases[] = {
        { "line 1 feedback (arc)",
          [] (TAVLOAudioProcessorEditor& e) -> juce::Component& { return *e.feedbackSliders[0]; },
          "delay1_feedback",
          { { right, none, 0.31f },
            { up, shift, 0.41f },
            { left, none, 0.40f },
            { down, shift, 0.30f },
            { end, none, 0.95f },
            { home, none, 0.0f },
            { right, shift, 0.1f } } },
        { "line 2 tone (arc)",
          [] (TAVLOAudioProcessorEditor& e) -> juce::Component& { return *e.toneSliders[1]; },
          "delay2_tone",
          { { down, none, 0.49f }, { left, shift, 0.39f }, { end, none, 1.0f }, { left, none, 0.99f } } },
        { "line 4 level (knob)",
          [] (TAVLOAudioProcessorEditor& e) -> juce::Component& { return *e.volumeSliders[3]; },
          "delay4_volume",
          { { up, none, 0.51f }, { home, none, 0.0f }, { up, shift, 0.1f } } },
        { "mix (linear)",
          [] (TAVLOAudioProcessorEditor& e) -> juce::Component& { return *e.mixSlider; },
          "mix",
          { { left, none, 0.99f }, { left, shift, 0.89f }, { end, none, 1.0f }, { home, none, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KeyboardWindow w;
        ASSERT_TRUE (w.mouse.isReady());
        ASSERT_TRUE (w.tabTo (c.control (w.editor)));
        w.log.take();

        for (const auto& step : c.steps)
        {
            SCOPED_TRACE ("to " + std::to_string (step.expected));
            EXPECT_TRUE (w.press (step.key, step.mods));
            EXPECT_NEAR (w.value (c.id), step.expected, 1.0e-6f);
            EXPECT_EQ (w.log.take(), oneGesture (c.id));
        }
    }
}

TEST (EditorKeyboard, ASliderAtAnEndSendsNothingForAKeyThatCannotMoveIt)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    ASSERT_TRUE (w.tabTo (*w.editor.mixSlider)); // mix opens at 1.0
    w.log.take();

    EXPECT_TRUE (w.press (juce::KeyPress::endKey));
    EXPECT_TRUE (w.press (juce::KeyPress::rightKey));
    EXPECT_TRUE (w.log.take().isEmpty());
    EXPECT_FLOAT_EQ (w.value ("mix"), 1.0f);
}

TEST (EditorKeyboard, SpaceAndReturnAdvanceTheModeOneGestureEach)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& toggle = *w.editor.modeToggles[2];
    ASSERT_TRUE (w.tabTo (toggle));
    w.log.take();

    const int keys[] = { juce::KeyPress::spaceKey, juce::KeyPress::returnKey, juce::KeyPress::spaceKey };
    const int modes[] = { 1, 2, 0 };

    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_TRUE (w.press (keys[k]));
        EXPECT_EQ ((int) w.value ("delay3_mode"), modes[k]);
        EXPECT_EQ (toggle.currentMode.load(), modes[k]);
        EXPECT_EQ (w.log.take(), oneGesture ("delay3_mode"));
    }

    // The tooltip line follows, as after a click.
    EXPECT_EQ (w.editor.tooltipLabel.getText(), "standard mode");

    // Other keys leave the switch alone and keep Tab moving on.
    EXPECT_FALSE (w.press ('x'));
    EXPECT_TRUE (w.log.take().isEmpty());
}

TEST (EditorKeyboard, TheNoteListOpensMovesPicksAndCancelsFromTheKeyboard)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& list = *w.editor.noteSelectors[1]; // line 2, "1/8" (index 10)
    ASSERT_TRUE (w.tabTo (list));
    w.log.take();

    // Closed, Left and Right no longer step the note unseen.
    for (int i = 0; i < 20; ++i)
        w.press (juce::KeyPress::rightKey);
    w.press (juce::KeyPress::leftKey);
    EXPECT_FALSE (list.popupOpen);
    EXPECT_EQ ((int) w.value ("delay2_note"), 10);
    EXPECT_TRUE (w.log.take().isEmpty());

    EXPECT_TRUE (w.press (juce::KeyPress::spaceKey));
    ASSERT_TRUE (list.popupOpen);
    EXPECT_EQ (list.hoveredIndex, 10); // opens on the current note
    EXPECT_FALSE (w.editor.modeToggles[1]->isVisible()); // as when opened with the mouse

    w.press (juce::KeyPress::downKey);
    w.press (juce::KeyPress::downKey);
    w.press (juce::KeyPress::upKey);
    EXPECT_EQ (list.hoveredIndex, 11);
    EXPECT_TRUE (w.log.take().isEmpty()); // moving the highlight changes nothing

    w.press (juce::KeyPress::returnKey);
    EXPECT_FALSE (list.popupOpen);
    EXPECT_EQ ((int) w.value ("delay2_note"), 11);
    EXPECT_EQ (list.getText(), "1/8T");
    EXPECT_EQ (w.log.take(), oneGesture ("delay2_note"));
    EXPECT_TRUE (w.editor.modeToggles[1]->isVisible());

    // Escape closes without a change, wherever the highlight went.
    w.press (juce::KeyPress::returnKey);
    ASSERT_TRUE (list.popupOpen);
    w.press (juce::KeyPress::endKey);
    EXPECT_EQ (list.hoveredIndex, 18);
    w.press (juce::KeyPress::escapeKey);
    EXPECT_FALSE (list.popupOpen);
    EXPECT_EQ ((int) w.value ("delay2_note"), 11);

    // Picking the note already chosen closes the list and tells the host nothing.
    w.press (juce::KeyPress::returnKey);
    w.press (juce::KeyPress::returnKey);
    EXPECT_FALSE (list.popupOpen);
    EXPECT_TRUE (w.log.take().isEmpty());

    // Up at the top row and Down at the bottom stay there.
    w.press (juce::KeyPress::spaceKey);
    w.press (juce::KeyPress::homeKey);
    w.press (juce::KeyPress::upKey);
    EXPECT_EQ (list.hoveredIndex, 0);

    // Tab leaves an open list closed and unchanged.
    w.tab();
    EXPECT_FALSE (list.popupOpen);
    EXPECT_EQ (w.focused(), w.editor.modeToggles[1].get());
    EXPECT_EQ ((int) w.value ("delay2_note"), 11);
    EXPECT_TRUE (w.log.take().isEmpty());
}

TEST (EditorKeyboard, TheFocusRingShowsOnlyAfterTabAndAMousePressClearsIt)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    const auto untouched = w.snapshot();
    const auto ringArea = [&w] { return w.editor.keyboardNavigation.getRingOutline().getBounds(); };

    // Tab shows a ring round line 1's note and changes nothing else.
    w.tab();
    ASSERT_EQ (w.focused(), w.editor.noteSelectors[0]);
    EXPECT_TRUE (w.editor.keyboardNavigation.isRingShown());
    const auto changed = differingArea (w.snapshot(), untouched);
    EXPECT_FALSE (changed.isEmpty());
    EXPECT_TRUE (ringArea().expanded (2.0f).contains (changed.toFloat()))
        << changed.toString() << " outside " << ringArea().toString();

    // A press on bare background clears it: the window is as it was.
    w.mouse.click ({ 30.0f, 400.0f });
    EXPECT_FALSE (w.editor.keyboardNavigation.isRingShown());
    EXPECT_TRUE (ringArea().isEmpty());
    EXPECT_TRUE (differingArea (w.snapshot(), untouched).isEmpty());

    // A click on a knob focuses it without a ring; a key used on it then shows the ring.
    auto& feedback = *w.editor.feedbackSliders[0];
    const auto handle = feedback.getBoundsInParent().toFloat().getTopLeft() + feedback.calculateHandlePosition (0.3f);
    w.mouse.click (handle);
    EXPECT_EQ (w.focused(), &feedback);
    EXPECT_FALSE (w.editor.keyboardNavigation.isRingShown());
    EXPECT_TRUE (w.press (juce::KeyPress::upKey));
    EXPECT_TRUE (w.editor.keyboardNavigation.isRingShown());
    EXPECT_NEAR (w.value ("delay1_feedback"), 0.31f, 1.0e-6f);

    // From a clicked control, Tab goes on to the next one: the ring circles the tone
    // handle and follows it when it moves.
    w.tab();
    auto& tone = *w.editor.toneSliders[0];
    ASSERT_EQ (w.focused(), &tone);
    const auto toneHandle = tone.getBoundsInParent().toFloat().getTopLeft() + tone.calculateHandlePosition (0.5f);
    EXPECT_LT (ringArea().getCentre().getDistanceFrom (toneHandle), 0.5f);

    const auto before = ringArea();
    w.press (juce::KeyPress::endKey);
    EXPECT_LT (ringArea().getCentreY(), before.getCentreY() - 30.0f);
}

TEST (EditorKeyboard, ARingGoesRoundEachKindOfControlAndNotRoundAnOpenList)
{
    KeyboardWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    const auto outline = [&w] { return w.editor.keyboardNavigation.getRingOutline().getBounds(); };

    for (auto* c : readingOrder (w.editor))
    {
        ASSERT_TRUE (w.tabTo (*c));
        if (c == &w.editor.bpmInput)
        {
            EXPECT_TRUE (outline().isEmpty()); // the box has no area, so no ring
            continue;
        }

        // Round what the control draws: inside or just around its bounds, never a
        // whole shared knob rectangle.
        const auto bounds = c->getBoundsInParent().toFloat();
        EXPECT_FALSE (outline().isEmpty());
        EXPECT_TRUE (bounds.expanded (8.0f).contains (outline())) << outline().toString();
        EXPECT_LT (outline().getWidth(), 60.0f);
    }

    ASSERT_TRUE (w.tabTo (*w.editor.noteSelectors[0]));
    w.press (juce::KeyPress::returnKey);
    ASSERT_TRUE (w.editor.noteSelectors[0]->popupOpen);
    EXPECT_TRUE (outline().isEmpty());
}
