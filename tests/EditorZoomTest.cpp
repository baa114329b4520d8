// The window at every size: the pointer finds the same controls at scaled positions, the
// focus ring is drawn where its control is, the Window size menu, the keys, the corner and
// the host's frame, the remembered size, and pictures drawn at the screen's resolution.
#include "EditorTestSupport.h"
#include "PictureMeasures.h"
#include "ToolRunner.h"
#include "WindowZoom.h"

using namespace controls_testing;
using namespace editor_testing;
using namespace picture_measures;

namespace
{
constexpr int testedZooms[] = { 100, 150, 200 };

// No remembered size before a test, and none left behind by it.
struct FreshSettings
{
    FreshSettings() { window_zoom::settingsFile().getParentDirectory().deleteRecursively(); }
    ~FreshSettings() { window_zoom::settingsFile().getParentDirectory().deleteRecursively(); }
};

// A host's window around the editor, as the plug-in wrappers make it: it takes the size of
// the editor's scaled bounds whenever they change, and a drag of its frame hands the editor
// the new size in the editor's own units.
struct HostFrame : juce::Component
{
    explicit HostFrame (juce::Component& content) : editor (content)
    {
        addAndMakeVisible (editor);
        fitEditor();
    }

    void childBoundsChanged (juce::Component*) override { fitEditor(); }

    void fitEditor() { setSize (editor.getBoundsInParent().getWidth(), editor.getBoundsInParent().getHeight()); }

    void dragFrameTo (int width, int height)
    {
        editor.setBounds (editor.getLocalArea (this, juce::Rectangle<int> (width, height)).withPosition (0, 0));
    }

    juce::Component& editor;
};

// A window opened at a size and settled after its opening sweep, in a host's window on the
// display.
struct ZoomedWindow
{
    explicit ZoomedWindow (int percent)
    {
        editor.setZoomPercent (percent);
        for (int i = 0; i < 15; ++i)
            editor.timerCallback();
    }

    // Where a point of the window's design lies on the screen.
    juce::Point<float> at (juce::Point<float> designed) const { return designed * editor.getZoom(); }
    juce::Point<float> at (juce::Point<int> designed) const { return at (designed.toFloat()); }

    int note (int line) { return (int) rawValue (processor, "delay" + juce::String (line) + "_note"); }

    FreshSettings settings;
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor { processor };
    HostFrame frame { editor };
    MouseRig mouse { frame };
};

// Records the menus the window shows and picks an item of each.
struct MenuPicker
{
    explicit MenuPicker (int itemToPick) : previous (TAVLOAudioProcessorEditor::presentZoomMenu)
    {
        TAVLOAudioProcessorEditor::presentZoomMenu =
            [this, itemToPick] (const juce::PopupMenu& menu, juce::Component&, std::function<void (int)> chosen)
        {
            shown.push_back (menu);
            chosen (itemToPick);
        };
    }

    ~MenuPicker() { TAVLOAudioProcessorEditor::presentZoomMenu = previous; }

    // The items of the last menu: text, and whether it is ticked.
    std::vector<std::pair<juce::String, bool>> lastItems() const
    {
        std::vector<std::pair<juce::String, bool>> items;
        for (juce::PopupMenu::MenuItemIterator it (shown.back()); it.next();)
            if (! it.getItem().isSectionHeader)
                items.emplace_back (it.getItem().text, it.getItem().isTicked);
        return items;
    }

    juce::String lastHeader() const
    {
        for (juce::PopupMenu::MenuItemIterator it (shown.back()); it.next();)
            if (it.getItem().isSectionHeader)
                return it.getItem().text;
        return {};
    }

    std::function<void (const juce::PopupMenu&, juce::Component&, std::function<void (int)>)> previous;
    std::vector<juce::PopupMenu> shown;
};

} // namespace

