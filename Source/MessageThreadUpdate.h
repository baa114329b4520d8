// Carrying a component's update from a parameter listener over to the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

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

    juce::MessageManager::callAsync (
        [safeComponent, pending, update]
        {
            if (auto* c = safeComponent.getComponent())
            {
                (c->*pending) = false;
                update (*c);
            }
        });
}
