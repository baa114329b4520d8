/*
 * Builds the plugin window for four delay lines and ties its controls to the processor's parameter
 * tree. Each line gets a note drop-down, a mode switch and three picture knobs bound through
 * slider attachments; there is also a mix slider, an unseen tempo slider with a text box, a
 * tooltip label and a glow overlay on top. The editor keeps its own size at the designed size, and
 * the zoom turns that into a window size through the framework's scale factor. Host resizes,
 * corner drags, zoom keys and the zoom menu all pass through applyZoom. A 33 ms timer drives the
 * opening knob sweep, the tooltip delay, pointer tracking for the glow, the delayed snap to a zoom
 * step and the tempo box's text.
 */
#include "PluginEditor.h"

#include "UiFonts.h"
#include "WindowZoom.h"

#if TAVLO_HAS_BINARY_DATA && __has_include("BinaryData.h")
    #include "BinaryData.h"
    #define TAVLO_EDITOR_HAS_IMAGES 1
#else
    #define TAVLO_EDITOR_HAS_IMAGES 0
#endif

#include <cmath>

//==============================================================================
namespace
{
// The same list serves as the drop-downs' starting text, where the constructor indexes it with the
// note parameter's choice index, and as the row texts that paint draws for an open list.
const juce::StringArray& noteNames() { return noteChoices(); }

#ifndef TAVLO_WEB_ORIGIN
    #define TAVLO_WEB_ORIGIN "https://tavlo.example"
#endif

// The logo in the background art: presses here open the web site's UI page.
const juce::Rectangle<int> linkArea { 191, 32, 70, 50 };

// The sweep's length in timer ticks. At the 33 ms timer, 15 ticks last about half a second (495
// ms).
constexpr int sweepTicks = 15;
// Each swept control opens at this fraction of its value. For example, a feedback of 0.6 opens at
// 0.51 and rises to 0.6.
constexpr float sweepStart = 0.85f;
// Hover ticks before the tooltip appears. 45 ticks at 33 ms is about 1.5 seconds.
constexpr int tooltipDelayTicks = 45;

// After the host's last resize of the window, the size snaps to the nearest step this many
// timer ticks later (a third of a second), when the user has let go of the frame.
constexpr int snapDelayTicks = 10;

// The corner that resizes the window, in window coordinates.
constexpr int cornerSize = 16;

// Lines are counted from zero here; ParamIDs::forLine takes the index as an int.
juce::String lineParameterID (size_t line, LineField field) { return ParamIDs::forLine ((int) line, field); }

// Where each line's drop-down, list and mode switch sit; lines 1 and 3 share the left
// list column, lines 2 and 4 the right one.
struct LineLayout
{
    // The closed drop-down's bounds in editor coordinates.
    juce::Rectangle<int> dropdown;
    // The open list's picture area, which paint draws and which mouseDown and mouseUp test presses
    // against.
    juce::Rectangle<int> popup;
    // The top-left of the first row's text; each further row lies CustomDropdown::rowPitch lower.
    juce::Point<int> itemOrigin;
    // The mode switch's top-left; its size comes from half the standard toggle picture in resized.
    juce::Point<int> toggle;
};

// Indexed by zero-based line. The two lines of a column share identical popup areas and item
// origins, which isCoveredByOpenNoteList relies on when it compares item origin x values.
const std::array<LineLayout, 4> lineLayouts { {
    { { 73, 173, 40, 28 }, { 72, 122, 42, 253 }, { 78, 126 }, { 73, 206 } },
    { { 313, 173, 40, 28 }, { 312, 123, 42, 253 }, { 319, 126 }, { 313, 206 } },
    { { 73, 269, 40, 28 }, { 72, 122, 42, 253 }, { 78, 126 }, { 73, 302 } },
    { { 313, 269, 40, 28 }, { 312, 123, 42, 253 }, { 319, 126 }, { 313, 302 } },
} };

// The knobs of a line share one rectangle; the paths are in its local coordinates.
struct KnobLayout
{
    // One rectangle holds all three knobs of a line, so controlAt must ask each knob's own hit
    // test which of them a point belongs to.
    juce::Rectangle<int> bounds;
    // Passed as the first two arguments of setArcParameters for all three knobs of the line.
    float referenceX, referenceY;
    // The x of both ends of the feedback and tone handle paths; each path runs between pathBottom
    // and pathTop at that x.
    float feedbackX, toneX;
    float pathBottom, pathTop;
};

const std::array<KnobLayout, 4> knobLayouts { {
    { { 101, 147, 121, 89 }, 38.259995f, 15.9900055f, 49.0f, 83.0f, 79.0f, 10.0f },
    { { 200, 147, 121, 89 }, 38.259995f, 15.9900055f, 49.0f, 83.0f, 79.0f, 10.0f },
    { { 92, 235, 120, 89 }, 48.259995f, 22.98999f, 58.0f, 92.0f, 86.0f, 17.0f },
    { { 200, 242, 121, 89 }, 38.259995f, 15.98999f, 49.0f, 83.0f, 79.0f, 10.0f },
} };

// Gives every picture knob and the mix slider a 0 to 1 range in 0.001 steps and makes their stock
// colours transparent, so only the pictures show.
void prepareImageSlider (juce::Slider& slider)
{
    slider.setRange (0.0, 1.0, 0.001);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    slider.setOpaque (false);
    // Unclipped painting lets the handles draw beyond the slider's bounds. That is why resized
    // takes each knob's getPaintedArea out of the region where the glow may paint the background.
    slider.setPaintingIsUnclipped (true);
}

// Reads a parameter's current plain value straight from the tree, or 0 when the tree holds no
// parameter with that ID.
float rawValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    if (auto* raw = tree.getRawParameterValue (id))
        return raw->load();
    return 0.0f;
}

// The mix handle's left padding: a quarter of the handle picture's width.
int mixLeftPadding (const juce::Image& handle)
{
    // A missing picture gives no padding. The result is integer arithmetic on half the width,
    // halved again: a 40-pixel handle gives 20, then 10; a 41-pixel one gives 20.5, truncated to
    // 20, then 10.
    const int width = handle.isValid() ? handle.getWidth() : 0;
    return (int) ((float) width * 0.5f) / 2;
}
} // namespace

// A replaceable hook for opening a page. openSecurePage calls it only after its own checks, and
// returns false when the hook has been cleared.
std::function<bool (const juce::String&)> TAVLOAudioProcessorEditor::openWebPage = [] (const juce::String& address)
{ return AnnouncementFeed::openLink (address); };

// A replaceable hook for showing the zoom menu. By default the menu opens asynchronously at the
// mouse position, aimed at the window, and the chosen callback gets the picked item's ID;
// chooseZoom ignores any ID that is not a zoom step.
std::function<void (const juce::PopupMenu&, juce::Component&, std::function<void (int)>)>
    TAVLOAudioProcessorEditor::presentZoomMenu =
        [] (const juce::PopupMenu& menu, juce::Component& window, std::function<void (int)> chosen)
{
    // The menu arrives as a const reference, while showMenuAsync is a non-const member, so a copy
    // is shown.
    auto shown = menu;
    shown.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&window).withMousePosition(),
                         std::move (chosen));
};

juce::String TAVLOAudioProcessorEditor::getWebPageAddress() { return juce::String (TAVLO_WEB_ORIGIN) + "/ui"; }