//==============================================================================
TEST (EditorZoom, ThePointerFindsTheSameControlsAtEverySize)
{
    for (const int percent : testedZooms)
    {
        SCOPED_TRACE (juce::String (percent) + " %");
        ZoomedWindow w (percent);
        ASSERT_TRUE (w.mouse.isReady());
        auto& editor = w.editor;

        const auto scale = (float) percent / 100.0f;
        EXPECT_EQ (w.frame.getPeer()->getBounds().getWidth(), juce::roundToInt (413.0f * scale));
        EXPECT_EQ (w.frame.getPeer()->getBounds().getHeight(), juce::roundToInt (442.0f * scale));

        // The pointer on line 1's feedback handle: its tooltip.
        auto& feedback = *editor.feedbackSliders[0];
        const auto handle =
            feedback.calculateHandlePosition ((float) feedback.getValue()) + feedback.getPosition().toFloat();
        w.mouse.move (w.at (handle));
        EXPECT_EQ (editor.hoveredComponent, &feedback);
        EXPECT_TRUE (editor.tooltipLabel.isVisible());
        EXPECT_TRUE (editor.tooltipLabel.getText().startsWith ("DLY 1 feedback ")) << editor.tooltipLabel.getText();

        // A click on line 2's mode switch moves its mode on.
        auto& toggle = *editor.modeToggles[1];
        w.mouse.click (w.at (toggle.getBounds().getCentre()));
        EXPECT_EQ (rawValue (w.processor, "delay2_mode"), 1.0f);

        // Line 3's list opens under a click on its button; a release on row 1 picks "1".
        auto& list = *editor.noteSelectors[2];
        w.mouse.click (w.at (list.getBounds().getCentre()));
        ASSERT_TRUE (list.popupOpen);
        w.mouse.move (w.at (juce::Point<float> { 80.0f, 140.0f }));
        EXPECT_EQ (list.hoveredIndex, 1);
        w.mouse.click (w.at (juce::Point<float> { 80.0f, 140.0f }));
        EXPECT_FALSE (list.popupOpen);
        EXPECT_EQ (w.note (3), 1);

        // A banner's close mark, at its place in the window.
        int dismissed = 0;
        auto banner = std::make_unique<AnnouncementBanner>();
        banner->announcement = sampleAnnouncement();
        banner->onDismiss = [&dismissed] (const juce::String&) { ++dismissed; };
        banner->setVisible (true);
        auto& shownBanner = *banner;
        editor.showBanner (std::move (banner));
        w.mouse.click (w.at (shownBanner.getPosition() + shownBanner.closeButtonBounds.getCentre()));
        EXPECT_EQ (dismissed, 1);
        editor.removeBanner (shownBanner);

        // The logo's link area.
        juce::StringArray opened;
        const auto previous = TAVLOAudioProcessorEditor::openWebPage;
        TAVLOAudioProcessorEditor::openWebPage = [&opened] (const juce::String& address)
        {
            opened.add (address);
            return true;
        };
        w.mouse.click (w.at (juce::Point<float> { 226.0f, 57.0f }));
        TAVLOAudioProcessorEditor::openWebPage = previous;
        EXPECT_EQ (opened.size(), 1);
    }
}

TEST (EditorZoom, TheFocusRingIsDrawnRoundItsControlAtEverySize)
{
    for (const int percent : testedZooms)
    {
        SCOPED_TRACE (juce::String (percent) + " %");
        ZoomedWindow w (percent);
        ASSERT_TRUE (w.mouse.isReady());
        const auto before = w.frame.createComponentSnapshot (w.frame.getLocalBounds());

        // Tab focuses line 1's note button and shows the ring round it.
        ASSERT_TRUE (w.editor.keyboardNavigation.handleTab (juce::KeyPress (juce::KeyPress::tabKey)));
        const auto ring = w.editor.keyboardNavigation.getRingOutline().getBounds();
        ASSERT_FALSE (ring.isEmpty());
        EXPECT_TRUE (ring.expanded (2.0f).contains (w.editor.noteSelectors[0]->getBounds().toFloat().reduced (1.0f)));

        const auto after = w.frame.createComponentSnapshot (w.frame.getLocalBounds());
        const auto changed = differingArea (before, after);
        const auto scale = (float) percent / 100.0f;
        EXPECT_FALSE (changed.isEmpty());
        EXPECT_TRUE ((ring * scale).expanded (2.0f * scale + 1.0f).contains (changed.toFloat()))
            << changed.toString() << " outside " << (ring * scale).toString();
    }
}

