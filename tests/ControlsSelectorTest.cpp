// The mode switch and the note drop-down: their link with the parameter in both
// directions and from other threads, their pictures and texts, the drop-down's list state
// and row geometry, and the coordination of the editor's lists and switches.
#include "ControlsTestSupport.h"

#include <thread>
#include <vector>

using namespace controls_testing;

namespace
{
// What the host hears about one parameter: "begin", "end", or the new plain value.
struct HostRecorder : juce::AudioProcessorListener
{
    HostRecorder (TAVLOAudioProcessor& p, const juce::String& id)
        : processor (p)
        , index (p.parameters.getParameter (id)->getParameterIndex())
        , parameter (p.parameters.getParameter (id))
    {
        processor.addListener (this);
    }

    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float normalised) override
    {
        if (i == index)
            events.add (juce::String (juce::roundToInt (parameter->convertFrom0to1 (normalised))));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int i) override
    {
        if (i == index)
            events.add ("begin");
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int i) override
    {
        if (i == index)
            events.add ("end");
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    TAVLOAudioProcessor& processor;
    const int index;
    juce::RangedAudioParameter* parameter;
    juce::StringArray events;
};

void setPlain (TAVLOAudioProcessor& processor, const juce::String& id, float plain)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

int choiceIndex (TAVLOAudioProcessor& processor, const juce::String& id)
{
    return (int) processor.parameters.getRawParameterValue (id)->load();
}

// Sets a parameter from a thread of its own, as host automation would, and waits for it.
void setFromAnotherThread (TAVLOAudioProcessor& processor, const juce::String& id, std::vector<float> plainValues)
{
    std::thread automation (
        [&]
        {
            for (auto v : plainValues)
                setPlain (processor, id, v);
        });
    automation.join();
}

// The three toggle pictures in distinct colours, 75 x 21 like the artwork.
struct TogglePictures
{
    juce::Image standard = solidImage (75, 21, juce::Colours::red);
    juce::Image pingPong = solidImage (75, 21, juce::Colours::lime);
    juce::Image offset = solidImage (75, 21, juce::Colours::blue);

    void assignTo (ModeToggle& toggle) const
    {
        toggle.standardImage = standard;
        toggle.pingPongImage = pingPong;
        toggle.offsetImage = offset;
    }
};
} // namespace

//==============================================================================
TEST (ModeToggle, EveryClickAdvancesTheModeInOneGesture)
{
    TAVLOAudioProcessor processor;
    Backdrop backdrop;
    ModeToggle toggle (processor.parameters, "delay1_mode", nullptr);
    toggle.setBounds (73, 206, 37, 10);
    backdrop.addAndMakeVisible (toggle);

    HostRecorder host (processor, "delay1_mode");
    MouseRig mouse (backdrop);
    ASSERT_TRUE (mouse.isReady());

    // Standard to Ping-Pong, Offset, back to Standard; then a right click advances too.
    struct Click
    {
        juce::ModifierKeys button;
        int mode;
    };
    for (const auto& click : { Click { juce::ModifierKeys::leftButtonModifier, 1 },
                               Click { juce::ModifierKeys::leftButtonModifier, 2 },
                               Click { juce::ModifierKeys::leftButtonModifier, 0 },
                               Click { juce::ModifierKeys::rightButtonModifier, 1 } })
    {
        SCOPED_TRACE (click.mode);
        host.events.clear();
        mouse.click ({ 80, 210 }, click.button);
        EXPECT_EQ (host.events.joinIntoString (" "), "begin " + juce::String (click.mode) + " end");
        EXPECT_EQ (choiceIndex (processor, "delay1_mode"), click.mode);
        EXPECT_EQ (toggle.currentMode.load(), click.mode);
    }
}