// The pictures are loaded first because the drop-downs, mode switches, level knobs and mix slider
// copy them as they are built below.
TAVLOAudioProcessorEditor::TAVLOAudioProcessorEditor (TAVLOAudioProcessor& p)
    : juce::AudioProcessorEditor (&p), audioProcessor (p)
{
    loadImages();

    auto& tree = audioProcessor.parameters;
    const auto& notes = noteNames();

    for (size_t i = 0; i < numLines; ++i)
    {
        const auto idOf = [i] (LineField field) { return lineParameterID (i, field); };
        const bool leftColumn = i % 2 == 0;

        auto& dropdown = noteDropdowns[i];
        dropdown = std::make_unique<CustomDropdown> (leftColumn ? dropdownOpenImage1 : dropdownOpenImage2,
                                                     leftColumn ? dropdownHoverImage1 : dropdownHoverImage2,
                                                     &tree,
                                                     idOf (LineField::note));
        // noteSelectors holds plain pointers next to the owning noteDropdowns. noteListGone clears
        // only the plain pointer, so paint, mouse routing and tooltips stop using that drop-down
        // while ownership stays here.
        noteSelectors[i] = dropdown.get();
        dropdown->setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
        dropdown->setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        dropdown->setOpaque (false);
        // The drop-down is registered as its own listener, so its comboBoxChanged runs on its own
        // selection changes.
        dropdown->addListener (dropdown.get());
        addAndMakeVisible (*dropdown);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (idOf (LineField::note))))
        {
            const int index = choice->getIndex();
            // Combo box IDs are one-based because ID 0 means "nothing selected": choice index 2
            // becomes ID 3. The text is set only when the index falls within the note names.
            dropdown->setSelectedId (index + 1, juce::dontSendNotification);
            if (index >= 0 && index < notes.size())
                dropdown->setText (notes[index], juce::dontSendNotification);
        }

        auto& toggle = modeToggles[i];
        toggle = std::make_unique<ModeToggle> (tree, idOf (LineField::mode), this);
        // The pictures are copied in after the switch exists, so it is repainted to show them.
        toggle->standardImage = toggleStandardImage;
        toggle->pingPongImage = togglePingPongImage;
        toggle->offsetImage = toggleOffsetImage;
        toggle->repaint();
        addAndMakeVisible (*toggle);

        // Creates one knob, records its plain pointer, prepares it, binds it to its parameter and
        // then shows the parameter's current value without notifying, so nothing is sent back to
        // the parameter.
        const auto makeKnob = [&] (std::unique_ptr<ArcSlider>& knob,
                                   ArcSlider*& pointer,
                                   std::unique_ptr<SliderAttachment>& attachment,
                                   const juce::String& id,
                                   const juce::Image* indicator)
        {
            knob = std::make_unique<ArcSlider>();
            pointer = knob.get();
            prepareImageSlider (*knob);

            // The level knob: its own hit test decides where it takes the mouse.
            if (indicator != nullptr)
            {
                knob->indicatorImage = *indicator;
                knob->setInterceptsMouseClicks (false, false);
            }

            addAndMakeVisible (*knob);
            attachment = std::make_unique<SliderAttachment> (tree, id, *knob);
            knob->setValue (rawValue (tree, id), juce::dontSendNotification);
        };

        makeKnob (feedbackKnobs[i], feedbackSliders[i], feedbackAttachments[i], idOf (LineField::feedback), nullptr);
        makeKnob (toneKnobs[i], toneSliders[i], toneAttachments[i], idOf (LineField::tone), nullptr);
        makeKnob (
            volumeKnobs[i], volumeSliders[i], volumeAttachments[i], idOf (LineField::volume), &knobIndicatorImages[i]);
    }

    // The handle travels from x 7 to x 138, shifted right by the padding, on a 12-pixel track at
    // the slider's top. With a 40-pixel handle the padding is 10, so the handle runs from 17 to
    // 148.
    mixSlider = std::make_unique<LinearImageSlider>();
    prepareImageSlider (*mixSlider);
    const int leftPadding = mixLeftPadding (sliderHandleImage);
    mixSlider->handleImage = sliderHandleImage;
    mixSlider->trackY = 0.0f;
    mixSlider->trackHeight = 12.0f;
    mixSlider->handleMinX = (float) (7 + leftPadding);
    mixSlider->handleMaxX = (float) (138 + leftPadding);
    addAndMakeVisible (*mixSlider);
    mixAttachment = std::make_unique<SliderAttachment> (tree, ParamIDs::MIX, *mixSlider);
    mixSlider->setValue (rawValue (tree, ParamIDs::MIX), juce::dontSendNotification);

    // The tempo parameter's carrier. The text box below edits it, and the timer shows its value.
    // The attachment made after setValue sets the slider to the parameter's own value.
    tempoSlider.setRange (40.0, 240.0, 1.0);
    tempoSlider.setValue (120.0, juce::sendNotificationAsync);
    addAndMakeVisible (tempoSlider);
    tempoAttachment = std::make_unique<SliderAttachment> (tree, ParamIDs::TEMPO_OVERRIDE_BPM, tempoSlider);

    // Starts at "120". The timer rewrites the text on every tick from the tempo, except while the
    // box has the focus.
    bpmInput.setText ("120", true);
    bpmInput.setJustification (juce::Justification::centred);
    bpmInput.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    bpmInput.setColour (juce::TextEditor::textColourId, juce::Colour (0xd4e6d1b5));
    bpmInput.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    // Return applies the typed tempo; Escape puts the current one back. Both then drop the focus.
    bpmInput.onReturnKey = [this] { tempoEntered(); };
    bpmInput.onEscapeKey = [this] { tempoEntryCancelled(); };
    addAndMakeVisible (bpmInput);

    tooltipLabel.setFont (uifonts::sans (11.0f, juce::Font::plain));
    tooltipLabel.setColour (juce::Label::textColourId, juce::Colour (0x94e6d1b5));
    tooltipLabel.setJustificationType (juce::Justification::centred);
    tooltipLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (tooltipLabel);
    // Starts hidden; updateTooltipForComponent shows it once it has text for a control.
    tooltipLabel.setVisible (false);

    // The overlay covers the window on top of every child. It gets the pill mask, starts its intro
    // at phase 0, and asks for the background through backdrop at whatever pixel scale it paints
    // at. When there is no background picture, backdrop returns an empty image.
    glowOverlay = std::make_unique<GlowOverlay>();
    glowOverlay->maskImage = pillMaskImage;
    glowOverlay->needsRedraw = true;
    addAndMakeVisible (*glowOverlay);
    glowOverlay->toFront (false);
    glowOverlay->introActive = true;
    glowOverlay->introPhase = 0.0f;
    glowOverlay->backdrop = [this] (float pixelScale)
    { return backgroundImage.isValid() ? getScaledBackground (pixelScale) : juce::Image(); };

    // About 30 ticks a second; every timed behaviour in timerCallback counts in these ticks.
    startTimer (33);

    // The editor's own size stays at the designed size; the window's size on screen comes from the
    // scale factor that setScaleFactor sets.
    setSize (designWidth, designHeight);

    // The host may resize the window (the limits follow the zoom, see applyZoom), and it
    // opens at the remembered size, or the largest step below it that fits on the screen.
    // The Standalone's window applies the editor's limits to its own size, in its own units,
    // which the zoom makes differ from the editor's: there the window follows the zoom, and
    // the limits stay unset.
    setResizable (! isStandalone(), false);
    wantedZoom = window_zoom::loadSetting();
    // Runs the editor's own setScaleFactor with a host scale of 1. It fits the remembered zoom to
    // the screen and applies it before any host reports its scale.
    setScaleFactor (1.0f);

    // The knobs open a little below their values and sweep up to them (timerCallback);
    // all of it is display only, so no parameter moves.
    for (size_t i = 0; i < numLines; ++i)
    {
        // The attachments have already set each knob to its parameter, so these are the values the
        // sweep ends on.
        introFeedbackTargets[i] = (float) feedbackSliders[i]->getValue();
        introToneTargets[i] = (float) toneSliders[i]->getValue();
        introVolumeTargets[i] = (float) volumeSliders[i]->getValue();
        feedbackSliders[i]->setValue (sweepStart * introFeedbackTargets[i], juce::dontSendNotification);
        toneSliders[i]->setValue (sweepStart * introToneTargets[i], juce::dontSendNotification);
        volumeSliders[i]->setValue (sweepStart * introVolumeTargets[i], juce::dontSendNotification);
    }

    introMixTarget = (float) mixSlider->getValue();
    mixSlider->setValue (sweepStart * introMixTarget, juce::dontSendNotification);

    // Repaints the controls at their lowered starting positions.
    for (auto* slider : sweptSliders())
        slider->repaint();

    // These come last because setUpKeyboardAndAccessibility dereferences every drop-down, mode
    // switch, knob, the mix slider and the glow overlay created above.
    startAnnouncementFeed (*this, audioProcessor);
    setUpKeyboardAndAccessibility();
}

