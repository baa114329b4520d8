// The plug-in window as a screen reader sees it, through the framework's accessibility
// handlers: roles, titles, values, changing values, the reading order, what is left out,
// and the banner's text, link and close button.
#include "EditorTestSupport.h"

using namespace controls_testing;
using namespace editor_testing;

namespace
{
// Holds one plug-in window as a reader would meet it. The members build in the order listed: the
// editor on the processor, the mouse rig on the editor (which puts it on the desktop so it gets a
// peer), then the host counter. They are destroyed in reverse, so the window leaves the desktop
// before the editor and processor go.
struct ReaderWindow
{
    // Calls the editor's timer callback fifteen times by hand, so whatever it updates on its timer
    // has run before a test reads the controls.
    ReaderWindow()
    {
        for (int i = 0; i < 15; ++i)
            editor.timerCallback();
    }

    // Throws instead of returning null, so a control without a handler fails the test with its
    // title in the message rather than crashing on a null dereference.
    static juce::AccessibilityHandler& handlerOf (juce::Component& c)
    {
        auto* handler = c.getAccessibilityHandler();
        if (handler == nullptr)
            throw std::runtime_error ("no accessibility handler for " + c.getTitle().toStdString());
        return *handler;
    }

    // Gives the text "<no value>" when there is no value interface, so a comparison against the
    // expected spoken value fails readably.
    static juce::String valueOf (juce::Component& c)
    {
        auto* value = handlerOf (c).getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : juce::String ("<no value>");
    }

    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor { processor };
    MouseRig mouse { editor };
    HostCounter host { processor };
};

} // namespace

TEST (EditorAccessibility, EveryControlHasARoleATitleAndASpokenValue)
{
    ReaderWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    setPlain (w.processor, "delay3_mode", 1.0f);
    setPlain (w.processor, "delay4_tone", 0.3f);
    // Fifty milliseconds of message loop lets the mode change reach its toggle before its value is
    // read.
    message_loop::runFor (50); // the mode switch repaints through the message loop

    using Role = juce::AccessibilityRole;
    auto& e = w.editor;

    const struct
    {
        juce::Component* control;
        Role role;
        const char* title;
        const char* value;
    } cases[] = {
        { e.feedbackSliders[0], Role::slider, "DLY 1 feedback", "30%" },
        { e.toneSliders[1], Role::slider, "DLY 2 tone", "Neutral" },
        { e.toneSliders[3], Role::slider, "DLY 4 tone", "Dark 40%" },
        { e.volumeSliders[2], Role::slider, "DLY 3 level", "50%" },
        { e.noteSelectors[1], Role::comboBox, "DLY 2 note value", "1/8" },
        { e.noteSelectors[3], Role::comboBox, "DLY 4 note value", "1/2" },
        { e.modeToggles[0].get(), Role::button, "DLY 1 mode", "Standard" },
        { e.modeToggles[2].get(), Role::button, "DLY 3 mode", "Ping-Pong" },
        { e.mixSlider.get(), Role::slider, "global mix", "100%" },
    };

    // Every control must be read, not skipped, and it must have a value interface that a reader
    // can write.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto& handler = ReaderWindow::handlerOf (*c.control);
        EXPECT_EQ (handler.getRole(), c.role);
        EXPECT_EQ (handler.getTitle(), c.title);
        EXPECT_EQ (ReaderWindow::valueOf (*c.control), c.value);
        EXPECT_FALSE (handler.isIgnored());
        ASSERT_NE (handler.getValueInterface(), nullptr);
        EXPECT_FALSE (handler.getValueInterface()->isReadOnly());
    }
}

