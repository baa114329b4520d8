/*
 * Tests saving and restoring the processor's parameters as a binary block made of a magic number,
 * a 32-bit length, the XML text and a closing zero byte. allValues reads every ranged parameter's
 * raw value in host order. changeEverything randomizes all parameters from a fixed seed. blockFor
 * builds hand-made blocks and can force a wrong length field. Each test compares a processor's
 * full value list before and after a restore. Malformed blocks must leave every value as it was,
 * while the lenient cases apply whatever parses.
 */
#include "TestHelpers.h"

#include <cmath>

using namespace testing_support;

namespace
{
// The real values the engine reads, in host order.
std::vector<float> allValues (TAVLOAudioProcessor& processor)
{
    // Parameters that are not ranged are skipped, so list positions count ranged ones only. The
    // tests index this list directly, as expected[24] does.
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.push_back (processor.parameters.getRawParameterValue (ranged->getParameterID())->load());
    return values;
}

void changeEverything (TAVLOAudioProcessor& processor)
{
    // Seed 99 gives the same values on every run. setValueNotifyingHost takes normalized values
    // from 0 to 1, which each range maps to real values.
    juce::Random random (99);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
}

// Wraps an XML text in the binary state block: magic, length, text, zero byte.
juce::MemoryBlock blockFor (const juce::String& xmlText, std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = xmlText.toUTF8();
    // The length counts UTF-8 bytes without a terminator. An 11-byte text gives length 11 and a
    // block of 4 + 4 + 11 + 1 = 20 bytes. lengthField replaces this count in the header only.
    const auto length = static_cast<juce::uint32> (std::strlen (utf8));
    out.writeInt (static_cast<int> (lengthField.value_or (length)));
    out.write (utf8, length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restore (TAVLOAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

TEST (State, BlockLayoutAndRoundTrip)
{
    TAVLOAudioProcessor source;
    changeEverything (source);

    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    // More than nine bytes means at least one byte of text beyond the magic, the length and the
    // trailing zero.
    ASSERT_GT (saved.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (saved.getData());
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    // The length field counts only the text: the total size minus 4 magic bytes, 4 length bytes
    // and 1 zero byte.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), saved.getSize() - 9);
    EXPECT_EQ (bytes[saved.getSize() - 1], 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getNumChildElements(), 26);
    EXPECT_EQ (xml->getChildByAttribute ("id", "delay1_note")->getDoubleAttribute ("value"),
               getParameter (source, "delay1_note"));

    TAVLOAudioProcessor target;
    restore (target, saved);
    EXPECT_EQ (allValues (target), allValues (source));

    juce::MemoryBlock again;
    target.getStateInformation (again);
    // Saving the restored processor must give byte-identical data, so a restore keeps every value
    // and saving is deterministic.
    EXPECT_EQ (again, saved);
}

TEST (State, DefaultsRestoreOverChangedSettings)
{
    TAVLOAudioProcessor defaults;
    juce::MemoryBlock saved;
    defaults.getStateInformation (saved);

    TAVLOAudioProcessor changed;
    changeEverything (changed);
    restore (changed, saved);
    EXPECT_EQ (allValues (changed), allValues (defaults));
    // The default of delay4_note is 4, and the saved defaults must bring it back over the random
    // value.
    EXPECT_FLOAT_EQ (getParameter (changed, "delay4_note"), 4.0f);
}

TEST (State, MalformedBlocksChangeNothing)
{
    const juce::String valid =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters><PARAM id=\"mix\" value=\"0.2\"/></Parameters>";
    auto wrongMagic = blockFor (valid);
    // Only the first magic byte changes, while the length, text and zero stay valid.
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const struct
    {
        const char* what;
        juce::MemoryBlock block;
    } cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (blockFor (valid).getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", blockFor (valid, 0u) },
        { "negative length", blockFor (valid, 0xfffffff0u) },
        { "not xml", blockFor ("this is not xml at all") },
        { "truncated xml", blockFor (valid.substring (0, 50)) },
        { "another plug-in's root", blockFor ("<PluginState><PARAM id=\"mix\" value=\"0.2\"/></PluginState>") },
        { "processing instruction inside",
          blockFor ("<?xml version=\"1.0\"?><Parameters><PARAM id=\"mix\" value=\"0.2\"/><?"
                    "?></Parameters>") },
        { "broken UTF-8",
          []
          {
              // A lead byte whose continuation bytes are missing, right before the end.
              const char text[] = "<Parameters><PARAM id=\"mix\" value=\"0.2\"/></Parameters>\xee";
              // Built by hand because blockFor always appends the zero byte, and it measures the
              // text through a String, which may not keep the lone lead byte.
              juce::MemoryOutputStream out;
              out.writeInt (0x21324356);
              out.writeInt ((int) sizeof (text) - 1);
              out.write (text, sizeof (text) - 1);
              return out.getMemoryBlock(); // no final zero either
          }() },
        { "random bytes",
          []
          {
              // 300 random bytes from seed 5, the same on every run.
              juce::MemoryBlock b (300);
              juce::Random r (5);
              for (size_t i = 0; i < b.getSize(); ++i)
                  b[i] = static_cast<char> (r.nextInt (256));
              return b;
          }() },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh randomized processor, so every value must survive that
        // case alone.
        TAVLOAudioProcessor processor;
        changeEverything (processor);
        const auto before = allValues (processor);
        restore (processor, c.block);
        EXPECT_EQ (allValues (processor), before) << c.what;
    }

    TAVLOAudioProcessor processor;
    // Null data, and raw text with a negative size, must both be ignored, leaving mix at its
    // default of 1.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.toRawUTF8(), -4);
    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 1.0f);
}

TEST (State, LenientReadsThatHostsRelyOn)
{
    const juce::String onlyMix =
        "<Parameters><PARAM id=\"mix\" value=\"0.25\"/><PARAM id=\"nonsense\" value=\"3\"/></Parameters>";

    { // Only the named parameter changes, whatever the others were; unknown ids are ignored.
        TAVLOAudioProcessor processor;
        changeEverything (processor);
        auto expected = allValues (processor);
        restore (processor, blockFor (onlyMix));
        // Position 24 of the host-order list is mix, and it is the only entry expected to change.
        expected[24] = 0.25f;
        EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.25f);
        EXPECT_EQ (allValues (processor), expected);
    }
    { // The root's letter case does not matter.
        TAVLOAudioProcessor processor;
        restore (processor, blockFor ("<parameters><PARAM id=\"delay2_note\" value=\"11\"/></parameters>"));
        EXPECT_FLOAT_EQ (getParameter (processor, "delay2_note"), 11.0f);
    }
    { // A length field beyond the data reads up to the end of the data.
        TAVLOAudioProcessor processor;
        // A length field far beyond the data, and at 490 the trailing zero removed too, must still
        // read the text that is there.
        auto block = blockFor (onlyMix, 100000u);
        block.setSize (block.getSize() - 1); // and without the final zero
        restore (processor, block);
        EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.25f);
    }
}

TEST (State, ValuesThatAreNotFiniteNumbersKeepTheParameter)
{
    // Covers NaN and infinity spellings, an overflow to infinity, non-numbers, an empty string, a
    // number with trailing junk, and a doubled sign.
    const char* badValues[] = { "nan", "NaN", "inf", "-inf", "1e999", "abc", "", "0.5abc", "--1" };

    for (const auto* bad : badValues)
    {
        TAVLOAudioProcessor processor;
        setParameter (processor, "delay1_feedback", 0.7f);
        const auto xml = juce::String ("<Parameters><PARAM id=\"delay1_feedback\" value=\"") + bad
                         + "\"/><PARAM id=\"delay1_tone\" value=\"0.25\"/><PARAM id=\"delay1_volume\"/></Parameters>";
        restore (processor, blockFor (xml));

        EXPECT_NEAR (getParameter (processor, "delay1_feedback"), 0.7f, 1.0e-6f) << bad;
        EXPECT_NEAR (getParameter (processor, "delay1_volume"), 0.5f, 1.0e-6f) << bad; // no value at all
        EXPECT_FLOAT_EQ (getParameter (processor, "delay1_tone"), 0.25f) << bad; // the rest applies

        // Saving after rejected values must still give a block that restores to the same list of
        // values.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        TAVLOAudioProcessor copy;
        restore (copy, saved);
        EXPECT_EQ (allValues (copy), allValues (processor));
    }

    // Numbers outside a range are clamped to it, as the framework does.
    TAVLOAudioProcessor processor;
    restore (processor, blockFor ("<Parameters><PARAM id=\"delay1_feedback\" value=\"5\"/></Parameters>"));
    // 5 lies above the range of delay1_feedback, so it clamps to the upper bound of 0.95.
    EXPECT_FLOAT_EQ (getParameter (processor, "delay1_feedback"), 0.95f);
}

TEST (State, RestoringDoesNotTouchTheAudio)
{
    Rig rig (48000.0, 512, false);
    // The impulse starts an echo. After saving and restoring the same state, 24000 samples of
    // silence (half a second at 48 kHz) must still carry output above 0.01.
    rig.render (impulse (512));
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    restore (*rig.processor, saved);
    // The echo stored before the restore still plays.
    const auto out = rig.render (silence (24000));
    EXPECT_GT (out.getMagnitude (0, 24000), 0.01f);
}