// The timer stops first, so no tick runs while members are being destroyed.
TAVLOAudioProcessorEditor::~TAVLOAudioProcessorEditor() { stopTimer(); }

// Collects the swept controls in a fixed order: feedback, tone and level of each line, then the
// mix (4 × 3 + 1 = 13). timerCallback's targets and currentSweptParameterValues use the same
// order.
std::array<juce::Slider*, 13> TAVLOAudioProcessorEditor::sweptSliders() const
{
    std::array<juce::Slider*, 13> sliders {};
    size_t n = 0;
    for (size_t i = 0; i < numLines; ++i)
    {
        sliders[n++] = feedbackSliders[i];
        sliders[n++] = toneSliders[i];
        sliders[n++] = volumeSliders[i];
    }
    sliders[n] = mixSlider.get();
    return sliders;
}

// Returns an empty image when the resource is unknown, has no bytes, or the pictures are not built
// in. ImageCache keeps decoded images, so a name loaded twice is decoded once.
juce::Image TAVLOAudioProcessorEditor::loadImage (const char* resourceName)
{
#if TAVLO_EDITOR_HAS_IMAGES
    int size = 0;
    if (const auto* data = BinaryData::getNamedResource (resourceName, size); data != nullptr && size >= 1)
        return juce::ImageCache::getFromMemory (data, size);
#else
    juce::ignoreUnused (resourceName);
#endif
    return {};
}

void TAVLOAudioProcessorEditor::loadImages()
{
    backgroundImage = loadImage ("TAVLO_main_background_fixed_Glow_png");

    static constexpr std::array<const char*, numLines> knobIndicatorNames { "knob_indicator_line_1_png",
                                                                            "knob_indicator_line_2_png",
                                                                            "knob_indicator_line_3_png",
                                                                            "knob_indicator_line_4_png" };
    static constexpr std::array<const char*, numLines> feedbackHandleNames { "feedback_handle_1_0_position_png",
                                                                             "feedback_handle_2_0_position_png",
                                                                             "feedback_handle_3_0_position_png",
                                                                             "feedback_handle_4_0_position_png" };
    static constexpr std::array<const char*, numLines> toneHandleNames { "tone_handle_1_0_position_png",
                                                                         "tone_handle_2_0_position_png",
                                                                         "tone_handle_3_0_position_png",
                                                                         "tone_handle_4_0_position_png" };

    for (size_t i = 0; i < numLines; ++i)
        knobIndicatorImages[i] = loadImage (knobIndicatorNames[i]);
    for (size_t i = 0; i < numLines; ++i)
        feedbackHandleImages[i] = loadImage (feedbackHandleNames[i]);
    for (size_t i = 0; i < numLines; ++i)
        toneHandleImages[i] = loadImage (toneHandleNames[i]);

    dropdownOpenImage1 = loadImage ("dropdown_open_1_png");
    dropdownOpenImage2 = loadImage ("dropdown_open_2_png");
    // Both columns use the same hover picture.
    dropdownHoverImage1 = loadImage ("dropdown_note_hovered_fixed_png");
    dropdownHoverImage2 = loadImage ("dropdown_note_hovered_fixed_png");
    sliderHandleImage = loadImage ("bottom_slider_handle_png");
    toggleStandardImage = loadImage ("toggle_standard_2_png");
    togglePingPongImage = loadImage ("toggle_alternating_2_png");
    toggleOffsetImage = loadImage ("toggle_offset_2_png");
    pillMaskImage = loadImage ("TAVLO_Main_pill_mask_png");
}

// Paints the background, then every open note list with its hover highlight and row texts. The
// lists are drawn here rather than in the drop-downs.
void TAVLOAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
    {
        // Where only the background lies under the glow, the glow paints it, with itself
        // laid over it.
        const auto& background = getScaledBackground (g.getInternalContext().getPhysicalPixelScaleFactor());
        // When the overlay is missing, or its drawBackground returns false, the whole scaled
        // background is drawn here over the editor's bounds.
        if (glowOverlay == nullptr || ! glowOverlay->drawBackground (g, background))
            g.drawImage (background, getLocalBounds().toFloat());
    }
    else
        g.fillAll (juce::Colour (0xff645240));

    // The drop-downs keep their list's state; the list itself is drawn here, as it reaches
    // far beyond the drop-down's own bounds.
    const auto& notes = noteNames();

    // Skips drop-downs that are gone, closed, or that have no list area or list picture.
    for (auto* dropdown : noteSelectors)
    {
        if (dropdown == nullptr || ! dropdown->popupOpen || dropdown->popupBounds.isEmpty()
            || ! dropdown->popupImage.isValid())
            continue;

        const auto area = dropdown->popupBounds;
        const auto& picture = dropdown->popupImage;
        const auto origin = dropdown->popupItemOrigin;
        const int numItems = dropdown->getNumItems();

        // The list picture is stretched to the list area, then moved to the area's top-left. A
        // picture twice the area's size is drawn at a scale of 0.5.
        g.drawImageTransformed (picture,
                                juce::AffineTransform::scale ((float) area.getWidth() / (float) picture.getWidth(),
                                                              (float) area.getHeight() / (float) picture.getHeight())
                                    .translated ((float) area.getX(), (float) area.getY()));

        const int hovered = dropdown->hoveredIndex;
        if (hovered >= 0 && hovered < numItems && dropdown->hoverImage.isValid())
        {
            const auto& highlight = dropdown->hoverImage;
            // The highlight's top is the hovered row's text top, raised by a quarter of the
            // picture's height (half of the half-size picture) and lowered by 6. For row 2 that is
            // origin.y + 2 × rowPitch + textTopOffset − height / 4 + 6, drawn at half size 4
            // pixels left of the text.
            const auto top = (float) origin.y + (float) (CustomDropdown::rowPitch * hovered)
                             + CustomDropdown::textTopOffset - (float) highlight.getHeight() / 4.0f + 6.0f;
            g.drawImageTransformed (highlight,
                                    juce::AffineTransform::scale (0.5f).translated ((float) (origin.x - 4), top));
        }

        g.setColour (dropdown->getTextColour());
        g.setFont (CustomDropdown::getTextFont());

        // Rows are bounded by both the drop-down's item count and CustomDropdown::numNotes. Each
        // text box starts at the item origin, is as wide as the list area, and shortens its text
        // with an ellipsis when it does not fit.
        for (int j = 0; j < numItems && j < CustomDropdown::numNotes; ++j)
            g.drawText (notes[j],
                        juce::Rectangle<float> ((float) origin.x,
                                                (float) origin.y + (float) (CustomDropdown::rowPitch * j)
                                                    + CustomDropdown::textTopOffset,
                                                (float) area.getWidth(),
                                                CustomDropdown::textHeight),
                        juce::Justification::left,
                        true);
    }
}

