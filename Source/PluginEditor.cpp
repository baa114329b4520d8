#include "PluginEditor.h"

#include "UiFonts.h"

#if TAVLO_HAS_BINARY_DATA && __has_include("BinaryData.h")
    #include "BinaryData.h"
    #define TAVLO_EDITOR_HAS_IMAGES 1
#else
    #define TAVLO_EDITOR_HAS_IMAGES 0
#endif

#include <cmath>

namespace
{
constexpr auto twoPi = juce::MathConstants<float>::twoPi;

// Angle of a vector in [0, 2pi).
float positiveAngle (float dy, float dx)
{
    auto angle = std::atan2 (dy, dx);
    return angle < 0.0f ? angle + twoPi : angle;
}

// The shorter signed way from a0 to a1.
float shorterSpan (float a0, float a1)
{
    auto span = a1 - a0;
    if (span > juce::MathConstants<float>::pi)
        span -= twoPi;
    else if (span < -juce::MathConstants<float>::pi)
        span += twoPi;
    return span;
}

TAVLOAudioProcessorEditor* editorOf (juce::Component& c)
{
    return dynamic_cast<TAVLOAudioProcessorEditor*> (c.getParentComponent());
}

// The tooltip steps shared by the two slider classes.
void sliderHoverStarted (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        editor->hoveredComponent = &slider;
        editor->hoverTicks = 0;
        editor->updateTooltipForComponent (&slider);
    }
}

void sliderPressed (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        editor->updateTooltipForComponent (&slider);
        editor->hoveredComponent = &slider;
        editor->hoverTicks = 0;
    }
}

void hideTooltip (TAVLOAudioProcessorEditor& editor)
{
    editor.tooltipLabel.setVisible (false);
    editor.tooltipVisible = false;
    editor.hoverTicks = 0;
    editor.tooltipTicks = 0;
}

void sliderHoverEnded (juce::Component& slider)
{
    if (auto* editor = editorOf (slider))
    {
        if (editor->hoveredComponent == &slider)
        {
            hideTooltip (*editor);
            editor->hoveredComponent = nullptr;
        }
    }
}

const juce::StringArray& noteNames()
{
    return TAVLOAudioProcessor::getNoteChoices();
}

// Parameter listeners may be called on the audio thread. This runs an update of the
// component at once on the message thread, or else posts it there, once for however many
// requests arrive before the posted update runs; a component gone by then is left alone.
// The safe pointer is made in advance, on the message thread.
template <typename ComponentType, typename Update>
void updateOnMessageThread (ComponentType& component,
                            const juce::Component::SafePointer<ComponentType>& safeComponent,
                            std::atomic<bool> ComponentType::*pending,
                            Update update)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        update (component);
        return;
    }

    if ((component.*pending).exchange (true))
        return;

    juce::MessageManager::callAsync ([safeComponent, pending, update]
                                     {
                                         if (auto* c = safeComponent.getComponent())
                                         {
                                             (c->*pending) = false;
                                             update (*c);
                                         } });
}
} // namespace

//==============================================================================
ArcSlider::ArcSlider()
    : juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.001);
}

ArcSlider::~ArcSlider() = default;

void ArcSlider::setArcParameters (float referenceX, float referenceY, float pathStartX, float pathStartY, float pathEndX, float pathEndY, const juce::Image& handle)
{
    arcCentreX = referenceX;
    arcCentreY = referenceY;
    startX = pathStartX;
    startY = pathStartY;
    endX = pathEndX;
    endY = pathEndY;
    arcWidth = 24.38f;
    arcHeight = 70.6f;
    handleImage = handle;
    repaint();
}

float ArcSlider::getProportion() const
{
    return (float) ((getValue() - getMinimum()) / (getMaximum() - getMinimum()));
}

bool ArcSlider::isStraightPath() const noexcept
{
    return std::abs (endX - startX) < 2.0f;
}

