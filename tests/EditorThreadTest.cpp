// The window opened and closed again and again while another thread automates every
// parameter, as a host does while its user opens and closes the plug-in's window.
#include "EditorTestSupport.h"

#include <atomic>
#include <malloc.h>
#include <thread>

using namespace editor_testing;

namespace
{
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}
} // namespace

TEST (EditorThreads, OpensAndClosesFiftyTimesUnderAutomationOfEveryParameter)
{
    OfflineProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> sweeps { 0 };
    std::thread host ([&]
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
                          } });

    const auto openAndClose = [&]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        message_loop::runFor (20);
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
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);

    // An editor left behind each time would hold far more than this.
    const auto grown = (long long) heapInUse() - (long long) heapBefore;
    EXPECT_LT (grown, 2 * 1024 * 1024) << grown << " bytes more in use";
}