// Returns a cached copy of the background at the window's size in physical pixels. The copy is
// rebuilt only when that pixel size changes or the background picture is replaced. For example, a
// 400-unit-wide editor at a pixel scale of 2 gets an 800-pixel-wide copy.
const juce::Image& TAVLOAudioProcessorEditor::getScaledBackground (float pixelScale)
{
    // The background is stored at three times the window's size, and the whole window is
    // repainted many times a second while the glow moves; scaling it down once per pixel
    // scale, rather than at every paint, gives the same pixels at a fraction of the cost.
    const auto width = juce::roundToInt ((float) getWidth() * pixelScale);
    const auto height = juce::roundToInt ((float) getHeight() * pixelScale);

    if (scaledBackground.getWidth() != width || scaledBackground.getHeight() != height
        || scaledBackgroundSource != backgroundImage)
    {
        scaledBackgroundSource = backgroundImage;
        // A zero or negative size is raised to 1 pixel, so the image and the scale below never
        // work with an empty image.
        scaledBackground =
            juce::Image (backgroundImage.getFormat(), juce::jmax (1, width), juce::jmax (1, height), true);
        juce::Graphics g (scaledBackground);
        // The transform maps editor units onto the copy's pixels, so drawing the source over the
        // local bounds fills the copy exactly.
        g.addTransform (juce::AffineTransform::scale ((float) scaledBackground.getWidth() / (float) getWidth(),
                                                      (float) scaledBackground.getHeight() / (float) getHeight()));
        g.drawImage (backgroundImage, getLocalBounds().toFloat());
    }

    return scaledBackground;
}

//==============================================================================
void TAVLOAudioProcessorEditor::setScaleFactor (float newScale)
{
    // A non-finite, zero or negative host scale falls back to 1.
    hostScale = std::isfinite (newScale) && newScale > 0.0f ? newScale : 1.0f;

    // A window never opens larger than the screen's usable area.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // Once showing, the window is fitted to the display it is on; before that, to the primary
    // display.
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    // wantedZoom is left as it is, so a later call on a larger screen can return to the remembered
    // step. Without a display, the wanted step is applied as it stands.
    const auto fitted =
        display != nullptr
            ? window_zoom::largestStepThatFits (wantedZoom, { designWidth, designHeight }, hostScale, display->userArea)
            : wantedZoom;
    applyZoom ((float) fitted / 100.0f);
}

// Takes only listed zoom steps. It records the step as wanted and applies it without fitting it to
// the screen and without saving it; chooseZoom also saves it.
void TAVLOAudioProcessorEditor::setZoomPercent (int percent)
{
    if (! window_zoom::isStep (percent))
        return;

    wantedZoom = percent;
    applyZoom ((float) percent / 100.0f);
}

void TAVLOAudioProcessorEditor::chooseZoom (int percent)
{
    if (! window_zoom::isStep (percent))
        return;

    setZoomPercent (percent);
    window_zoom::saveSetting (percent);
}

// Clamps the zoom to the steps' range, sets the framework scale to hostScale × zoom and, for hosts
// other than the Standalone, sets the resize limits.
void TAVLOAudioProcessorEditor::applyZoom (float newZoom)
{
    constexpr auto smallest = (float) window_zoom::smallest / 100.0f;
    constexpr auto largest = (float) window_zoom::largest / 100.0f;
    zoom = juce::jlimit (smallest, largest, newZoom);

    // The framework's own scale: the editor's transform, which the wrappers follow.
    juce::AudioProcessorEditor::setScaleFactor (hostScale * zoom);

    // The host may resize the window between the smallest and the largest step, at the
    // designed aspect ratio. The limits are in the editor's units, which the scale just set
    // maps onto the screen.
    if (auto* limits = getConstrainer(); limits != nullptr && ! isStandalone())
    {
        limits->setFixedAspectRatio ((double) designWidth / (double) designHeight);
        // In editor units the smallest width is W × smallest ÷ zoom; times the scale hostScale ×
        // zoom it is W × smallest × hostScale on screen. So the on-screen limits stay the same
        // whatever the current zoom is.
        limits->setSizeLimits ((int) std::floor ((float) designWidth * smallest / zoom),
                               (int) std::floor ((float) designHeight * smallest / zoom),
                               (int) std::ceil ((float) designWidth * largest / zoom),
                               (int) std::ceil ((float) designHeight * largest / zoom));
    }

    // The LV2 wrapper sizes the host's window only when the editor reports a resize, and a
    // new scale is not one: report one.
    if (audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_LV2 && getParentComponent() != nullptr
        && ! settingOwnSize)
    {
        // With settingOwnSize set, resized treats the height + 1 size as the editor's own, not as
        // a host resize, and a nested applyZoom does not report again.
        const juce::ScopedValueSetter<bool> ownSize (settingOwnSize, true);
        setSize (designWidth, designHeight + 1);
        setSize (designWidth, designHeight);
    }
}

bool TAVLOAudioProcessorEditor::isStandalone() const noexcept
{
    return audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// Turns a host resize into zoom. The smaller of the two ratios keeps the whole picture inside the
// new size. For example, 1.2 × the designed width and 1.25 × the height give a factor of 1.2, so a
// zoom of 1.0 becomes 1.2.
void TAVLOAudioProcessorEditor::followHostSize()
{
    // The host resized the window: the same picture at the new size, within the steps.
    const auto factor =
        juce::jmin ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight);

    // Held through applyZoom and setSize, so the setSize below lays the controls out in resized
    // instead of coming back here.
    const juce::ScopedValueSetter<bool> ownSize (settingOwnSize, true);

    // Rounding of the host's units is no change of size.
    if (factor > 0.0f && std::abs (zoom * factor - zoom) >= 0.005f)
    {
        applyZoom (zoom * factor);
        snapCountdown = snapDelayTicks;
    }

    setSize (designWidth, designHeight);
}

// Rounds the current zoom to the nearest step, applies it and saves it. For example, a zoom of
// 1.37 is passed on as 137 percent.
void TAVLOAudioProcessorEditor::snapZoom()
{
    snapCountdown = 0;
    chooseZoom (window_zoom::nearestStep (zoom * 100.0f));
}

// Takes Ctrl or Command without Alt. '=' counts as plus, since it is the unshifted plus key. '0'
// returns to the smallest step. Any other key returns false, so keyPressed goes on to the Tab
// handling.
bool TAVLOAudioProcessorEditor::handleZoomKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! (mods.isCtrlDown() || mods.isCommandDown()) || mods.isAltDown())
        return false;

    const auto code = key.getKeyCode();
    const auto percent = (float) getZoomPercent();

    if (code == '+' || code == '=' || code == juce::KeyPress::numberPadAdd)
        chooseZoom (window_zoom::stepAbove (percent));
    else if (code == '-' || code == juce::KeyPress::numberPadSubtract)
        chooseZoom (window_zoom::stepBelow (percent));
    else if (code == '0' || code == juce::KeyPress::numberPad0)
        chooseZoom (window_zoom::smallest);
    else
        return false;

    return true;
}