juce::Point<float> ArcSlider::calculateHandlePosition (float proportion) const
{
    const auto t = juce::jlimit (0.0f, 1.0f, proportion);

    if (t < 0.001f)
        return { startX, startY };

    if (t > 0.999f)
        return { endX, endY };

    if (isStraightPath())
    {
        const auto halfLength = std::abs (endY - startY) / 2.0f;
        if (halfLength <= 0.0f)
            return { startX, startY };

        // Half an ellipse over the start-end segment, bulging away from the knob.
        const auto y = startY + t * (endY - startY);
        const auto u = juce::jlimit (-1.0f, 1.0f, (y - (startY + endY) / 2.0f) / halfLength);
        const auto bulge = (0.7f * arcWidth + 3.0f) * std::sqrt (1.0f - u * u);
        const auto x = std::abs (startX - arcCentreX) < 15.0f ? startX - bulge : startX + bulge;
        return { x, y };
    }

    const auto a0 = positiveAngle (startY - arcCentreY, startX - arcCentreX);
    const auto a1 = positiveAngle (endY - arcCentreY, endX - arcCentreX);
    const auto angle = a0 + t * shorterSpan (a0, a1);
    return { arcCentreX + std::cos (angle) * arcWidth / 2.0f, arcCentreY + std::sin (angle) * arcHeight / 2.0f };
}

float ArcSlider::proportionForPointer (juce::Point<float> pointer) const
{
    if (handleImage.isValid())
    {
        if (isStraightPath())
        {
            if (endY == startY)
                return dragStartProportion;

            return (pointer.y - dragStartPosition.y) / (endY - startY) + dragStartProportion;
        }

        // The pointer's angle about the reference point, projected onto the arc.
        const auto a0 = positiveAngle (startY - arcCentreY, startX - arcCentreX);
        const auto a1 = positiveAngle (endY - arcCentreY, endX - arcCentreX);
        const auto span = shorterSpan (a0, a1);
        auto r = positiveAngle (pointer.y - arcCentreY, pointer.x - arcCentreX) - a0;

        if (span > 0.0f && r < 0.0f)
            r += twoPi;
        else if (span < 0.0f && r > 0.0f)
            r -= twoPi;

        if (std::abs (span) <= 0.001f)
            return 0.0f;

        // Off the arc, the pointer belongs to whichever end it is angularly nearer to, so
        // a pointer just behind the start reads as the start rather than the far end.
        const auto t = r / span;
        if (t > 1.0f)
        {
            const auto pastEnd = (t - 1.0f) * std::abs (span);
            const auto beforeStart = twoPi - t * std::abs (span);
            return beforeStart < pastEnd ? 0.0f : 1.0f;
        }

        return t;
    }

    // The knob: 150 pixels of vertical travel cover the range, upwards increasing.
    return (pointer.y - dragStartPosition.y) / -150.0f + dragStartProportion;
}

void ArcSlider::mouseEnter (const juce::MouseEvent&)
{
    sliderHoverStarted (*this);
}

void ArcSlider::mouseExit (const juce::MouseEvent&)
{
    sliderHoverEnded (*this);
}

void ArcSlider::mouseDown (const juce::MouseEvent& e)
{
    sliderPressed (*this);

    if (e.mods.isLeftButtonDown() && (handleImage.isValid() || indicatorImage.isValid()))
    {
        dragStartPosition = e.position;
        dragStartProportion = getProportion();
        repaint();
        return;
    }

    juce::Slider::mouseDown (e);
}

void ArcSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown() || ! (handleImage.isValid() || indicatorImage.isValid()))
    {
        juce::Slider::mouseDrag (e);
        return;
    }

    const auto t = juce::jlimit (0.0f, 1.0f, proportionForPointer (e.position));
    setValue (getMinimum() + (getMaximum() - getMinimum()) * (double) t, juce::sendNotificationSync);
    repaint();
}

void ArcSlider::mouseUp (const juce::MouseEvent& e)
{
    dragStartPosition = {};
    dragStartProportion = 0.0f;
    juce::Slider::mouseUp (e);
}

void ArcSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    juce::Slider::mouseWheelMove (e, wheel);
}

