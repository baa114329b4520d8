// The plug-in window driven by real mouse events: picking notes from the lists, the lists
// giving way to each other, the link area and its cursor.
#include "EditorTestSupport.h"

using namespace controls_testing;
using namespace editor_testing;

namespace
{
struct OpenWindow
{
    OpenWindow()
    {
        for (int i = 0; i < 15; ++i)
            editor.timerCallback();
    }

    CustomDropdown& list (int line) { return *editor.noteSelectors[(size_t) line - 1]; }
    int note (int line) { return (int) rawValue (processor, "delay" + juce::String (line) + "_note"); }

    // A press and release on a line's drop-down button.
    void openList (int line)
    {
        const auto centre = list (line).getBounds().getCentre().toFloat();
        mouse.click (centre);
    }

    bool toggleShown (int line) { return editor.modeToggles[(size_t) line - 1]->isVisible(); }

    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor { processor };
    MouseRig mouse { editor };
};

// Records what the link area hands to the browser.
struct BrowserRecorder
{
    BrowserRecorder() : previous (TAVLOAudioProcessorEditor::openWebPage)
    {
        TAVLOAudioProcessorEditor::openWebPage = [this] (const juce::String& address)
        {
            opened.add (address);
            return true;
        };
    }

    ~BrowserRecorder() { TAVLOAudioProcessorEditor::openWebPage = previous; }

    std::function<bool (const juce::String&)> previous;
    juce::StringArray opened;
};
} // namespace

TEST (EditorMouse, PicksANoteByPressMoveAndReleaseOnARow)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());

    struct Case
    {
        juce::Point<float> release;
        int note;
        const char* text;
    };
    const Case cases[] = {
        { { 80, 140 }, 1, "1" }, // row 1
        { { 80, 126 }, 0, "off" }, // the top of row 0
        { { 80, 360 }, 18, "1/32D" }, // row 18
        { { 75, 140 }, 1, "1" }, // left of the row texts: no highlight, yet row 1
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.release.toString().toStdString());
        w.openList (1);
        ASSERT_TRUE (w.list (1).popupOpen);

        w.mouse.move (c.release);
        EXPECT_EQ (w.list (1).hoveredIndex, c.release.x < 78.0f ? -1 : c.note);

        w.mouse.press (c.release);
        EXPECT_TRUE (w.list (1).popupOpen);
        w.mouse.release (c.release);

        EXPECT_FALSE (w.list (1).popupOpen);
        EXPECT_EQ (w.note (1), c.note);
        EXPECT_EQ (w.list (1).getText(), juce::String (c.text));
    }
}

TEST (EditorMouse, AReleaseAboveTheFirstRowKeepsTheListAndAClickOutsideClosesIt)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    HostCounter host (w.processor);

    w.openList (1);
    w.mouse.click ({ 80, 124 });
    EXPECT_TRUE (w.list (1).popupOpen);
    EXPECT_EQ (w.note (1), 13);

    w.mouse.click ({ 30, 400 });
    EXPECT_FALSE (w.list (1).popupOpen);
    EXPECT_EQ (w.note (1), 13);
    EXPECT_EQ (w.list (1).getText(), "1/16");
    EXPECT_EQ (host.changes, 0);
}

TEST (EditorMouse, WhileOneListIsOpenAPressElsewhereOnlyClosesIt)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());

    // Line 2's button: the first press only closes line 1's list, the second opens line 2's.
    w.openList (1);
    w.openList (2);
    EXPECT_FALSE (w.list (1).popupOpen);
    EXPECT_FALSE (w.list (2).popupOpen);
    w.openList (2);
    EXPECT_TRUE (w.list (2).popupOpen);
    w.mouse.click ({ 200, 400 });
    EXPECT_FALSE (w.list (2).popupOpen);

    // Line 3's button lies under line 1's list: the release there picks line 1's row 12.
    w.openList (1);
    w.openList (3);
    EXPECT_FALSE (w.list (1).popupOpen);
    EXPECT_FALSE (w.list (3).popupOpen);
    EXPECT_EQ (w.note (1), 12);
    EXPECT_EQ (w.note (3), 7);
}

TEST (EditorMouse, AnOpenListHidesTheModeSwitchesOfItsColumnUntilItCloses)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());

    w.openList (1);
    EXPECT_FALSE (w.toggleShown (1));
    EXPECT_TRUE (w.toggleShown (2));
    EXPECT_FALSE (w.toggleShown (3));
    EXPECT_TRUE (w.toggleShown (4));

    // A banner arriving meanwhile lays the window out again; the list still covers them.
    w.editor.resized();
    EXPECT_FALSE (w.toggleShown (1));
    EXPECT_FALSE (w.toggleShown (3));

    w.mouse.click ({ 30, 400 });
    for (int line = 1; line <= 4; ++line)
        EXPECT_TRUE (w.toggleShown (line)) << line;

    w.openList (4);
    EXPECT_TRUE (w.toggleShown (1));
    EXPECT_FALSE (w.toggleShown (2));
    EXPECT_FALSE (w.toggleShown (4));
}

TEST (EditorMouse, PressingAModeSwitchShowsTheNewModesText)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    const auto onSwitch = w.editor.modeToggles[3]->getBounds().getCentre().toFloat();

    w.mouse.move (onSwitch);
    EXPECT_EQ (w.editor.tooltipLabel.getText(), "standard mode");
    w.mouse.click (onSwitch);
    EXPECT_EQ (w.editor.tooltipLabel.getText(), "alternating mode");
    EXPECT_EQ ((int) rawValue (w.processor, "delay4_mode"), 1);
}

TEST (EditorMouse, TheLinkAreaShowsAHandAndOpensTheSecurePage)
{
    OpenWindow w;
    ASSERT_TRUE (w.mouse.isReady());
    BrowserRecorder browser;

    const std::pair<juce::Point<float>, bool> cursorCases[] = {
        { { 191, 32 }, true },  { { 260, 81 }, true },  { { 190, 50 }, false },
        { { 261, 50 }, false }, { { 200, 31 }, false }, { { 200, 82 }, false },
    };
    for (const auto& [position, hand] : cursorCases)
    {
        w.mouse.move (position);
        const auto expected = hand ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
        EXPECT_TRUE (w.editor.getMouseCursor() == expected) << position.toString();
    }

    w.mouse.click ({ 200, 70 });
    EXPECT_EQ (browser.opened, juce::StringArray (juce::String (TAVLO_WEB_ORIGIN) + "/ui"));
    EXPECT_TRUE (browser.opened[0].startsWith ("https://"));

    // With a list open the same click only closes the list.
    w.openList (2);
    w.mouse.click ({ 200, 70 });
    EXPECT_FALSE (w.list (2).popupOpen);
    EXPECT_EQ (browser.opened.size(), 1);

    // Nothing but an absolute https address reaches the browser.
    for (auto* address : { "http://tavlo.example/ui", "javascript:alert(1)", "file:///etc/passwd", "https://", "ui" })
        EXPECT_FALSE (TAVLOAudioProcessorEditor::openSecurePage (address)) << address;
    EXPECT_EQ (browser.opened.size(), 1);
}