// Uses the designed size, because the editor's own coordinates stay at that size whatever the
// zoom; the corner is a 16 × 16 square.
bool TAVLOAudioProcessorEditor::isZoomCorner (juce::Point<int> position)
{
    return juce::Rectangle<int> (designWidth - cornerSize, designHeight - cornerSize, cornerSize, cornerSize)
        .contains (position);
}

// Each item's ID is its percentage, so the menu's result goes straight to chooseZoom; the current
// step is ticked.
juce::PopupMenu TAVLOAudioProcessorEditor::createZoomMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Window size");

    for (const auto step : window_zoom::steps)
        menu.addItem (step, juce::String (step) + " %", true, step == getZoomPercent());

    return menu;
}

// The menu is asynchronous, so the callback holds a SafePointer and does nothing when the editor
// has been deleted before a choice is made.
void TAVLOAudioProcessorEditor::showZoomMenu()
{
    if (presentZoomMenu == nullptr)
        return;

    presentZoomMenu (createZoomMenu(),
                     *this,
                     [safeThis = juce::Component::SafePointer<TAVLOAudioProcessorEditor> (this)] (int picked)
                     {
                         if (safeThis != nullptr)
                             safeThis->chooseZoom (picked);
                     });
}

//==============================================================================
void TAVLOAudioProcessorEditor::resized()
{
    // Any size other than the designed one, outside the editor's own setSize calls, is the host's
    // resize. followHostSize turns it into zoom and sets the designed size again, which lays the
    // controls out in a nested call.
    if (! settingOwnSize && (getWidth() != designWidth || getHeight() != designHeight))
    {
        followHostSize();
        return;
    }

    // Every control shows, except a mode switch covered by an open list of its column:
    // the feed lays the window out again when a banner comes or goes, which may happen
    // while a list is open.
    for (size_t i = 0; i < numLines; ++i)
    {
        bool covered = false;
        // A line counts as covered when any list of its column is open, its own included: indices
        // i % 2, i % 2 + 2.
        for (size_t other = i % 2; other < numLines; other += 2)
            covered = covered || (noteSelectors[other] != nullptr && noteSelectors[other]->popupOpen);

        for (juce::Component* c : { (juce::Component*) noteDropdowns[i].get(),
                                    (juce::Component*) feedbackKnobs[i].get(),
                                    (juce::Component*) toneKnobs[i].get(),
                                    (juce::Component*) volumeKnobs[i].get() })
            if (c != nullptr)
                c->setVisible (true);

        if (modeToggles[i] != nullptr)
            modeToggles[i]->setVisible (! covered);
    }

    if (mixSlider != nullptr)
        mixSlider->setVisible (true);
    bpmInput.setVisible (true);

    if (glowOverlay != nullptr)
    {
        // Set on every layout, since a banner added by showBanner is brought to the front before
        // this runs.
        glowOverlay->setBounds (getLocalBounds());
        glowOverlay->toFront (false);
    }

    if (announcementBanner != nullptr)
        announcementBanner->setBounds (getLocalBounds().removeFromTop (60).reduced (10, 5));

    for (size_t i = 0; i < numLines; ++i)
    {
        const auto& place = lineLayouts[i];

        if (auto* dropdown = noteDropdowns[i].get())
        {
            dropdown->setBounds (place.dropdown);
            // The list area and item origin are stored on the drop-down, where paint and the mouse
            // handlers read them.
            dropdown->popupBounds = place.popup;
            dropdown->popupItemOrigin = place.itemOrigin;
        }

        const auto& knobs = knobLayouts[i];
        // The level knob has no handle path, so it gets zero path coordinates and this empty
        // picture.
        static const juce::Image noHandle;

        if (auto* knob = feedbackKnobs[i].get())
        {
            knob->setBounds (knobs.bounds);
            knob->setArcParameters (knobs.referenceX,
                                    knobs.referenceY,
                                    knobs.feedbackX,
                                    knobs.pathBottom,
                                    knobs.feedbackX,
                                    knobs.pathTop,
                                    feedbackHandleImages[i]);
        }

        if (auto* knob = toneKnobs[i].get())
        {
            knob->setBounds (knobs.bounds);
            knob->setArcParameters (knobs.referenceX,
                                    knobs.referenceY,
                                    knobs.toneX,
                                    knobs.pathBottom,
                                    knobs.toneX,
                                    knobs.pathTop,
                                    toneHandleImages[i]);
        }

        if (auto* knob = volumeKnobs[i].get())
        {
            knob->setBounds (knobs.bounds);
            knob->setArcParameters (knobs.referenceX, knobs.referenceY, 0.0f, 0.0f, 0.0f, 0.0f, noHandle);
        }

        // The switch is half the standard picture's size. Without that picture the switch keeps
        // whatever bounds it had.
        if (modeToggles[i] != nullptr && toggleStandardImage.isValid())
            modeToggles[i]->setBounds (place.toggle.x,
                                       place.toggle.y,
                                       toggleStandardImage.getWidth() / 2,
                                       toggleStandardImage.getHeight() / 2);
    }

    if (mixSlider != nullptr)
    {
        const int leftPadding = mixLeftPadding (sliderHandleImage);
        // Centres the slider vertically on y 351 + 6. For example, a 40 × 24 handle gives a
        // padding of 10 and a half height of 12, so the bounds are (132, 345, 178, 24).
        const int halfHeight = (int) ((float) (sliderHandleImage.isValid() ? sliderHandleImage.getHeight() : 0) * 0.5f);
        mixSlider->setBounds (142 - leftPadding, 351 - halfHeight / 2, leftPadding + 168, halfHeight + 12);
    }

    tooltipLabel.setBounds (106, 350, 200, 24);
    // The tempo box has no area on screen; it is reached through the focus order and edited by
    // keyboard.
    bpmInput.setBounds (0, 0, 0, 0);

    // The glow may paint the background wherever nothing but it is painted: not under the
    // note lists (whose names reach right of the list's picture), nor where the knobs and
    // the mix slider, which paint unclipped, may reach beyond their bounds.
    if (glowOverlay != nullptr)
    {
        juce::RectangleList<int> onlyBackground (getLocalBounds());
        for (const auto& dropdown : noteDropdowns)
            if (dropdown != nullptr)
                onlyBackground.subtract (
                    dropdown->popupBounds.getUnion (dropdown->popupBounds.withX (dropdown->popupItemOrigin.x)));

        for (size_t i = 0; i < numLines; ++i)
            for (const auto* knob : { feedbackKnobs[i].get(), toneKnobs[i].get(), volumeKnobs[i].get() })
                if (knob != nullptr)
                    onlyBackground.subtract (knob->getPaintedArea());

        if (mixSlider != nullptr)
            onlyBackground.subtract (mixSlider->getPaintedArea());

        glowOverlay->backdropReach = onlyBackground;
    }

    if (feedbackKnobs[0] != nullptr)
    {
        feedbackKnobs[0]->setName ("Delay1_Feedback");
        toneKnobs[0]->setName ("Delay1_Tone");
        volumeKnobs[0]->setName ("Delay1_Volume");
    }
}