bool ArcSlider::hitTest (int x, int y)
{
    const juce::Point<float> point ((float) x, (float) y);

    if (handleImage.isValid())
    {
        const auto handle = calculateHandlePosition (getProportion());
        const auto halfWidth = (float) handleImage.getWidth() / 4.0f + 10.0f;
        const auto halfHeight = (float) handleImage.getHeight() / 4.0f + 10.0f;

        if (point.x >= handle.x - halfWidth && point.x <= handle.x + halfWidth
            && point.y >= handle.y - halfHeight && point.y <= handle.y + halfHeight)
            return true;
    }

    if (indicatorImage.isValid())
    {
        const auto radius = (float) juce::jmax (indicatorImage.getWidth(), indicatorImage.getHeight()) * 0.25f;
        return getKnobPivot().getDistanceFrom (point) <= radius;
    }

    return false;
}

void ArcSlider::paint (juce::Graphics& g)
{
    const auto p = getProportion();

    if (indicatorImage.isValid())
    {
        // 1 degree at the minimum up to 261 degrees at the maximum, clockwise.
        const auto rotation = 4.537856f * p + 0.017453292f;
        const auto pivot = getKnobPivot();
        const auto transform = juce::AffineTransform::scale (0.5f)
                                   .translated (-(float) indicatorImage.getWidth() / 4.0f, -(float) indicatorImage.getHeight() / 4.0f)
                                   .rotated (rotation)
                                   .translated (pivot.x, pivot.y);
        g.drawImageTransformed (indicatorImage, transform, false);
    }

    if (handleImage.isValid())
    {
        const auto centre = calculateHandlePosition (p);
        const auto drawnWidth = (float) handleImage.getWidth() * 0.5f;
        const auto drawnHeight = (float) handleImage.getHeight() * 0.5f;
        g.drawImage (handleImage,
                     (int) (centre.x - drawnWidth * 0.5f),
                     (int) (centre.y - drawnHeight * 0.5f),
                     (int) drawnWidth,
                     (int) drawnHeight,
                     0,
                     0,
                     handleImage.getWidth(),
                     handleImage.getHeight());
    }
}

void ArcSlider::resized() {}

void ArcSlider::valueChanged()
{
    repaint();
}

//==============================================================================
LinearImageSlider::LinearImageSlider()
    : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    setRange (0.0, 1.0, 0.001);
    setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::thumbColourId, juce::Colours::transparentBlack);
    setOpaque (false);
    setPaintingIsUnclipped (true);
}

LinearImageSlider::~LinearImageSlider() = default;

float LinearImageSlider::getHandleX() const
{
    const auto p = (float) ((getValue() - getMinimum()) / (getMaximum() - getMinimum()));
    return handleMinX + (handleMaxX - handleMinX) * p;
}

double LinearImageSlider::valueForHandleX (float handleX) const
{
    return getMinimum() + (getMaximum() - getMinimum()) * (double) ((handleX - handleMinX) / (handleMaxX - handleMinX));
}

void LinearImageSlider::mouseEnter (const juce::MouseEvent&)
{
    sliderHoverStarted (*this);
}

void LinearImageSlider::mouseExit (const juce::MouseEvent&)
{
    sliderHoverEnded (*this);
}

void LinearImageSlider::mouseDown (const juce::MouseEvent& e)
{
    sliderPressed (*this);

    if (! e.mods.isLeftButtonDown())
        return;

    dragStartX = e.position.x;
    dragStartHandleX = getHandleX();

    // A press beside the handle first brings the handle's centre under the pointer.
    if (std::abs (dragStartX - dragStartHandleX) > 20.0f)
    {
        const auto target = juce::jlimit (handleMinX, handleMaxX, dragStartX);
        setValue (valueForHandleX (target), juce::sendNotificationSync);
        dragStartHandleX = target;
    }

    repaint();
}

void LinearImageSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;

    const auto handleX = juce::jlimit (handleMinX, handleMaxX, e.position.x - dragStartX + dragStartHandleX);
    setValue (valueForHandleX (handleX), juce::sendNotificationSync);
    repaint();
}

void LinearImageSlider::mouseUp (const juce::MouseEvent& e)
{
    dragStartX = 0.0f;
    dragStartHandleX = 0.0f;
    juce::Slider::mouseUp (e);
}

bool LinearImageSlider::hitTest (int x, int y)
{
    if (! handleImage.isValid())
        return false;

    const auto hx = getHandleX();
    const auto hy = getHandleY();
    const auto halfWidth = (float) handleImage.getWidth() / 4.0f + 5.0f;
    const auto halfHeight = (float) handleImage.getHeight() / 4.0f + 5.0f;
    const auto px = (float) x;
    const auto py = (float) y;

    return px >= hx - halfWidth && px <= hx + halfWidth && py >= hy - halfHeight && py <= hy + halfHeight;
}