// Four lines of five controls plus the mix give 21 expected handlers. They are compared with the
// window's children as a whole list, so an extra, missing or reordered control fails.
TEST (EditorAccessibility, TheReadingOrderIsTheTabOrderAndDecorationIsLeftOut)
{
    ReaderWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& e = w.editor;

    std::vector<juce::AccessibilityHandler*> expected;
    // Within each line the order is note, mode, feedback, tone, level, which is also the order the
    // keyboard walks.
    for (size_t i = 0; i < 4; ++i)
        for (juce::Component* c : { (juce::Component*) e.noteSelectors[i],
                                    (juce::Component*) e.modeToggles[i].get(),
                                    (juce::Component*) e.feedbackSliders[i],
                                    (juce::Component*) e.toneSliders[i],
                                    (juce::Component*) e.volumeSliders[i] })
            expected.push_back (&ReaderWindow::handlerOf (*c));
    expected.push_back (&ReaderWindow::handlerOf (*e.mixSlider));

    // The tempo box has no area in the window, so a reader finds nothing there.
    auto* window = e.getAccessibilityHandler();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getChildren(), expected);

    // The glow, the tooltip line (it repeats the controls' values) and the hidden tempo
    // carrier have no handler at all.
    EXPECT_EQ (e.glowOverlay->getAccessibilityHandler(), nullptr);
    EXPECT_EQ (e.tooltipLabel.getAccessibilityHandler(), nullptr);
    EXPECT_EQ (e.tempoSlider.getAccessibilityHandler(), nullptr);
}