// Finds the control under a point in editor coordinates, line by line, and returns the first
// match. A knob must contain the point in its bounds and accept it in its own hit test, since the
// three knobs of a line share one rectangle; where two accept, feedback wins over tone and tone
// over level. A drop-down needs only its bounds. The mix slider is checked after all lines.
juce::Component* TAVLOAudioProcessorEditor::controlAt (juce::Point<int> position) const
{
    const auto accepts = [position] (juce::Component* c)
    {
        return c != nullptr && c->getBounds().contains (position)
               && c->hitTest (position.x - c->getX(), position.y - c->getY());
    };

    for (size_t i = 0; i < numLines; ++i)
    {
        for (juce::Component* knob : { (juce::Component*) feedbackSliders[i],
                                       (juce::Component*) toneSliders[i],
                                       (juce::Component*) volumeSliders[i] })
            if (accepts (knob))
                return knob;

        if (noteSelectors[i] != nullptr && noteSelectors[i]->getBounds().contains (position))
            return noteSelectors[i];
    }

    if (accepts (mixSlider.get()))
        return mixSlider.get();

    return nullptr;
}

// Returns the first open list. closeOtherNoteLists keeps normally at most one open.
CustomDropdown* TAVLOAudioProcessorEditor::getOpenList() const
{
    for (auto* dropdown : noteSelectors)
        if (dropdown != nullptr && dropdown->popupOpen)
            return dropdown;

    return nullptr;
}

// Returns −1 for a drop-down not in noteSelectors, for example one noteListGone has already
// cleared; setColumnTogglesVisible ignores −1.
int TAVLOAudioProcessorEditor::lineOf (const CustomDropdown& list) const
{
    for (size_t line = 0; line < noteSelectors.size(); ++line)
        if (noteSelectors[line] == &list)
            return (int) line;

    return -1;
}

// While a list is open, no drop-down takes presses, so a press on another drop-down reaches the
// editor's mouseDown, which closes the open list.
void TAVLOAudioProcessorEditor::setListsTakePresses (bool shouldTake)
{
    for (auto* selector : noteSelectors)
        if (selector != nullptr)
            selector->setInterceptsMouseClicks (shouldTake, shouldTake);
}

void TAVLOAudioProcessorEditor::setColumnTogglesVisible (int line, bool shouldBeVisible)
{
    if (line < 0)
        return;

    // Lines 1 and 3 share the left column, lines 2 and 4 the right one.
    for (int sameColumn = line % 2; sameColumn < numLines; sameColumn += 2)
        if (auto& toggle = modeToggles[(size_t) sameColumn])
            toggle->setVisible (shouldBeVisible);
}

// Leaves only the list that is opening open.
void TAVLOAudioProcessorEditor::closeOtherNoteLists (CustomDropdown& opening)
{
    for (auto* other : noteSelectors)
        if (other != nullptr && other != &opening && other->popupOpen)
            other->hideCustomPopup();
}

void TAVLOAudioProcessorEditor::noteListOpened (CustomDropdown& list)
{
    setListsTakePresses (false);
    setColumnTogglesVisible (lineOf (list), false);
}

void TAVLOAudioProcessorEditor::noteListClosed (CustomDropdown& list)
{
    setListsTakePresses (true);
    setColumnTogglesVisible (lineOf (list), true);
}

// Clears the plain pointer, so paint, controlAt and the tooltip stop using the drop-down. Then it
// restores presses and its column's switches; when the drop-down was already cleared, the line is
// −1 and the switches stay as they are.
void TAVLOAudioProcessorEditor::noteListGone (CustomDropdown& list)
{
    const int line = lineOf (list);
    if (line >= 0)
        noteSelectors[(size_t) line] = nullptr;

    setListsTakePresses (true);
    setColumnTogglesVisible (line, true);
}

// Lists in the same column share their item origin's x, so any other open list with the same x
// covers this one.
bool TAVLOAudioProcessorEditor::isCoveredByOpenNoteList (const CustomDropdown& list) const
{
    for (auto* other : noteSelectors)
        if (other != nullptr && other != &list && other->popupOpen
            && other->popupItemOrigin.x == list.popupItemOrigin.x)
            return true;

    return false;
}

// The tooltip text is computed at once, and it shows when the control has one. hoverTicks restarts
// for the delay.
void TAVLOAudioProcessorEditor::controlHoverStarted (juce::Component& control)
{
    hoveredComponent = &control;
    hoverTicks = 0;
    updateTooltipForComponent (&control);
}

void TAVLOAudioProcessorEditor::controlPressed (juce::Component& control)
{
    updateTooltipForComponent (&control);
    hoveredComponent = &control;
    hoverTicks = 0;
}

void TAVLOAudioProcessorEditor::controlHoverEnded (juce::Component& control)
{
    // Only the control that is hovered now hides the tooltip; an end that arrives late from a
    // control already left does not hide the new control's tooltip.
    if (hoveredComponent == &control)
    {
        hideTooltip();
        hoveredComponent = nullptr;
    }
}

void TAVLOAudioProcessorEditor::showTooltipFor (juce::Component& control) { updateTooltipForComponent (&control); }

// Both counters restart, so the next hover waits the full delay.
void TAVLOAudioProcessorEditor::hideTooltip()
{
    tooltipLabel.setVisible (false);
    tooltipVisible = false;
    hoverTicks = 0;
    tooltipTicks = 0;
}

void TAVLOAudioProcessorEditor::keyboardUsed() { keyboardNavigation.keyboardUsed(); }

void TAVLOAudioProcessorEditor::focusedControlChanged() { keyboardNavigation.focusedControlChanged(); }

// Replacing the owner destroys any banner shown before. The banner is added without changing its
// visibility, and the layout then places it in the top strip.
void TAVLOAudioProcessorEditor::showBanner (std::unique_ptr<AnnouncementBanner> banner)
{
    announcementBanner = std::move (banner);
    addChildComponent (*announcementBanner, -1);
    announcementBanner->toFront (false);
    resized();
}

void TAVLOAudioProcessorEditor::removeBanner (AnnouncementBanner& banner)
{
    // Only the banner this was asked for, not one that has taken its place.
    if (announcementBanner.get() != &banner)
        return;

    announcementBanner.reset();
    resized();
}

bool TAVLOAudioProcessorEditor::isInLinkArea (juce::Point<int> position) { return linkArea.contains (position); }

void TAVLOAudioProcessorEditor::mouseMove (const juce::MouseEvent& e)
{
    // While a list is open, it takes every mouse move, for its hover highlight, and the cursor and
    // hover state stay as they were.
    if (auto* list = getOpenList())
    {
        list->handlePopupMouseMove (e);
        return;
    }

    const auto position = e.getEventRelativeTo (this).getPosition();
    setMouseCursor (isInLinkArea (position)   ? juce::MouseCursor (juce::MouseCursor::PointingHandCursor)
                    : isZoomCorner (position) ? juce::MouseCursor (juce::MouseCursor::BottomRightCornerResizeCursor)
                                              : juce::MouseCursor());

    auto* found = controlAt (position);

    // Moving straight from one control to another keeps the visible tooltip, and the timer
    // rewrites it for the new control on its next tick. Moving off every control hides it.
    if (found != hoveredComponent)
    {
        hoveredComponent = found;
        hoverTicks = 0;

        if (found == nullptr)
            hideTooltip();
    }
}