void LinearImageSlider::paint (juce::Graphics& g)
{
    if (! handleImage.isValid())
        return;

    const auto drawnWidth = (float) handleImage.getWidth() * 0.5f;
    const auto drawnHeight = (float) handleImage.getHeight() * 0.5f;
    g.drawImage (handleImage,
                 (int) (getHandleX() - drawnWidth * 0.5f),
                 (int) (getHandleY() - drawnHeight * 0.5f),
                 (int) drawnWidth,
                 (int) drawnHeight,
                 0,
                 0,
                 handleImage.getWidth(),
                 handleImage.getHeight());
}

void LinearImageSlider::resized() {}

void LinearImageSlider::valueChanged()
{
    // The handle is drawn partly outside the bounds, so the parent repaints around them.
    if (auto* parent = getParentComponent())
        parent->repaint (getBounds().expanded (40, 5).getIntersection (parent->getLocalBounds()));

    repaint();
}

//==============================================================================
ModeToggle::ModeToggle (juce::AudioProcessorValueTreeState& tree, const juce::String& modeParameterID, TAVLOAudioProcessorEditor* editor)
    : valueTreeState (tree)
    , parameterID (modeParameterID)
    , ownerEditor (editor)
{
    valueTreeState.addParameterListener (parameterID, this);

    if (auto* raw = valueTreeState.getRawParameterValue (parameterID))
        currentMode = (int) raw->load();
}

ModeToggle::~ModeToggle()
{
    valueTreeState.removeParameterListener (parameterID, this);
}

void ModeToggle::mouseEnter (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr)
        ownerEditor->updateTooltipForComponent (this);
}

void ModeToggle::mouseExit (const juce::MouseEvent&)
{
    if (ownerEditor != nullptr)
        hideTooltip (*ownerEditor);
}

void ModeToggle::mouseDown (const juce::MouseEvent&)
{
    if (auto* parameter = valueTreeState.getParameter (parameterID))
    {
        // The tree reports the new value back through parameterChanged, which updates the picture.
        const int newMode = (currentMode.load() + 1) % 3;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) newMode));
        parameter->endChangeGesture();
    }

    if (ownerEditor != nullptr)
        ownerEditor->updateTooltipForComponent (this);
}

void ModeToggle::paint (juce::Graphics& g)
{
    const juce::Image* image = nullptr;

    switch (currentMode.load())
    {
        case 0:
            image = &standardImage;
            break;
        case 1:
            image = &alternatingImage;
            break;
        case 2:
            image = &offsetImage;
            break;
        default:
            break;
    }

    if (image == nullptr || ! image->isValid())
        return;

    g.drawImage (*image, 0, 0, image->getWidth() / 2, image->getHeight() / 2, 0, 0, image->getWidth(), image->getHeight());
}

void ModeToggle::parameterChanged (const juce::String& changedParameterID, float newValue)
{
    if (changedParameterID != parameterID)
        return;

    currentMode = (int) newValue;
    updateOnMessageThread (*this, safeThis, &ModeToggle::repaintPending, [] (ModeToggle& toggle)
                           { toggle.repaint(); });
}

//==============================================================================
CustomDropdown::CustomDropdown (const juce::Image& popupPicture, const juce::Image& hoverPicture, juce::AudioProcessorValueTreeState* tree, const juce::String& noteParameterID)
    : juce::ComboBox (juce::String())
    , popupImage (popupPicture)
    , hoverImage (hoverPicture)
    , valueTreeState (tree)
    , parameterID (noteParameterID)
{
    const auto& names = noteNames();
    for (int i = 0; i < names.size(); ++i)
        addItem (names[i], i + 1);

    if (auto* choice = getChoiceParameter())
    {
        const int index = juce::jlimit (0, numNotes - 1, choice->getIndex());
        setSelectedId (index + 1, juce::dontSendNotification);
        setText (names[index], juce::dontSendNotification);
    }

    if (valueTreeState != nullptr)
        valueTreeState->addParameterListener (parameterID, this);
}