//==============================================================================
TEST (EditorZoom, TheWindowSizeMenuOpensOnTheBackgroundAndSetsTheSize)
{
    ZoomedWindow w (100);
    ASSERT_TRUE (w.mouse.isReady());
    MenuPicker picker (150);

    // A right-click on bare background: the five steps, 100 % ticked; picking 150 % applies it.
    w.mouse.click (w.at (juce::Point<float> { 30.0f, 400.0f }), juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ (picker.shown.size(), 1u);
    EXPECT_EQ (picker.lastHeader(), "Window size");
    const std::vector<std::pair<juce::String, bool>> atFirst {
        { "100 %", true }, { "125 %", false }, { "150 %", false }, { "175 %", false }, { "200 %", false }
    };
    EXPECT_EQ (picker.lastItems(), atFirst);
    EXPECT_EQ (w.editor.getZoomPercent(), 150);
    EXPECT_EQ (w.frame.getWidth(), juce::roundToInt (413 * 1.5f));
    EXPECT_EQ (window_zoom::loadSetting(), 150);

    // Ctrl and a left click do the same; now 150 % is ticked. A menu closed without a pick
    // (0) changes nothing.
    TAVLOAudioProcessorEditor::presentZoomMenu =
        [&picker] (const juce::PopupMenu& menu, juce::Component&, std::function<void (int)> chosen)
    {
        picker.shown.push_back (menu);
        chosen (0);
    };
    // (The framework takes the keys held from its own record of them, not from the event.)
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::ctrlModifier;
    w.mouse.click (w.at (juce::Point<float> { 30.0f, 400.0f }));
    juce::ModifierKeys::currentModifiers = {};
    ASSERT_EQ (picker.shown.size(), 2u);
    EXPECT_TRUE (picker.lastItems()[2].second);
    EXPECT_FALSE (picker.lastItems()[0].second);
    EXPECT_EQ (w.editor.getZoomPercent(), 150);

    // Over a control, or with a list open, a right-click opens no menu.
    auto& feedback = *w.editor.feedbackSliders[0];
    w.mouse.click (
        w.at (feedback.calculateHandlePosition ((float) feedback.getValue()) + feedback.getPosition().toFloat()),
        juce::ModifierKeys::rightButtonModifier);
    w.mouse.click (w.at (w.editor.noteSelectors[1]->getBounds().getCentre()));
    ASSERT_TRUE (w.editor.noteSelectors[1]->popupOpen);
    w.mouse.click (w.at (juce::Point<float> { 30.0f, 400.0f }), juce::ModifierKeys::rightButtonModifier);
    EXPECT_FALSE (w.editor.noteSelectors[1]->popupOpen);
    EXPECT_EQ (picker.shown.size(), 2u);
}

TEST (EditorZoom, CtrlPlusMinusAndZeroStepThroughTheSizes)
{
    ZoomedWindow w (100);
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    struct Case
    {
        juce::KeyPress key;
        int expected;
    };
    const Case cases[] = {
        { juce::KeyPress ('=', ctrl, '='), 125 },
        { juce::KeyPress ('+', ctrl | juce::ModifierKeys::shiftModifier, '+'), 150 },
        { juce::KeyPress (juce::KeyPress::numberPadAdd, ctrl, '+'), 175 },
        { juce::KeyPress ('=', ctrl, '='), 200 },
        { juce::KeyPress ('=', ctrl, '='), 200 }, // the largest stays
        { juce::KeyPress ('-', ctrl, '-'), 175 },
        { juce::KeyPress ('0', ctrl, '0'), 100 },
        { juce::KeyPress ('-', ctrl, '-'), 100 }, // the smallest stays
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription().toStdString());
        EXPECT_TRUE (w.editor.keyPressed (c.key));
        EXPECT_EQ (w.editor.getZoomPercent(), c.expected);
        EXPECT_EQ (window_zoom::loadSetting(), c.expected);
    }

    // Without Ctrl, or with Alt too, the keys are not the window's; the controls pass Ctrl
    // keys on to it.
    EXPECT_FALSE (w.editor.keyPressed (juce::KeyPress ('=', 0, '=')));
    EXPECT_FALSE (w.editor.keyPressed (juce::KeyPress ('=', ctrl | juce::ModifierKeys::altModifier, '=')));
    EXPECT_FALSE (w.editor.modeToggles[0]->keyPressed (juce::KeyPress ('=', ctrl, '=')));
    EXPECT_FALSE (w.editor.noteSelectors[0]->keyPressed (juce::KeyPress ('-', ctrl, '-')));
    EXPECT_FALSE (w.editor.feedbackSliders[0]->keyPressed (juce::KeyPress ('0', ctrl, '0')));
    EXPECT_EQ (w.editor.getZoomPercent(), 100);
}