// Handles presses in a fixed order: an open list (closed by a press outside it, and the press is
// used up), the zoom menu, a corner drag, the link, a tooltip refresh for knobs and the mix, and
// finally a drop-down under the press.
void TAVLOAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getEventRelativeTo (this).getPosition();

    if (auto* list = getOpenList())
    {
        // A press inside the open list does nothing here; the row is chosen on release in mouseUp.
        if (! list->popupBounds.contains (position))
            list->hideCustomPopup();
        return;
    }

    // A right-click or Ctrl-click on the background offers the window's sizes.
    if ((e.mods.isPopupMenu() || (e.mods.isCtrlDown() && e.mods.isLeftButtonDown())) && controlAt (position) == nullptr)
    {
        showZoomMenu();
        return;
    }

    if (isZoomCorner (position) && e.mods.isLeftButtonDown())
    {
        cornerDragging = true;
        // The zoom and pointer position at the press; mouseDrag measures every move against them.
        dragStartZoom = zoom;
        dragStartScreen = e.getScreenPosition().toFloat();
        return;
    }

    if (isInLinkArea (position))
    {
        openLinkedPage();
        return;
    }

    if (hoveredComponent != nullptr && (hoveredComponent == mixSlider.get() || isKnob (hoveredComponent)))
    {
        updateTooltipForComponent (hoveredComponent);
        hoverTicks = 0;
    }

    for (auto* dropdown : noteSelectors)
    {
        if (dropdown != nullptr && dropdown->getBounds().contains (position))
        {
            // The press is passed on in the drop-down's own coordinates.
            dropdown->mouseDown (e.getEventRelativeTo (dropdown));
            return;
        }
    }
}

// Changes the zoom live while the corner is dragged; the result is snapped to a step and saved
// only on release.
void TAVLOAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! cornerDragging)
        return;

    // The corner follows the pointer: the size grows by the larger of the two movements,
    // measured on the screen, where the window is hostScale × zoom times its designed size.
    const auto moved = e.getScreenPosition().toFloat() - dragStartScreen;
    const auto startWidth = (float) designWidth * hostScale * dragStartZoom;
    const auto startHeight = (float) designHeight * hostScale * dragStartZoom;
    // For example, a 400 × 300 screen-pixel window dragged 100 right and 20 down gives max(1.25,
    // 1.067) = 1.25, so a start zoom of 1.0 becomes 1.25 before applyZoom's clamp.
    const auto factor = juce::jmax ((startWidth + moved.x) / startWidth, (startHeight + moved.y) / startHeight);

    applyZoom (dragStartZoom * factor);
}

// Ends a corner drag with a snap to the nearest step. Otherwise, with a list open, a release
// outside it closes the list and a release on a row selects that row.
void TAVLOAudioProcessorEditor::mouseUp (const juce::MouseEvent& e)
{
    if (cornerDragging)
    {
        cornerDragging = false;
        snapZoom();
        return;
    }

    auto* list = getOpenList();
    if (list == nullptr)
        return;

    const auto position = e.getEventRelativeTo (this).getPosition();

    if (! list->popupBounds.contains (position))
    {
        list->hideCustomPopup();
        return;
    }

    const auto top = (float) list->popupItemOrigin.y;
    const auto y = (float) position.y;
    const auto pitch = (float) CustomDropdown::rowPitch;

    // Row r covers [top + r × pitch, top + (r + 1) × pitch) and becomes ID r + 1. A release inside
    // the list area but outside every row leaves the list open.
    for (int row = 0; row < list->getNumItems(); ++row)
    {
        const auto rowTop = top + pitch * (float) row;
        if (y >= rowTop && y < rowTop + pitch)
        {
            list->setSelectedId (row + 1, juce::sendNotificationAsync);
            // Called directly, so the drop-down handles its new selection before the list closes,
            // without waiting for the asynchronous notification.
            list->comboBoxChanged (list);
            list->hideCustomPopup();
            return;
        }
    }
}

void TAVLOAudioProcessorEditor::setUpKeyboardAndAccessibility()
{
    // Tab wraps round within the window, which a press on bare background focuses.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    setTitle ("TAVLO");

    // Reading order: per line the note, the mode switch, feedback, tone and level; then
    // the mix and the tempo box. The titles are the tooltip's words with the line number.
    int order = 0;
    const auto place = [&order] (juce::Component& c, const juce::String& title)
    {
        c.setExplicitFocusOrder (++order);
        c.setTitle (title);
    };

    for (size_t i = 0; i < numLines; ++i)
    {
        const auto line = "DLY " + juce::String ((int) i + 1) + " ";
        place (*noteDropdowns[i], line + "note value");
        place (*modeToggles[i], line + "mode");
        place (*feedbackKnobs[i], line + "feedback");
        place (*toneKnobs[i], line + "tone");
        place (*volumeKnobs[i], line + "level");
    }

    place (*mixSlider, "global mix");
    place (bpmInput, "tempo");

    // Pictures and layout that say nothing a control does not say already.
    glowOverlay->setAccessible (false);
    tooltipLabel.setAccessible (false);
    // The unseen tempo slider is left out of accessibility; the tempo box stands for it.
    tempoSlider.setAccessible (false);

    // The tempo carrier is never seen; its text box must not take the focus either.
    tempoSlider.setTextBoxIsEditable (false);
}

// Zoom keys first; anything else goes to Tab handling.
bool TAVLOAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return handleZoomKey (key) || keyboardNavigation.handleTab (key);
}

// The focus ring is painted after the children, so it lies above the controls.
void TAVLOAudioProcessorEditor::paintOverChildren (juce::Graphics& g) { keyboardNavigation.paintRing (g); }

bool TAVLOAudioProcessorEditor::isKnob (const juce::Component* c) const
{
    for (size_t i = 0; i < numLines; ++i)
        if (c == feedbackSliders[i] || c == toneSliders[i] || c == volumeSliders[i])
            return true;

    return false;
}

bool TAVLOAudioProcessorEditor::openLinkedPage() { return openSecurePage (getWebPageAddress()); }

bool TAVLOAudioProcessorEditor::openSecurePage (const juce::String& address)
{
    // Only a secure page goes to the browser, whatever the build's origin says.
    const juce::URL url (address);
    if (! address.startsWithIgnoreCase ("https://") || url.getDomain().isEmpty() || openWebPage == nullptr)
        return false;

    return openWebPage (address);
}

void TAVLOAudioProcessorEditor::tempoEntered()
{
    // Text that is not a number reads as 0, which the range check rejects, so the box shows the
    // current tempo again.
    const auto typed = bpmInput.getText().getFloatValue();

    if (typed > 20.0f && typed < 240.0f)
        tempoSlider.setValue (typed, juce::sendNotificationAsync);
    else
        bpmInput.setText (juce::String ((int) tempoSlider.getValue()), false);

    juce::Component::unfocusAllComponents();
}

void TAVLOAudioProcessorEditor::tempoEntryCancelled()
{
    bpmInput.setText (juce::String ((int) tempoSlider.getValue()), false);
    juce::Component::unfocusAllComponents();
}

// The parameters' current values in sweptSliders' order: feedback, tone and level per line, then
// the mix.
std::array<float, 13> TAVLOAudioProcessorEditor::currentSweptParameterValues() const
{
    std::array<float, 13> values {};
    size_t n = 0;
    for (size_t i = 0; i < numLines; ++i)
        for (const auto field : { LineField::feedback, LineField::tone, LineField::volume })
            values[n++] = rawValue (audioProcessor.parameters, lineParameterID (i, field));
    values[n] = rawValue (audioProcessor.parameters, ParamIDs::MIX);
    return values;
}