CustomDropdown::~CustomDropdown()
{
    if (valueTreeState != nullptr)
        valueTreeState->removeParameterListener (parameterID, this);

    // The editor's drop-downs are destroyed one after another; leaving its list first keeps
    // the closing step below from reaching one that is already gone.
    const int line = getEditorLine();
    if (auto* editor = getEditor(); editor != nullptr && line >= 0)
        editor->noteSelectors[(size_t) line] = nullptr;

    closePopup (line);
}

juce::AudioParameterChoice* CustomDropdown::getChoiceParameter() const
{
    if (valueTreeState == nullptr)
        return nullptr;

    return dynamic_cast<juce::AudioParameterChoice*> (valueTreeState->getParameter (parameterID));
}

TAVLOAudioProcessorEditor* CustomDropdown::getEditor() const
{
    return dynamic_cast<TAVLOAudioProcessorEditor*> (getParentComponent());
}

juce::Font CustomDropdown::getDropdownFont()
{
    auto font = uifonts::named ("Arial", 10.8f, juce::Font::bold);

    if (font.getTypefacePtr() == nullptr)
        return uifonts::named ("Arial", 10.8f, juce::Font::plain);

    return font;
}

juce::Font CustomDropdown::getTextFont()
{
    return getDropdownFont().withHeight (textHeight).withExtraKerningFactor (0.03f);
}

juce::Colour CustomDropdown::getTextColour() const
{
    const int alpha = juce::jmin (255, juce::roundToInt ((float) textColour.getAlpha() * 0.7f));
    return textColour.withAlpha ((juce::uint8) alpha);
}

int CustomDropdown::getEditorLine() const
{
    if (auto* editor = getEditor())
        for (size_t line = 0; line < editor->noteSelectors.size(); ++line)
            if (editor->noteSelectors[line] == this)
                return (int) line;

    return -1;
}

void CustomDropdown::setColumnTogglesVisible (TAVLOAudioProcessorEditor& editor, int line, bool shouldBeVisible)
{
    if (line < 0)
        return;

    // Lines 1 and 3 share the left column, lines 2 and 4 the right one.
    for (int sameColumn = line % 2; sameColumn < TAVLOAudioProcessorEditor::numLines; sameColumn += 2)
        if (auto& toggle = editor.modeToggles[(size_t) sameColumn])
            toggle->setVisible (shouldBeVisible);
}