// Each case writes through the accessibility value interface. A fresh counter per case must then
// see exactly one begin and end gesture pair (2) and one parameter change.
TEST (EditorAccessibility, AReaderChangesEachKindOfValueAsOneGesture)
{
    ReaderWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& e = w.editor;

    struct Case
    {
        juce::Component* control;
        std::function<void (juce::AccessibilityValueInterface&)> change;
        const char* id;
        float expected;
        const char* spoken;
    } cases[] = {
        { e.feedbackSliders[1],
          [] (juce::AccessibilityValueInterface& v) { v.setValue (0.5); },
          "delay2_feedback",
          0.5f,
          "50%" },
        { e.mixSlider.get(), [] (juce::AccessibilityValueInterface& v) { v.setValue (0.25); }, "mix", 0.25f, "25%" },
        { e.noteSelectors[0],
          [] (juce::AccessibilityValueInterface& v) { v.setValueAsString ("1/4T"); },
          "delay1_note",
          8.0f,
          "1/4T" },
        { e.modeToggles[3].get(),
          [] (juce::AccessibilityValueInterface& v) { v.setValueAsString ("offset"); },
          "delay4_mode",
          2.0f,
          "Offset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* value = ReaderWindow::handlerOf (*c.control).getValueInterface();
        ASSERT_NE (value, nullptr);
        HostCounter counter (w.processor);
        c.change (*value);
        // Thirty milliseconds of message loop lets updates queued by the change reach the host and
        // the control before they are checked.
        message_loop::runFor (30);
        EXPECT_NEAR (rawValue (w.processor, c.id), c.expected, 1.0e-6f);
        EXPECT_EQ (counter.gestures, 2);
        EXPECT_EQ (counter.changes, 1);
        EXPECT_EQ (value->getCurrentValueAsString(), c.spoken);
    }

    // A name that is no note or mode changes nothing.
    HostCounter counter (w.processor);
    // Unknown names must be ignored. The values stay at the 8 and 2 the cases above left, and the
    // counter sees nothing.
    for (const char* unknown : { "", "1/64", "fast" })
    {
        ReaderWindow::handlerOf (*e.noteSelectors[0]).getValueInterface()->setValueAsString (unknown);
        ReaderWindow::handlerOf (*e.modeToggles[3]).getValueInterface()->setValueAsString (unknown);
    }
    EXPECT_EQ (counter.changes + counter.gestures, 0);
    EXPECT_EQ (rawValue (w.processor, "delay1_note"), 8.0f);
    EXPECT_EQ (rawValue (w.processor, "delay4_mode"), 2.0f);
}

// Pressing the mode advances it from the default 0 to 1 as one gesture pair, counted by the
// window's own host counter.
TEST (EditorAccessibility, PressingTheModeAdvancesItAndPressingTheNoteOpensTheList)
{
    ReaderWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& toggle = ReaderWindow::handlerOf (*w.editor.modeToggles[1]);
    auto& note = ReaderWindow::handlerOf (*w.editor.noteSelectors[1]);

    ASSERT_TRUE (toggle.getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (rawValue (w.processor, "delay2_mode"), 1.0f);
    EXPECT_EQ (w.host.gestures, 2);

    // Pressing the note selector toggles its popup: the first press opens it and reports it as
    // expanded, and the second press closes it.
    EXPECT_TRUE (note.getCurrentState().isCollapsed());
    ASSERT_TRUE (note.getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_TRUE (w.editor.noteSelectors[1]->popupOpen);
    EXPECT_TRUE (note.getCurrentState().isExpanded());
    ASSERT_TRUE (note.getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_FALSE (w.editor.noteSelectors[1]->popupOpen);
}

TEST (EditorAccessibility, TheBannerReadsItsTextAndLinkAndBothItsButtonsPress)
{
    ReaderWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    auto& e = w.editor;

    // The banner as the feed puts it into the window.
    e.announcementBanner = std::make_unique<AnnouncementBanner>();
    auto& banner = *e.announcementBanner;
    banner.announcement = sampleAnnouncement();
    juce::StringArray links, dismissals;
    banner.onLinkClicked = [&links] (const juce::String& address) { links.add (address); };
    banner.onDismiss = [&dismissals] (const juce::String& id) { dismissals.add (id); };
    e.addAndMakeVisible (banner);
    e.resized();

    auto& group = ReaderWindow::handlerOf (banner);
    EXPECT_EQ (group.getRole(), juce::AccessibilityRole::group);
    EXPECT_EQ (group.getTitle(), "announcement");

    // Three parts only: the text (its message as a description, not pressable), the link and the
    // close button.
    const auto parts = group.getChildren();
    ASSERT_EQ (parts.size(), 3u);
    EXPECT_EQ (parts[0]->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (parts[0]->getTitle(), "New presets");
    EXPECT_EQ (parts[0]->getDescription(), "Forty new presets are ready.");
    EXPECT_EQ (parts[1]->getRole(), juce::AccessibilityRole::hyperlink);
    EXPECT_EQ (parts[1]->getTitle(), "Read more");
    EXPECT_EQ (parts[2]->getRole(), juce::AccessibilityRole::button);
    EXPECT_EQ (parts[2]->getTitle(), "close announcement");
    EXPECT_FALSE (parts[0]->getActions().contains (juce::AccessibilityActionType::press));

    // The pieces sit where the banner paints them and leave the mouse to the banner.
    EXPECT_EQ (parts[1]->getComponent().getBounds(), banner.linkBounds);
    EXPECT_EQ (parts[2]->getComponent().getBounds(), banner.closeButtonBounds);
    // The parts take no clicks themselves, so mouse input still goes to the banner, which handles
    // its own areas.
    for (auto* part : parts)
    {
        bool takesClicks = true, childrenTakeClicks = true;
        part->getComponent().getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
        EXPECT_FALSE (takesClicks);
    }

    // Pressing the link passes the announcement's address to the link callback.
    ASSERT_TRUE (parts[1]->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (links, juce::StringArray ("https://example.com/news"));

    // From the keyboard the link and close button come after the tempo box; Return on
    // the link opens it as well.
    const auto focused = [] { return juce::Component::getCurrentlyFocusedComponent(); };
    const auto key = [&e] (int code, juce::ModifierKeys mods = {})
    { e.getPeer()->handleKeyPress (juce::KeyPress (code, mods, 0)); };
    // The first Tab focuses the first note selector. Shift-Tab then wraps backwards through the
    // close button, the link and the tempo box, so the banner's parts follow the tempo box. One
    // Tab from there returns to the link, where Return opens it a second time.
    key (juce::KeyPress::tabKey);
    ASSERT_EQ (focused(), e.noteSelectors[0]);
    key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focused(), &parts[2]->getComponent());
    key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focused(), &parts[1]->getComponent());
    key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (focused(), &e.bpmInput);
    key (juce::KeyPress::tabKey);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (links.size(), 2);

    // Pressing close passes the announcement's id to the dismiss callback.
    ASSERT_TRUE (parts[2]->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_EQ (dismissals, juce::StringArray ("id-7"));
}
