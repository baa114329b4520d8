// CustomDropdown: the note list's state, its link with the note parameter, its keys and what
// screen readers see of it.

#include "CustomDropdown.h"

#include "ControlWindow.h"
#include "KeyboardNavigation.h"
#include "MessageThreadUpdate.h"
#include "PluginProcessor.h"
#include "UiFonts.h"

namespace
{
// The item ids and every shown name come from this one list, so item id i + 1 always stands for
// name index i.
const juce::StringArray& noteNames() { return noteChoices(); }
} // namespace

CustomDropdown::CustomDropdown (const juce::Image& popupPicture,
                                const juce::Image& hoverPicture,
                                juce::AudioProcessorValueTreeState* tree,
                                const juce::String& noteParameterID)
    : juce::ComboBox (juce::String())
    , popupImage (popupPicture)
    , hoverImage (hoverPicture)
    , valueTreeState (tree)
    , parameterID (noteParameterID)
{
    // Ids start at 1 because a combo box reads id 0 as nothing selected.
    const auto& names = noteNames();
    for (int i = 0; i < names.size(); ++i)
        addItem (names[i], i + 1);

    if (auto* choice = getChoiceParameter())
    {
        // The parameter index is clamped into the note range before it picks an id; for example
        // index 3 selects id 4 and shows names[3]. Neither call sends a change, so construction
        // never writes the parameter back.
        const int index = juce::jlimit (0, numNotes - 1, choice->getIndex());
        setSelectedId (index + 1, juce::dontSendNotification);
        setText (names[index], juce::dontSendNotification);
    }

    if (valueTreeState != nullptr)
        valueTreeState->addParameterListener (parameterID, this);
}

CustomDropdown::~CustomDropdown()
{
    // The listener is removed before closing so no parameter callback can reach a half-destroyed
    // list.
    if (valueTreeState != nullptr)
        valueTreeState->removeParameterListener (parameterID, this);

    // The window's drop-downs are destroyed one after another; the window forgets this one
    // before the closing step, so that step never reaches one that is already gone.
    closePopup (true);
}

juce::AudioParameterChoice* CustomDropdown::getChoiceParameter() const
{
    // Null both without a tree and when the ID names a parameter that is not a choice parameter;
    // every caller must check.
    if (valueTreeState == nullptr)
        return nullptr;

    return dynamic_cast<juce::AudioParameterChoice*> (valueTreeState->getParameter (parameterID));
}

ControlWindow* CustomDropdown::getWindow() const { return ControlWindow::of (*this); }

juce::Font CustomDropdown::getDropdownFont()
{
    // Bold Arial is tried first; when it has no typeface the plain face is used instead.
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
    // The text is drawn at 70% of the stored colour's alpha, for example alpha 200 becomes 140.
    const int alpha = juce::jmin (255, juce::roundToInt ((float) textColour.getAlpha() * 0.7f));
    return textColour.withAlpha ((juce::uint8) alpha);
}

void CustomDropdown::mouseEnter (const juce::MouseEvent&) { repaint(); }

void CustomDropdown::mouseExit (const juce::MouseEvent&)
{
    // While the list is open the pointer leaves the box to move over the rows, so the highlight
    // must survive the exit.
    if (! popupOpen)
    {
        hoveredIndex = -1;
        repaint();
    }
}

void CustomDropdown::mouseDown (const juce::MouseEvent&) { openCustomPopup(); }

void CustomDropdown::openCustomPopup()
{
    // Opening twice is ignored. Other lists are closed before the bounds check, so a list with
    // empty bounds still closes the others but stays shut itself.
    if (popupOpen)
        return;

    if (auto* window = getWindow())
        window->closeOtherNoteLists (*this);

    if (popupBounds.getWidth() <= 0 || popupBounds.getHeight() <= 0)
        return;

    popupOpen = true;
    // Raised without taking focus, so keyboard focus stays where it was.
    toFront (false);
    repaint();

    // While the list is open every press goes to the window, and the list covers the mode
    // switches of its column.
    if (auto* window = getWindow())
        window->noteListOpened (*this);

    // The list area is in the parent's coordinates, so the parent repaints that region.
    if (auto* parent = getParentComponent())
        parent->repaint (popupBounds);
}

// Left empty so a release never reaches the combo box's own handling.
void CustomDropdown::mouseUp (const juce::MouseEvent&) {}

void CustomDropdown::hideCustomPopup() { closePopup (false); }