TEST (EditorZoom, TheCornerAndTheHostsFrameResizeBetweenTheStepsAndSnap)
{
    ZoomedWindow w (100);
    ASSERT_TRUE (w.mouse.isReady());

    // The corner, dragged 195 pixels right and 6 down: the larger movement counts, the
    // window follows at the designed aspect ratio, and the release snaps to 150 % (147 %).
    w.mouse.move (w.at (juce::Point<float> { 405.0f, 434.0f }));
    EXPECT_EQ (w.editor.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor));
    w.mouse.press ({ 405.0f, 434.0f });
    w.mouse.drag ({ 600.0f, 440.0f });
    EXPECT_NEAR (w.editor.getZoom(), 608.0f / 413.0f, 0.01f);
    EXPECT_NEAR ((float) w.frame.getWidth() / (float) w.frame.getHeight(), 413.0f / 442.0f, 0.01f);
    w.mouse.release ({ 600.0f, 440.0f });
    EXPECT_EQ (w.editor.getZoomPercent(), 150);
    EXPECT_EQ (w.frame.getWidth(), 620);
    EXPECT_EQ (window_zoom::loadSetting(), 150);

    // Dragged far beyond the largest size, and back below the smallest.
    w.mouse.press (w.at (juce::Point<float> { 405.0f, 434.0f }));
    w.mouse.drag ({ 2000.0f, 2000.0f });
    EXPECT_EQ (w.editor.getZoomPercent(), 200);
    w.mouse.drag ({ 10.0f, 10.0f });
    EXPECT_EQ (w.editor.getZoomPercent(), 100);
    w.mouse.release ({ 10.0f, 10.0f });
    EXPECT_EQ (w.editor.getZoomPercent(), 100);

    // The host's frame dragged to 700 pixels wide: the picture follows at once, the editor
    // keeps its own size, and a third of a second after the last change the size snaps to
    // the nearest step (700 / 413 = 169 %, so 175 %).
    w.frame.dragFrameTo (700, 749);
    EXPECT_NEAR (w.editor.getZoom(), 700.0f / 413.0f, 0.01f);
    EXPECT_EQ (w.editor.getWidth(), 413);
    EXPECT_EQ (w.editor.getHeight(), 442);
    for (int tick = 0; tick < 9; ++tick)
        w.editor.timerCallback();
    EXPECT_NEAR (w.editor.getZoom(), 700.0f / 413.0f, 0.01f);
    w.editor.timerCallback();
    EXPECT_EQ (w.editor.getZoomPercent(), 175);
    EXPECT_EQ (w.frame.getWidth(), juce::roundToInt (413 * 1.75f));

    // The host's limits: the editor's constrainer keeps the size between the steps.
    auto* limits = w.editor.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_NEAR (limits->getMinimumWidth() * w.editor.getZoom(), 413.0f, 1.0f);
    EXPECT_NEAR (limits->getMaximumWidth() * w.editor.getZoom(), 826.0f, 2.0f);
    EXPECT_NEAR (limits->getFixedAspectRatio(), 413.0 / 442.0, 1.0e-6);
    EXPECT_TRUE (w.editor.isResizable());
}

//==============================================================================
TEST (EditorZoom, NewWindowsOpenAtTheRememberedSizeAndABadFileMeans100)
{
    const FreshSettings settings;
    const auto file = window_zoom::settingsFile();
    OfflineProcessor processor;

    const auto openedAt = [&processor]
    {
        TAVLOAudioProcessorEditor editor (processor);
        return editor.getZoomPercent();
    };

    EXPECT_EQ (openedAt(), 100); // no file

    {
        TAVLOAudioProcessorEditor editor (processor);
        editor.chooseZoom (175);
    }
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (openedAt(), 175);

    // A size set from code (the render tool's) is not remembered.
    {
        TAVLOAudioProcessorEditor editor (processor);
        editor.setZoomPercent (125);
        EXPECT_EQ (editor.getZoomPercent(), 125);
    }
    EXPECT_EQ (openedAt(), 175);

    struct Case
    {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        { "not XML", "\x01\x02garbage\xff\xfe" },
        { "cut short", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"windowSize\" val=\"150" },
        { "no step", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"windowSize\" val=\"130\"/></PROPERTIES>" },
        { "not a number", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"windowSize\" val=\"150x\"/></PROPERTIES>" },
        { "empty", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithData (c.contents.data(), c.contents.size()));
        EXPECT_EQ (openedAt(), 100);
    }

    // A folder where the file should be: unreadable and unwritable, still 100 % and no crash.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (openedAt(), 100);
    {
        TAVLOAudioProcessorEditor editor (processor);
        editor.chooseZoom (200);
        EXPECT_EQ (editor.getZoomPercent(), 200);
    }
    EXPECT_EQ (openedAt(), 100);

    // A good file written after a bad one is read again.
    ASSERT_TRUE (file.deleteRecursively());
    ASSERT_TRUE (window_zoom::saveSetting (125));
    EXPECT_EQ (openedAt(), 125);
}