void TAVLOAudioProcessorEditor::timerCallback()
{
    // followHostSize re-arms this countdown on every resize that counts, so the snap comes 10
    // ticks after the last one.
    if (snapCountdown > 0 && --snapCountdown == 0)
        snapZoom();

    if (glowOverlay != nullptr)
    {
        glowOverlay->audioActive = audioProcessor.audioActive.load();

        // Each question for the pointer is a round trip to the display server, so it is
        // asked at every tick only while the pointer is over this window (the framework
        // knows that from the window's own mouse events) or a button is held, and at every
        // fourth tick elsewhere.
        const auto& mouse = juce::Desktop::getInstance().getMainMouseSource();
        const auto* under = mouse.getComponentUnderMouse();
        const bool pointerOverWindow = under != nullptr && (under == this || isParentOf (under));
        pointerTicks = (pointerTicks + 1) % pointerTicksOutside;

        if (pointerOverWindow || mouse.isDragging() || pointerTicks == 0)
        {
            const auto pointer = getMouseXYRelative();
            // The pointer becomes a fraction of the window, clamped at the edges. For example, x
            // 300 in a 400-unit editor gives 0.75, and a pointer left of the window gives 0.
            const auto x = juce::jlimit (0.0f, 1.0f, (float) pointer.x / (float) getWidth());
            const auto y = juce::jlimit (0.0f, 1.0f, (float) pointer.y / (float) getHeight());

            // The glow repaints the pointer glow's old and new place on its next tick.
            if (std::abs (x - glowOverlay->pointerX) > 0.01f || std::abs (y - glowOverlay->pointerY) > 0.01f)
            {
                glowOverlay->pointerX = x;
                glowOverlay->pointerY = y;
            }
        }
    }

    if (introAnimating)
    {
        ++introTick;
        // Quadratic ease-out. At tick 5, progress is 1/3 and eased is 1 − (2/3)² ≈ 0.556. A target
        // of 0.6 starts at 0.51 and shows 0.51 + 0.09 × 0.556 ≈ 0.56.
        const auto progress = juce::jmin (1.0f, (float) introTick / (float) sweepTicks);
        const auto eased = 1.0f - (1.0f - progress) * (1.0f - progress);
        const auto sliders = sweptSliders();

        std::array<float, 13> targets {};
        for (size_t i = 0; i < numLines; ++i)
        {
            targets[i * 3] = introFeedbackTargets[i];
            targets[i * 3 + 1] = introToneTargets[i];
            targets[i * 3 + 2] = introVolumeTargets[i];
        }
        // Index 12 is the mix, matching sweptSliders.
        targets[12] = introMixTarget;

        for (size_t k = 0; k < sliders.size(); ++k)
        {
            const auto start = sweepStart * targets[k];
            sliders[k]->setValue (start + (targets[k] - start) * eased, juce::dontSendNotification);
        }

        // Every control moves at once, and the mix handle is drawn beyond the area the
        // slider repaints by itself, so the whole window is repainted while they sweep.
        repaint();

        if (introTick >= sweepTicks)
        {
            introAnimating = false;

            // The sweep ends on the parameters' values as they are now: the host or the
            // user may have moved one during the sweep, and the knob must not keep
            // showing the value it had when the window opened.
            const auto values = currentSweptParameterValues();
            for (size_t k = 0; k < sliders.size(); ++k)
                sliders[k]->setValue (values[k], juce::dontSendNotification);
        }
    }

    // hoverTicks counts from 0. On the tick it equals 44, the 45th, the tooltip shows; after that
    // the check stops the count. When controlHoverStarted has shown the tooltip already,
    // tooltipVisible skips this.
    if (hoveredComponent != nullptr && ! tooltipVisible && hoverTicks <= tooltipDelayTicks - 1)
    {
        if (hoverTicks++ == tooltipDelayTicks - 1)
            updateTooltipForComponent (hoveredComponent);
    }

    // The label repaints itself when its text changes; nothing else here needs a repaint.
    if (tooltipVisible && hoveredComponent != nullptr)
    {
        // Refreshed each tick while shown, so a knob being dragged shows its new percentage.
        updateTooltipForComponent (hoveredComponent);
        ++tooltipTicks;
    }

    auto tempo = tempoSlider.getValue();

    // A value outside the open range (20, 240), NaN included, falls back to the host's tempo when
    // the play head has one above 0, or else to 120.
    if (! (tempo > 20.0 && tempo < 240.0))
    {
        tempo = 120.0;

        if (auto* playHead = audioProcessor.getPlayHead())
            if (const auto position = playHead->getPosition())
                if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 0.0)
                    tempo = *bpm;
    }

    const auto text = juce::String ((int) tempo);
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The text is not overwritten while the box or a child of it has the focus, so typing is never
    // replaced mid-edit.
    const bool boxHasFocus = focused != nullptr && (focused == &bpmInput || bpmInput.isParentOf (focused));

    if (text != bpmInput.getText() && ! boxHasFocus)
        bpmInput.setText (text, false);
}

// Looks for the control among the mode switches, feedback, tone and level knobs, the mix slider
// and the note drop-downs, in that order, and takes the first text found. When the control matches
// none, or a switch's mode parameter is missing, the label stays as it was.
void TAVLOAudioProcessorEditor::updateTooltipForComponent (juce::Component* c, bool)
{
    if (c == nullptr)
        return;

    // Percentages and the tone word come from the value times 100 in single precision.
    auto percent = [] (const juce::Slider& slider) { return (float) (slider.getValue() * 100.0); };

    // A whole percentage, truncated. Values lie on the parameters' 0.01 grid, but the
    // attachments hand them over through normalised floats, so 0.3 arrives as 0.29999998;
    // the small allowance keeps that from reading one percent low.
    auto wholePercent = [percent] (const juce::Slider& slider)
    { return juce::String ((int) (percent (slider) + 1.0e-4f)); };
    auto line = [] (size_t index) { return juce::String ((int) index + 1); };

    juce::String text;

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
    {
        if (c != modeToggles[i].get())
            continue;

        auto* raw = audioProcessor.parameters.getRawParameterValue (lineParameterID (i, LineField::mode));
        if (raw == nullptr)
            return;

        // The mode parameter's raw value is its choice index, truncated to an int before
        // conversion.
        switch (stereoModeFromChoice ((int) raw->load()))
        {
            case StereoMode::standard:
                text = "standard mode";
                break;
            case StereoMode::pingPong:
                text = "alternating mode";
                break;
            case StereoMode::offset:
                text = "offset mode";
                break;
        }
    }

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == feedbackSliders[i])
            text = "DLY " + line (i) + " feedback " + wholePercent (*feedbackSliders[i]) + "%";

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
    {
        if (c != toneSliders[i])
            continue;

        const auto t = percent (*toneSliders[i]);
        // The tone reads "dark" below 40, "neutral" from 40 to 60 and "bright" above. For example,
        // 0.35 gives 35, dark, and 0.5 gives 50, neutral.
        text = "DLY " + line (i) + " tone - " + (t < 40.0f ? "dark" : (t <= 60.0f ? "neutral" : "bright"));
    }

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == volumeSliders[i])
            text = "DLY " + line (i) + " level " + wholePercent (*volumeSliders[i]) + "%";

    if (text.isEmpty() && mixSlider != nullptr && c == mixSlider.get())
        text = "global mix " + wholePercent (*mixSlider) + "%";

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == noteSelectors[i])
            text = "note value";

    if (text.isEmpty())
        return;

    // Showing restarts tooltipTicks; hideTooltip clears both the flag and the counters.
    tooltipLabel.setText (text, juce::dontSendNotification);
    tooltipLabel.setVisible (true);
    tooltipVisible = true;
    tooltipTicks = 0;
}