TEST (ModeToggle, ShowsThePictureOfTheReportedMode)
{
    TAVLOAudioProcessor processor;
    setPlain (processor, "delay2_mode", 1.0f);
    ModeToggle toggle (processor.parameters, "delay2_mode", nullptr);
    toggle.setSize (37, 10);
    TogglePictures pictures;
    pictures.assignTo (toggle);

    EXPECT_EQ (toggle.currentMode.load(), 1); // read from the parameter at construction

    struct Case
    {
        const char* name;
        std::function<void()> report;
        juce::Colour shown; // transparent for nothing
    };
    const Case cases[] = {
        { "host sets Offset", [&] { setPlain (processor, "delay2_mode", 2.0f); }, juce::Colours::blue },
        { "host sets Ping-Pong", [&] { setPlain (processor, "delay2_mode", 1.0f); }, juce::Colours::lime },
        { "host sets Standard", [&] { setPlain (processor, "delay2_mode", 0.0f); }, juce::Colours::red },
        { "another parameter is ignored", [&] { setPlain (processor, "delay1_mode", 2.0f); }, juce::Colours::red },
        { "a mode out of range shows nothing",
          [&] { toggle.parameterChanged ("delay2_mode", 3.0f); },
          juce::Colours::transparentBlack },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.report();
        const auto image = paintOf (toggle);
        EXPECT_EQ (image.getPixelAt (18, 5), c.shown);
        if (! c.shown.isTransparent())
        {
            EXPECT_EQ (drawnArea (image), juce::Rectangle<int> (0, 0, 37, 10)); // half the picture's size
        }
    }

    toggle.standardImage = {};
    toggle.parameterChanged ("delay2_mode", 0.0f);
    EXPECT_EQ (countDrawnPixels (paintOf (toggle)), 0);
}

TEST (ModeToggle, FollowsChangesFromAnotherThread)
{
    TAVLOAudioProcessor processor;
    auto toggle = std::make_unique<ModeToggle> (processor.parameters, "delay3_mode", nullptr);

    setFromAnotherThread (processor, "delay3_mode", { 1.0f, 2.0f });
    EXPECT_EQ (toggle->currentMode.load(), 2);

    // The repaint it posted finds the toggle gone and does nothing.
    setFromAnotherThread (processor, "delay3_mode", { 0.0f });
    toggle.reset();
    message_loop::runFor (50);
}