TEST (EditorZoom, TheSizeIsNotPartOfThePluginsState)
{
    const FreshSettings settings;
    OfflineProcessor processor;
    juce::MemoryBlock before, after;
    processor.getStateInformation (before);
    {
        TAVLOAudioProcessorEditor editor (processor);
        editor.chooseZoom (200);
    }
    processor.getStateInformation (after);
    EXPECT_EQ (before, after);
}

TEST (EditorZoom, TheHostsScaleMultipliesAndAWindowNeverOpensLargerThanTheScreen)
{
    const FreshSettings settings;
    ASSERT_TRUE (window_zoom::saveSetting (200));
    OfflineProcessor processor;
    TAVLOAudioProcessorEditor editor (processor);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;

    for (const float hostScale : { 1.0f, 1.5f, 2.0f, 3.0f })
    {
        SCOPED_TRACE (hostScale);
        editor.setScaleFactor (hostScale);
        EXPECT_EQ (editor.getHostScale(), hostScale);

        // Whatever fits: the window's on-screen size is the design times both scales.
        const auto onScreen = editor.getBoundsInParent();
        EXPECT_NEAR (onScreen.getWidth(), 413.0f * hostScale * editor.getZoom(), 1.0f);
        EXPECT_TRUE ((onScreen.getWidth() <= area.getWidth() && onScreen.getHeight() <= area.getHeight())
                     || editor.getZoomPercent() == 100);

        // And it is the largest step that fits: one step more would not.
        if (editor.getZoomPercent() < 200)
        {
            const auto next = (float) window_zoom::stepAbove ((float) editor.getZoomPercent()) / 100.0f;
            EXPECT_TRUE (413.0f * hostScale * next > (float) area.getWidth()
                         || 442.0f * hostScale * next > (float) area.getHeight());
        }
    }

    // Nonsense from a host counts as a scale of 1.
    editor.setScaleFactor (0.0f);
    EXPECT_EQ (editor.getHostScale(), 1.0f);
    editor.setScaleFactor (std::nanf (""));
    EXPECT_EQ (editor.getHostScale(), 1.0f);
}

//==============================================================================
// The 200 % picture is the 100 % one at twice the resolution: shrunk by 2 it is the 100 %
// picture, and it holds detail that the 100 % one cannot. A window that only blew up its
// 100 % picture would pass the first check and fail the second.
TEST (EditorZoom, The200PercentPictureIsSharp)
{
    const juce::TemporaryFile at100 (".png"), at200 (".png");
    for (const auto& [file, zoom] : { std::pair { &at100, "100" }, std::pair { &at200, "200" } })
    {
        const auto run = testing_support::runTool ({ "--snapshot", file->getFile().getFullPathName(), "--zoom", zoom });
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }

    const auto small = loadPng (at100.getFile());
    const auto large = loadPng (at200.getFile());
    ASSERT_EQ (small.getBounds(), juce::Rectangle<int> (413, 442));
    ASSERT_EQ (large.getBounds(), juce::Rectangle<int> (826, 884));

    const auto shrunk = boxFilterHalf (large);
    const auto difference = meanDifference (shrunk, small);
    EXPECT_LT (difference, 2.0) << "the 200 % picture shrunk by 2 is " << difference << " away from the 100 % one";

    const auto sharp = fineDetail (large);
    for (const auto quality : { juce::Graphics::lowResamplingQuality, juce::Graphics::mediumResamplingQuality })
    {
        const auto blown = fineDetail (blowUp (small, quality));
        EXPECT_GT (sharp, 2.0 * blown) << "fine detail " << sharp << " against " << blown << " blown up";
    }
}