// Resets the open flag and highlight before telling the window. A list being destroyed reports
// itself as gone rather than closed. The whole parent repaints because the list may have covered
// other controls.
void CustomDropdown::closePopup (bool beingDestroyed)
{
    popupOpen = false;
    hoveredIndex = -1;
    repaint();

    if (auto* window = getWindow())
    {
        if (beingDestroyed)
            window->noteListGone (*this);
        else
            window->noteListClosed (*this);
    }

    if (auto* parent = getParentComponent())
        parent->repaint();
}

void CustomDropdown::handlePopupMouseMove (const juce::MouseEvent& e)
{
    if (! popupOpen || popupBounds.isEmpty())
        return;

    // The list bounds and row origin are in the parent's coordinates, so the pointer is converted
    // there first.
    auto* parent = getParentComponent();
    const auto position = parent != nullptr ? e.getEventRelativeTo (parent).getPosition() : e.getPosition();

    if (popupBounds.contains (position))
    {
        int row = -1;
        for (int i = 0; i < getNumItems(); ++i)
        {
            // Row i spans rowPitch pixels from the row origin; with origin y 100 and pitch 12, y =
            // 125 falls in row 2. A point inside the bounds but on no row clears the highlight.
            const int top = popupItemOrigin.y + rowPitch * i;
            if (position.y >= top && position.y < top + rowPitch && position.x >= popupItemOrigin.x
                && position.x <= popupItemOrigin.x + popupBounds.getWidth())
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
    // Nothing is drawn while this list is open or while the open list of its column covers it.
    if (popupOpen)
        return;

    // The open list of the other drop-down of this column covers this one.
    if (auto* window = getWindow(); window != nullptr && window->isCoveredByOpenNoteList (*this))
        return;

    g.setColour (getTextColour());
    g.setFont (getTextFont());

    auto text = getText();
    // Empty or "..." text is rebuilt from the selected id, and any id outside 1 to numNotes shows
    // "off". The rebuilt text is stored so later paints take the direct path.
    if (text.isEmpty() || text == "...")
    {
        const int id = getSelectedId();
        text = (id < 1 || id > numNotes) ? juce::String ("off") : noteNames()[id - 1];

        if (text.isNotEmpty() && text != "...")
            setText (text, juce::dontSendNotification);
    }

    const int w = getWidth();
    const int h = getHeight();
    // The text box reaches 1 pixel left and 4 pixels above the component, so it may draw past its
    // bounds.
    if (w + 1 > 0 && h + 4 > 0 && text.isNotEmpty() && text != "...")
        g.drawText (text,
                    juce::Rectangle<float> (-1.0f, -4.0f, (float) (w + 1), (float) (h + 4)),
                    juce::Justification::centred,
                    true);
}

void CustomDropdown::resized() {}

void CustomDropdown::comboBoxChanged (juce::ComboBox* box)
{
    // Only this box's own changes are handled, and id 0 (nothing selected) writes nothing.
    if (valueTreeState == nullptr || box != this)
        return;

    const int id = getSelectedId();
    if (id < 1)
        return;

    // The parameter is written only when its index differs, so repeating the current note sends
    // the host nothing.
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
    // Takes the box's selection from the parameter without sending a change. The text is set only
    // for an index in the note range.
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
    // Changes to other parameters in the same tree are ignored.
    if (changedParameterID != parameterID)
        return;

    // Under host automation this runs on the audio thread: the combo box is only touched on
    // the message thread.
    updateOnMessageThread (*this,
                           safeThis,
                           &CustomDropdown::updatePending,
                           [] (CustomDropdown& dropdown)
                           {
                               // On the message thread the box shows the new value and screen
                               // readers are told that the value changed.
                               dropdown.showParameterValue();

                               if (auto* handler = dropdown.getAccessibilityHandler())
                                   handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
                           });
}

// The combo box's own popup is replaced by this list.
void CustomDropdown::showPopup() { openCustomPopup(); }

void CustomDropdown::chooseRow (int row)
{
    // Rows outside the item range are ignored.
    if (row < 0 || row >= getNumItems())
        return;

    // A press on a row writes the note without a gesture; keys and screen readers write it
    // inside one, as the knobs do.
    auto* choice = getChoiceParameter();
    const bool changes = choice != nullptr && choice->getIndex() != row;

    if (changes)
        choice->beginChangeGesture();

    // The selection is set silently and then comboBoxChanged is called directly, so the parameter
    // write happens inside the gesture.
    setSelectedId (row + 1, juce::dontSendNotification);
    comboBoxChanged (this);

    if (changes)
        choice->endChangeGesture();
}

void CustomDropdown::highlightRow (int row)
{
    // The row is clamped to the list, so Up on the first row stays on row 0. The new row's name is
    // announced to screen readers.
    hoveredIndex = juce::jlimit (0, getNumItems() - 1, row);

    if (auto* parent = getParentComponent())
        parent->repaint (popupBounds);

    juce::AccessibilityHandler::postAnnouncement (getItemText (hoveredIndex),
                                                  juce::AccessibilityHandler::AnnouncementPriority::medium);
}

bool CustomDropdown::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();

    // Tab is never consumed, so the window can still move focus after the list closes.
    if (code == juce::KeyPress::tabKey)
    {
        // Leaving with Tab closes the list unchanged; the window moves the focus on.
        if (popupOpen)
            hideCustomPopup();
        return false;
    }

    // Keys with Ctrl, Command or Alt are left to other handlers.
    if (mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;

    const bool opens = code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey
                       || code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;

    if (! popupOpen)
    {
        if (! opens)
            return false;

        KeyboardNavigation::keyUsedBy (*this);
        openCustomPopup();

        // The list opens with the current note highlighted.
        if (popupOpen && getNumItems() > 0)
            highlightRow (getSelectedId() - 1);

        return true;
    }

    // The highlight is the starting point, or the selected note when nothing is highlighted.
    const int current = hoveredIndex >= 0 ? hoveredIndex : getSelectedId() - 1;

    if (code == juce::KeyPress::upKey)
        highlightRow (current - 1);
    else if (code == juce::KeyPress::downKey)
        highlightRow (current + 1);
    else if (code == juce::KeyPress::homeKey)
        highlightRow (0);
    else if (code == juce::KeyPress::endKey)
        highlightRow (getNumItems() - 1);
    else if (code == juce::KeyPress::returnKey)
    {
        // The row is taken before closing because closing resets the highlight to -1. With no
        // highlight, chooseRow then ignores -1 and the note is unchanged.
        const int row = hoveredIndex;
        hideCustomPopup();
        chooseRow (row);
    }
    else if (code == juce::KeyPress::escapeKey)
        hideCustomPopup();
    else
        return code == juce::KeyPress::spaceKey; // an open list takes Space without a change

    KeyboardNavigation::keyUsedBy (*this);
    return true;
}

void CustomDropdown::focusGained (FocusChangeType cause)
{
    // The base class handles focus first, then the window is told so the focus ring can follow.
    juce::ComboBox::focusGained (cause);
    KeyboardNavigation::focusChangedIn (*this);
}

void CustomDropdown::focusLost (FocusChangeType cause)
{
    juce::ComboBox::focusLost (cause);
    KeyboardNavigation::focusChangedIn (*this);
}

//==============================================================================
namespace
{
// A combo box whose value is the shown note; a screen reader sets a note by its name, and
// pressing opens or closes the list.
class NoteAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    // Press toggles the list and showMenu only opens it. The value interface lets a screen reader
    // read and set the note as text.
    explicit NoteAccessibilityHandler (CustomDropdown& dropdownToWrap)
        : juce::AccessibilityHandler (
            dropdownToWrap,
            juce::AccessibilityRole::comboBox,
            juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, [&dropdownToWrap] { toggleList (dropdownToWrap); })
                .addAction (juce::AccessibilityActionType::showMenu,
                            [&dropdownToWrap] { dropdownToWrap.openCustomPopup(); }),
            Interfaces { std::make_unique<ValueInterface> (dropdownToWrap) })
        , dropdown (dropdownToWrap)
    {
    }

    // Always reported as expandable, and as expanded exactly while the list is open.
    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return dropdown.popupOpen ? state.withExpanded() : state.withCollapsed();
    }

private:
    static void toggleList (CustomDropdown& d)
    {
        if (d.popupOpen)
            d.hideCustomPopup();
        else
            d.openCustomPopup();
    }

    class ValueInterface : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ValueInterface (CustomDropdown& dropdownToWrap) : target (dropdownToWrap) {}

        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return target.getText(); }

        // The new value is trimmed and compared with each note name, ignoring case; text that
        // matches no name changes nothing.
        void setValueAsString (const juce::String& newValue) override
        {
            for (int row = 0; row < target.getNumItems(); ++row)
                if (target.getItemText (row).equalsIgnoreCase (newValue.trim()))
                    target.chooseRow (row);
        }

    private:
        CustomDropdown& target;
    };

    CustomDropdown& dropdown;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> CustomDropdown::createAccessibilityHandler()
{
    return std::make_unique<NoteAccessibilityHandler> (*this);
}