void CustomDropdown::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void CustomDropdown::mouseExit (const juce::MouseEvent&)
{
    if (! popupOpen)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void CustomDropdown::mouseDown (const juce::MouseEvent&)
{
    if (popupOpen)
        return;

    if (auto* editor = getEditor())
        for (auto* other : editor->noteSelectors)
            if (other != nullptr && other != this && other->popupOpen)
                other->hideCustomPopup();

    if (popupBounds.getWidth() <= 0 || popupBounds.getHeight() <= 0)
        return;

    popupOpen = true;
    toFront (false);
    repaint();

    // While the list is open every press goes to the editor, and the list covers the mode
    // switches of its column.
    if (auto* editor = getEditor())
    {
        for (auto* selector : editor->noteSelectors)
            if (selector != nullptr)
                selector->setInterceptsMouseClicks (false, false);

        setColumnTogglesVisible (*editor, getEditorLine(), false);
    }

    if (auto* parent = getParentComponent())
        parent->repaint (popupBounds);
}

void CustomDropdown::mouseUp (const juce::MouseEvent&) {}

void CustomDropdown::hideCustomPopup()
{
    closePopup (getEditorLine());
}

void CustomDropdown::closePopup (int editorLine)
{
    popupOpen = false;
    hoveredIndex = -1;
    repaint();

    if (auto* editor = getEditor())
    {
        for (auto* selector : editor->noteSelectors)
            if (selector != nullptr)
                selector->setInterceptsMouseClicks (true, true);

        setColumnTogglesVisible (*editor, editorLine, true);
    }

    if (auto* parent = getParentComponent())
        parent->repaint();
}

void CustomDropdown::handlePopupMouseMove (const juce::MouseEvent& e)
{
    if (! popupOpen || popupBounds.isEmpty())
        return;

    auto* parent = getParentComponent();
    const auto position = parent != nullptr ? e.getEventRelativeTo (parent).getPosition() : e.getPosition();

    if (popupBounds.contains (position))
    {
        int row = -1;
        for (int i = 0; i < getNumItems(); ++i)
        {
            const int top = popupItemOrigin.y + rowPitch * i;
            if (position.y >= top && position.y < top + rowPitch
                && position.x >= popupItemOrigin.x && position.x <= popupItemOrigin.x + popupBounds.getWidth())
            {
                row = i;
                break;
            }
        }

        hoveredIndex = row;

        if (parent != nullptr)
            parent->repaint (popupBounds);
    }
    else if (hoveredIndex != -1)
    {
        hoveredIndex = -1;

        if (parent != nullptr)
            parent->repaint (popupBounds);
    }
}

void CustomDropdown::paint (juce::Graphics& g)
{
    if (popupOpen)
        return;

    // The open list of the other drop-down of this column covers this one.
    if (auto* editor = getEditor())
        for (auto* other : editor->noteSelectors)
            if (other != nullptr && other != this && other->popupOpen && other->popupItemOrigin.x == popupItemOrigin.x)
                return;

    g.setColour (getTextColour());
    g.setFont (getTextFont());

    auto text = getText();
    if (text.isEmpty() || text == "...")
    {
        const int id = getSelectedId();
        text = (id < 1 || id > numNotes) ? juce::String ("off") : noteNames()[id - 1];

        if (text.isNotEmpty() && text != "...")
            setText (text, juce::dontSendNotification);
    }

    const int w = getWidth();
    const int h = getHeight();
    if (w + 1 > 0 && h + 4 > 0 && text.isNotEmpty() && text != "...")
        g.drawText (text, juce::Rectangle<float> (-1.0f, -4.0f, (float) (w + 1), (float) (h + 4)), juce::Justification::centred, true);
}

void CustomDropdown::resized() {}

void CustomDropdown::comboBoxChanged (juce::ComboBox* box)
{
    if (valueTreeState == nullptr || box != this)
        return;

    const int id = getSelectedId();
    if (id < 1)
        return;

    if (auto* choice = getChoiceParameter())
        if (choice->getIndex() != id - 1)
            choice->setValueNotifyingHost (choice->convertTo0to1 ((float) (id - 1)));

    if (id <= numNotes)
    {
        setText (noteNames()[id - 1], juce::dontSendNotification);
        repaint();

        if (auto* parent = getParentComponent())
            parent->repaint (getBounds());
    }
}

void CustomDropdown::showParameterValue()
{
    auto* choice = getChoiceParameter();
    if (choice == nullptr)
        return;

    const int index = choice->getIndex();
    setSelectedId (index + 1, juce::dontSendNotification);

    if (index >= 0 && index < numNotes)
        setText (noteNames()[index], juce::dontSendNotification);

    repaint();
}

void CustomDropdown::parameterChanged (const juce::String& changedParameterID, float)
{
    if (changedParameterID != parameterID)
        return;

    // Under host automation this runs on the audio thread: the combo box is only touched on
    // the message thread.
    updateOnMessageThread (*this, safeThis, &CustomDropdown::updatePending, [] (CustomDropdown& dropdown)
                           { dropdown.showParameterValue(); });
}

//==============================================================================
TAVLOAudioProcessorEditor::TAVLOAudioProcessorEditor (TAVLOAudioProcessor& p)
    : juce::AudioProcessorEditor (&p)
    , audioProcessor (p)
{
    loadImages();

    tooltipLabel.setFont (uifonts::sans (11.0f, juce::Font::plain));
    tooltipLabel.setColour (juce::Label::textColourId, juce::Colour (0x94e6d1b5));
    tooltipLabel.setJustificationType (juce::Justification::centred);
    tooltipLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (tooltipLabel);
    tooltipLabel.setVisible (false);

    setSize (413, 442);
}

TAVLOAudioProcessorEditor::~TAVLOAudioProcessorEditor()
{
    stopTimer();
}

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

    static constexpr std::array<const char*, numLines> knobIndicatorNames { "knob_indicator_line_1_png", "knob_indicator_line_2_png", "knob_indicator_line_3_png", "knob_indicator_line_4_png" };
    static constexpr std::array<const char*, numLines> feedbackHandleNames { "feedback_handle_1_0_position_png", "feedback_handle_2_0_position_png", "feedback_handle_3_0_position_png", "feedback_handle_4_0_position_png" };
    static constexpr std::array<const char*, numLines> toneHandleNames { "tone_handle_1_0_position_png", "tone_handle_2_0_position_png", "tone_handle_3_0_position_png", "tone_handle_4_0_position_png" };

    for (size_t i = 0; i < numLines; ++i)
        knobIndicatorImages[i] = loadImage (knobIndicatorNames[i]);
    for (size_t i = 0; i < numLines; ++i)
        feedbackHandleImages[i] = loadImage (feedbackHandleNames[i]);
    for (size_t i = 0; i < numLines; ++i)
        toneHandleImages[i] = loadImage (toneHandleNames[i]);

    dropdownOpenImage1 = loadImage ("dropdown_open_1_png");
    dropdownOpenImage2 = loadImage ("dropdown_open_2_png");
    dropdownHoverImage1 = loadImage ("dropdown_note_hovered_fixed_png");
    dropdownHoverImage2 = loadImage ("dropdown_note_hovered_fixed_png");
    sliderHandleImage = loadImage ("bottom_slider_handle_png");
    toggleStandardImage = loadImage ("toggle_standard_2_png");
    toggleAlternatingImage = loadImage ("toggle_alternating_2_png");
    toggleOffsetImage = loadImage ("toggle_offset_2_png");
    pillMaskImage = loadImage ("TAVLO_Main_pill_mask_png");
}

void TAVLOAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat());
    else
        g.fillAll (juce::Colour (0xff645240));
}

void TAVLOAudioProcessorEditor::resized()
{
    if (glowOverlay != nullptr)
    {
        glowOverlay->setBounds (getLocalBounds());
        glowOverlay->toFront (false);
    }

    if (announcementBanner != nullptr)
        announcementBanner->setBounds (getLocalBounds().removeFromTop (60).reduced (10, 5));

    tooltipLabel.setBounds (106, 350, 200, 24);
}

void TAVLOAudioProcessorEditor::timerCallback() {}

void TAVLOAudioProcessorEditor::updateTooltipForComponent (juce::Component* c, bool)
{
    if (c == nullptr)
        return;

    // Percentages and the tone word come from the value times 100 in single precision.
    auto percent = [] (const juce::Slider& slider)
    { return (float) (slider.getValue() * 100.0); };
    auto line = [] (size_t index)
    { return juce::String ((int) index + 1); };

    juce::String text;

    static const std::array<juce::String, numLines> modeIDs { ParamIDs::DELAY1_MODE, ParamIDs::DELAY2_MODE, ParamIDs::DELAY3_MODE, ParamIDs::DELAY4_MODE };

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
    {
        if (c != modeToggles[i].get())
            continue;

        auto* raw = audioProcessor.parameters.getRawParameterValue (modeIDs[i]);
        if (raw == nullptr)
            return;

        const int mode = (int) raw->load();
        text = mode == 0 ? "standard mode" : (mode == 1 ? "alternating mode" : "offset mode");
    }

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == feedbackSliders[i])
            text = "DLY " + line (i) + " feedback " + juce::String ((int) percent (*feedbackSliders[i])) + "%";

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
    {
        if (c != toneSliders[i])
            continue;

        const auto t = percent (*toneSliders[i]);
        text = "DLY " + line (i) + " tone - " + (t < 40.0f ? "dark" : (t <= 60.0f ? "neutral" : "bright"));
    }

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == volumeSliders[i])
            text = "DLY " + line (i) + " level " + juce::String ((int) percent (*volumeSliders[i])) + "%";

    if (text.isEmpty() && mixSlider != nullptr && c == mixSlider.get())
        text = "global mix " + juce::String ((int) percent (*mixSlider)) + "%";

    for (size_t i = 0; i < numLines && text.isEmpty(); ++i)
        if (c == noteSelectors[i])
            text = "note value";

    if (text.isEmpty())
        return;

    tooltipLabel.setText (text, juce::dontSendNotification);
    tooltipLabel.setVisible (true);
    tooltipVisible = true;
    tooltipTicks = 0;
}
