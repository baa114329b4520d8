// The window opened and closed again and again while another thread automates every
// parameter, as a host does while its user opens and closes the plug-in's window.
#include "EditorTestSupport.h"

#include <array>
#include <atomic>
#include <malloc.h>
#include <thread>

using namespace editor_testing;

namespace
{
std::size_t heapInUse() { return mallinfo2().uordblks; }

// Counts gesture begins and ends per parameter; called from any thread.
struct GestureBalance : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[(size_t) index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[(size_t) index]; }

    std::array<std::atomic<int>, 26> begins {}, ends {};
};
} // namespace

TEST (EditorThreads, OpensAndClosesFiftyTimesUnderAutomationOfEveryParameter)
{
    OfflineProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    GestureBalance gestures;
    processor.addListener (&gestures);

    std::atomic<bool> running { true };
    std::atomic<int> sweeps { 0 };
    std::thread host (
        [&]
        {
            juce::Random random (7);
            juce::AudioBuffer<float> block (2, 256);
            juce::MidiBuffer midi;
            while (running)
            {
                for (auto* parameter : processor.getParameters())
                    parameter->setValueNotifyingHost (random.nextFloat());
                block.clear();
                processor.processBlock (block, midi);
                ++sweeps;
            }
        });

    const auto openAndClose = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        message_loop::runFor (20);

        // The user clicks the mode switches meanwhile: each click is one gesture.
        if (auto* window = dynamic_cast<TAVLOAudioProcessorEditor*> (editor.get()))
            for (auto& toggle : window->modeToggles)
                toggle->mouseDown (
                    controls_testing::eventAt (*toggle, { 5, 5 }, juce::ModifierKeys::leftButtonModifier));
        processor.editorBeingDeleted (editor.get());
        editor.reset();
        message_loop::runFor (2);
    };

    // The first window fills the image cache; later ones must give back what they take.
    openAndClose();
    message_loop::runFor (100);
    const auto heapBefore = heapInUse();

    for (int i = 1; i < 50; ++i)
        openAndClose();

    running = false;
    host.join();
    message_loop::runFor (200);

    EXPECT_GT (sweeps.load(), 50);
    processor.removeListener (&gestures);
    for (size_t i = 0; i < 26; ++i)
        EXPECT_EQ (gestures.begins[i].load(), gestures.ends[i].load()) << "parameter " << i;
    EXPECT_EQ (gestures.begins[2].load(), 50); // line 1's mode: one click per window
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);

    // An editor left behind each time would hold far more than this.
    const auto grown = (long long) heapInUse() - (long long) heapBefore;
    EXPECT_LT (grown, 2 * 1024 * 1024) << grown << " bytes more in use";
}
