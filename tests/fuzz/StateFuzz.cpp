// Feeds arbitrary bytes to setStateInformation. Inputs whose first byte is odd are taken
// as the XML text of a state block and wrapped in a valid header, so the fuzzer also
// reaches the parameter parsing behind it.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Made once and kept to the end of the process: destroyed among the other statics at
    // exit, they would outlive the framework's own shutdown list.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new TAVLOAudioProcessor();
    juce::ignoreUnused (juceInitialiser);

    if (size == 0)
        return 0;

    if ((data[0] & 1) != 0)
    {
        juce::MemoryOutputStream block;
        block.writeInt (0x21324356);
        block.writeInt (static_cast<int> (size - 1));
        block.write (data + 1, size - 1);
        block.writeByte (0);
        processor.setStateInformation (block.getData(), static_cast<int> (block.getDataSize()));
    }
    else
    {
        processor.setStateInformation (data + 1, static_cast<int> (size - 1));
    }

    // Whatever came in, every parameter holds a valid value.
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            __builtin_trap();
    }

    return 0;
}