TEST (ModeToggle, WithoutItsParameterItShowsStandardAndClicksChangeNothing)
{
    TAVLOAudioProcessor processor;
    ModeToggle toggle (processor.parameters, "delay9_mode", nullptr);
    toggle.setSize (37, 10);
    TogglePictures pictures;
    pictures.assignTo (toggle);

    toggle.mouseDown (eventAt (toggle, { 5, 5 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (toggle.currentMode.load(), 0);
    EXPECT_EQ (paintOf (toggle).getPixelAt (18, 5), juce::Colours::red);
}

TEST (ModeToggle, ShowsAndHidesTheEditorTooltip)
{
    TAVLOAudioProcessor processor;
    processor.feed.reset(); // these windows ask no web service
    TAVLOAudioProcessorEditor editor (processor);
    auto& toggle = editor.modeToggles[3];
    toggle = std::make_unique<ModeToggle> (processor.parameters, "delay4_mode", &editor);
    toggle->setBounds (313, 302, 37, 10);
    editor.addAndMakeVisible (*toggle);

    juce::Component other;
    editor.hoveredComponent = &other;

    MouseRig mouse (editor);
    ASSERT_TRUE (mouse.isReady());

    mouse.move ({ 320, 306 });
    EXPECT_TRUE (editor.tooltipVisible);
    EXPECT_TRUE (editor.tooltipLabel.isVisible());
    EXPECT_EQ (editor.tooltipLabel.getText(), "standard mode");
    EXPECT_EQ (editor.hoveredComponent, &other); // the switch never makes itself the hovered control

    mouse.click ({ 320, 306 });
    EXPECT_EQ (editor.tooltipLabel.getText(), "alternating mode");
    mouse.click ({ 320, 306 });
    EXPECT_EQ (editor.tooltipLabel.getText(), "offset mode");

    // Leaving hides the tooltip whatever the editor holds as hovered (out of the window, so
    // that the editor's own hover scan stays out of it).
    editor.hoverTicks = 4;
    editor.tooltipTicks = 6;
    mouse.move ({ 30, 460 });
    EXPECT_FALSE (editor.tooltipVisible);
    EXPECT_FALSE (editor.tooltipLabel.isVisible());
    EXPECT_EQ (editor.hoverTicks, 0);
    EXPECT_EQ (editor.tooltipTicks, 0);
    EXPECT_EQ (editor.hoveredComponent, &other);
}

//==============================================================================
namespace
{
const juce::StringArray noteItems { "off", "1",    "1T",   "1D",   "1/2",   "1/2T",  "1/2D", "1/4",   "1/4T", "1/4D",
                                    "1/8", "1/8T", "1/8D", "1/16", "1/16T", "1/16D", "1/32", "1/32T", "1/32D" };

// The layout pass's values for one line.
struct DropdownPlace
{
    juce::Rectangle<int> bounds, popup;
    juce::Point<int> origin;
};

const DropdownPlace dropdownPlaces[] = {
    { { 73, 173, 40, 28 }, { 72, 122, 42, 253 }, { 78, 126 } },
    { { 313, 173, 40, 28 }, { 312, 123, 42, 253 }, { 319, 126 } },
    { { 73, 269, 40, 28 }, { 72, 122, 42, 253 }, { 78, 126 } },
    { { 313, 269, 40, 28 }, { 312, 123, 42, 253 }, { 319, 126 } },
};

std::unique_ptr<CustomDropdown> makeDropdown (TAVLOAudioProcessor& processor, int line)
{
    auto dropdown = std::make_unique<CustomDropdown> (solidImage (86, 508, juce::Colours::brown),
                                                      solidImage (78, 36, juce::Colours::white),
                                                      &processor.parameters,
                                                      "delay" + juce::String (line) + "_note");
    const auto& place = dropdownPlaces[line - 1];
    dropdown->setBounds (place.bounds);
    dropdown->popupBounds = place.popup;
    dropdown->popupItemOrigin = place.origin;
    dropdown->addListener (dropdown.get());
    return dropdown;
}

// Counts the combo box notifications a drop-down sends.
struct ChangeCounter : juce::ComboBox::Listener
{
    void comboBoxChanged (juce::ComboBox*) override { ++changes; }
    int changes = 0;
};
} // namespace

TEST (CustomDropdown, ListsTheNineteenNotesAndShowsTheParameter)
{
    TAVLOAudioProcessor processor;
    setPlain (processor, "delay2_note", 0.0f);

    const auto lineOne = makeDropdown (processor, 1); // default "1/16"
    ASSERT_EQ (lineOne->getNumItems(), 19);
    for (int i = 0; i < 19; ++i)
    {
        EXPECT_EQ (lineOne->getItemId (i), i + 1);
        EXPECT_EQ (lineOne->getItemText (i), noteItems[i]);
    }
    EXPECT_EQ (lineOne->getSelectedId(), 14);
    EXPECT_EQ (lineOne->getText(), "1/16");

    const auto lineTwo = makeDropdown (processor, 2);
    EXPECT_EQ (lineTwo->getSelectedId(), 1);
    EXPECT_EQ (lineTwo->getText(), "off");

    // Without a parameter tree it lists the notes and selects nothing.
    CustomDropdown unbound ({}, {}, nullptr, "delay1_note");
    EXPECT_EQ (unbound.getNumItems(), 19);
    EXPECT_EQ (unbound.getSelectedId(), 0);
}

TEST (CustomDropdown, ASelectionWritesTheParameterWithoutAGesture)
{
    TAVLOAudioProcessor processor;
    const auto dropdown = makeDropdown (processor, 2);
    HostRecorder host (processor, "delay2_note");

    // The editor's release on row 11: an asynchronous selection plus a direct call.
    dropdown->setSelectedId (12, juce::sendNotificationAsync);
    dropdown->comboBoxChanged (dropdown.get());
    EXPECT_EQ (choiceIndex (processor, "delay2_note"), 11);
    EXPECT_EQ (dropdown->getText(), "1/8T");
    EXPECT_EQ (host.events, juce::StringArray ({ "11" }));

    // The notification that follows finds the parameter already there and writes nothing.
    message_loop::runFor (50);
    EXPECT_EQ (host.events, juce::StringArray ({ "11" }));

    // Selecting the row already selected writes nothing either.
    dropdown->comboBoxChanged (dropdown.get());
    EXPECT_EQ (host.events.size(), 1);

    // Another combo box is ignored.
    juce::ComboBox otherBox;
    dropdown->setSelectedId (3, juce::dontSendNotification);
    dropdown->comboBoxChanged (&otherBox);
    EXPECT_EQ (choiceIndex (processor, "delay2_note"), 11);
}

TEST (CustomDropdown, ParameterChangesOnTheMessageThreadShowAtOnceAndSilently)
{
    TAVLOAudioProcessor processor;
    const auto dropdown = makeDropdown (processor, 2);
    ChangeCounter counter;
    dropdown->addListener (&counter);
    HostRecorder host (processor, "delay2_note");

    setPlain (processor, "delay2_note", 0.0f);
    EXPECT_EQ (dropdown->getSelectedId(), 1);
    EXPECT_EQ (dropdown->getText(), "off");

    setPlain (processor, "delay2_note", 18.0f);
    EXPECT_EQ (dropdown->getText(), "1/32D");

    // No notification comes back, so the parameter is not written again.
    message_loop::runFor (50);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (host.events, juce::StringArray ({ "0", "18" }));
    dropdown->removeListener (&counter);
}

TEST (CustomDropdown, AutomationFromAnotherThreadReachesTheComboBoxOnTheMessageThread)
{
    TAVLOAudioProcessor processor;
    auto dropdown = makeDropdown (processor, 3); // default "1/4", ID 8

    // Many changes from the automation thread: until the message loop runs, the combo box
    // has not been touched; afterwards it shows the last value.
    std::vector<float> automation;
    for (int i = 0; i < 19; ++i)
        automation.push_back ((float) i);
    automation.push_back (3.0f);
    setFromAnotherThread (processor, "delay3_note", automation);

    EXPECT_EQ (dropdown->getSelectedId(), 8);
    EXPECT_EQ (dropdown->getText(), "1/4");

    ASSERT_TRUE (message_loop::runUntil ([&] { return dropdown->getSelectedId() == 4; }, 2000));
    EXPECT_EQ (dropdown->getText(), "1D");

    // An update still queued when the drop-down goes does nothing.
    setFromAnotherThread (processor, "delay3_note", { 7.0f });
    dropdown->removeListener (dropdown.get());
    dropdown.reset();
    message_loop::runFor (50);
}

TEST (CustomDropdown, APressOpensTheListAndOnlyClosingClosesIt)
{
    TAVLOAudioProcessor processor;
    Backdrop backdrop;
    auto dropdown = makeDropdown (processor, 1);
    backdrop.addAndMakeVisible (*dropdown);
    juce::Component later;
    backdrop.addAndMakeVisible (later);

    MouseRig mouse (backdrop);
    ASSERT_TRUE (mouse.isReady());

    mouse.click ({ 90, 185 });
    EXPECT_TRUE (dropdown->popupOpen);
    EXPECT_EQ (backdrop.getChildComponent (backdrop.getNumChildComponents() - 1),
               dropdown.get()); // brought to the front

    // Its own release and further presses leave it open.
    dropdown->hoveredIndex = 4;
    mouse.click ({ 90, 185 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (dropdown->popupOpen);
    EXPECT_EQ (dropdown->hoveredIndex, 4);

    dropdown->hideCustomPopup();
    EXPECT_FALSE (dropdown->popupOpen);
    EXPECT_EQ (dropdown->hoveredIndex, -1);

    // A right press opens it as well.
    mouse.click ({ 90, 185 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (dropdown->popupOpen);
    dropdown->hideCustomPopup();

    // Without a list rectangle it never opens.
    dropdown->popupBounds = {};
    mouse.click ({ 90, 185 });
    EXPECT_FALSE (dropdown->popupOpen);
}

TEST (CustomDropdown, PointerRowsFollowTheRowGeometry)
{
    TAVLOAudioProcessor processor;
    Backdrop backdrop;
    auto left = makeDropdown (processor, 1);
    auto right = makeDropdown (processor, 2);
    backdrop.addAndMakeVisible (*left);
    backdrop.addAndMakeVisible (*right);

    struct Case
    {
        CustomDropdown* dropdown;
        int x, y, row;
    };
    const Case cases[] = {
        { left.get(), 80, 126, 0 },    { left.get(), 80, 140, 1 },
        { left.get(), 80, 124, -1 }, // inside the list, above row 0
        { left.get(), 75, 140, -1 }, // inside the list, left of the texts
        { left.get(), 80, 360, 18 },   { left.get(), 80, 373, -1 }, // below the last row
        { left.get(), 113, 140, 1 },   { left.get(), 114, 140, -1 }, // right of the list
        { left.get(), 80, 121, -1 }, // above the list
        { right.get(), 318, 140, -1 }, { right.get(), 319, 140, 1 },
        { right.get(), 330, 372, 18 },
    };

    // A closed list ignores the pointer.
    left->hoveredIndex = -1;
    left->handlePopupMouseMove (eventAt (backdrop, { 80, 140 }));
    EXPECT_EQ (left->hoveredIndex, -1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        c.dropdown->popupOpen = true;
        c.dropdown->hoveredIndex = 7;
        c.dropdown->handlePopupMouseMove (eventAt (backdrop, { (float) c.x, (float) c.y }));
        EXPECT_EQ (c.dropdown->hoveredIndex, c.row);

        // The same position given relative to the drop-down itself.
        c.dropdown->hoveredIndex = 7;
        const auto local = c.dropdown->getLocalPoint (&backdrop, juce::Point<float> ((float) c.x, (float) c.y));
        c.dropdown->handlePopupMouseMove (eventAt (*c.dropdown, local));
        EXPECT_EQ (c.dropdown->hoveredIndex, c.row);
        c.dropdown->popupOpen = false;
    }
}

TEST (CustomDropdown, ClosedLookDrawsTheNoteInTheDropdownFont)
{
    TAVLOAudioProcessor processor;
    auto dropdown = makeDropdown (processor, 1);

    const auto font = CustomDropdown::getDropdownFont();
    EXPECT_EQ (font.getTypefaceName(), "Arial");
    EXPECT_FLOAT_EQ (font.getHeight(), 10.8f);
    EXPECT_TRUE (font.isBold() || font.getTypefacePtr() == nullptr);

    // 70 % of the colour's alpha, the colour itself unchanged.
    EXPECT_EQ (dropdown->getTextColour(), juce::Colour (0x94E6D1B5));

    const auto image = paintOf (*dropdown, 10);
    const auto drawn = drawnArea (image, 1);
    ASSERT_FALSE (drawn.isEmpty());
    EXPECT_LE (std::abs (drawn.getCentreX() - (10 + 20)), 3); // centred on the button

    // The same note set in the drop-down font at its own height with 3 % extra spacing, in the
    // text colour, elsewhere. Framework versions place glyphs on the pixel grid differently, so
    // the pixels are compared by what does not depend on that: the ink (the sum of the alphas),
    // the ink's extent, and the colour of every well-covered pixel. Another face, style, size or
    // colour changes them.
    juce::Image reference (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        juce::Graphics g (reference);
        g.setColour (juce::Colour (0x94E6D1B5));
        g.setFont (font.withExtraKerningFactor (0.03f));
        g.drawText (dropdown->getText(), reference.getBounds().toFloat(), juce::Justification::centred, false);
    }
    const auto inkOf = [] (const juce::Image& picture)
    {
        double ink = 0.0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                ink += picture.getPixelAt (x, y).getAlpha();
        return ink;
    };
    const auto expectedInk = inkOf (reference);
    ASSERT_GT (expectedInk, 0.0);
    EXPECT_NEAR (inkOf (image) / expectedInk, 1.0, 0.02);
    const auto expectedArea = drawnArea (reference, 1);
    EXPECT_NEAR (drawn.getWidth(), expectedArea.getWidth(), 1);
    EXPECT_NEAR (drawn.getHeight(), expectedArea.getHeight(), 1);

    int strongest = 0, offColour = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            strongest = juce::jmax (strongest, (int) pixel.getAlpha());
            if (pixel.getAlpha() >= 0x60
                && (std::abs (pixel.getRed() - 0xE6) > 3 || std::abs (pixel.getGreen() - 0xD1) > 3
                    || std::abs (pixel.getBlue() - 0xB5) > 3))
                ++offColour;
        }
    EXPECT_LE (strongest, 0x94 + 1);
    EXPECT_EQ (offColour, 0);

    // An empty or "..." text is taken from the selection, which has none after such a text.
    dropdown->setText ("...", juce::dontSendNotification);
    EXPECT_GT (countDrawnPixels (paintOf (*dropdown)), 0);
    EXPECT_EQ (dropdown->getText(), "off");

    dropdown->popupOpen = true;
    EXPECT_EQ (countDrawnPixels (paintOf (*dropdown)), 0);
}

//==============================================================================
namespace
{
// An editor holding four drop-downs and four mode switches, as the window does.
struct EditorWithLists
{
    EditorWithLists()
    {
        for (int line = 1; line <= 4; ++line)
        {
            const auto i = (size_t) (line - 1);
            editor.noteDropdowns[i] = makeDropdown (processor, line);
            editor.noteSelectors[i] = editor.noteDropdowns[i].get();
            editor.addAndMakeVisible (*editor.noteDropdowns[i]);

            editor.modeToggles[i] =
                std::make_unique<ModeToggle> (processor.parameters, "delay" + juce::String (line) + "_mode", &editor);
            editor.addAndMakeVisible (*editor.modeToggles[i]);
        }
    }

    bool allIntercept (bool expected) const
    {
        for (auto* selector : editor.noteSelectors)
        {
            bool self = false, children = false;
            selector->getInterceptsMouseClicks (self, children);
            if (self != expected || children != expected)
                return false;
        }
        return true;
    }

    juce::Array<bool> togglesVisible() const
    {
        juce::Array<bool> visible;
        for (auto& toggle : editor.modeToggles)
            visible.add (toggle->isVisible());
        return visible;
    }

    TAVLOAudioProcessor processor;
    bool offline = [this]
    {
        processor.feed.reset();
        return true;
    }(); // no web service here
    TAVLOAudioProcessorEditor editor { processor };
};
} // namespace

TEST (CustomDropdown, AnOpenListRulesTheWindow)
{
    EditorWithLists rig;
    auto& lists = rig.editor.noteSelectors;
    const auto open = [] (CustomDropdown* d) {
        d->mouseDown (eventAt (*d, { 10, 10 }, juce::ModifierKeys::leftButtonModifier));
    };

    open (lists[0]);
    EXPECT_TRUE (lists[0]->popupOpen);
    EXPECT_TRUE (rig.allIntercept (false));
    EXPECT_EQ (rig.togglesVisible(), juce::Array<bool> ({ false, true, false, true }));

    // The list covers the other drop-down of its column, which then draws nothing.
    EXPECT_EQ (countDrawnPixels (paintOf (*lists[2])), 0);
    EXPECT_GT (countDrawnPixels (paintOf (*lists[1])), 0);

    // Opening another list closes this one first.
    open (lists[3]);
    EXPECT_FALSE (lists[0]->popupOpen);
    EXPECT_TRUE (lists[3]->popupOpen);
    EXPECT_TRUE (rig.allIntercept (false));
    EXPECT_EQ (rig.togglesVisible(), juce::Array<bool> ({ true, false, true, false }));

    lists[3]->hideCustomPopup();
    EXPECT_TRUE (rig.allIntercept (true));
    EXPECT_EQ (rig.togglesVisible(), juce::Array<bool> ({ true, true, true, true }));
    EXPECT_GT (countDrawnPixels (paintOf (*lists[1])), 0);
}

TEST (CustomDropdown, TheEditorsDropdownsCanBeDestroyedInAnyOrderWithAListOpen)
{
    EditorWithLists rig;
    rig.editor.noteSelectors[1]->mouseDown (
        eventAt (*rig.editor.noteSelectors[1], { 10, 10 }, juce::ModifierKeys::leftButtonModifier));

    // As the editor's members go, last line first: each leaves the editor's list as it goes,
    // so the closing steps of the others never reach it.
    for (int i = 3; i >= 0; --i)
    {
        rig.editor.noteDropdowns[(size_t) i].reset();
        EXPECT_EQ (rig.editor.noteSelectors[(size_t) i], nullptr);
    }
    EXPECT_EQ (rig.togglesVisible(), juce::Array<bool> ({ true, true, true, true }));
}
