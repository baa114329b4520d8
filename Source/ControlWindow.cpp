// ControlWindow: how a control finds the window it reports to.

#include "ControlWindow.h"

ControlWindow* ControlWindow::of (const juce::Component& control)
{
    return dynamic_cast<ControlWindow*> (control.getParentComponent());
}

ControlWindow* ControlWindow::around (juce::Component& control)
{
    return control.findParentComponentOfClass<ControlWindow>();
}
