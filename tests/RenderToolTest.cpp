#include "TestHelpers.h"
#include "ToolRunner.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace testing_support;

namespace
{
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
#if JUCE_MAJOR_VERSION >= 8
    const auto options = juce::AudioFormatWriterOptions()
                             .withSampleRate (rate)
                             .withNumChannels (audio.getNumChannels())
                             .withBitsPerSample (32)
                             .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
    auto writer = wav.createWriterFor (stream, options);
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer != nullptr)
        stream.release();
#endif
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

class RenderTool : public ::testing::Test
{
protected:
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
        folder = folderName.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }
};
} // namespace

TEST_F (RenderTool, DemoRendersWithASummaryLine)
{
    const auto out = file ("demo.wav");
    const auto result = runTool ({ out.getFullPathName(), "--tail", "0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    EXPECT_TRUE (result.output.startsWith ("demo -> demo.wav: 48000 Hz, block 512, 120.00 BPM"));
    EXPECT_TRUE (result.output.contains ("delay2_mode=Ping-Pong"));
    EXPECT_TRUE (result.output.contains ("length 4.500 s (216000 samples)"));
    EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1); // one line

    double rate = 0;
    const auto audio = readWav (out, rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (audio.getNumChannels(), 2);
    EXPECT_EQ (audio.getNumSamples(), 216000);
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.05f);
}

TEST_F (RenderTool, FileRenderEqualsTheProcessorInProcess)
{
    const auto in = file ("in.wav");
    const auto out = file ("out.wav");
    auto input = impulse (4800);
    input.setSample (1, 2000, -0.5f);
    writeWav (in, input, 44100.0);

    const auto result = runTool ({ "--set",
                                   "delay1_note=1/32",
                                   "--set",
                                   "delay1_mode=Ping-Pong",
                                   "--set",
                                   "delay3_tone=0.2",
                                   "--set",
                                   "delay2_enabled=off",
                                   "--bpm",
                                   "133",
                                   "--block",
                                   "100",
                                   "--tail",
                                   "0.25",
                                   in.getFullPathName(),
                                   out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    Rig rig (44100.0, 100, false);
    rig.set ("delay1_note", 16.0f);
    rig.set ("delay1_mode", 1.0f);
    rig.set ("delay3_tone", 0.2f);
    rig.set ("delay2_enabled", 0.0f);
    TestPlayHead head;
    head.bpm = 133.0;
    rig.processor->setPlayHead (&head);

    juce::AudioBuffer<float> padded (2, 4800 + 11025);
    padded.clear();
    for (int c = 0; c < 2; ++c)
        padded.copyFrom (c, 0, input, c, 0, 4800);
    const auto expected = rig.render (padded);

    double rate = 0;
    const auto rendered = readWav (out, rate);
    ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < expected.getNumSamples(); ++s)
            ASSERT_EQ (rendered.getSample (c, s), expected.getSample (c, s)) << c << ":" << s;
}

TEST_F (RenderTool, StateFilesRoundTrip)
{
    const auto state = file ("settings.tavlo");
    ASSERT_EQ (runTool ({ "--set",
                          "mix=0.3",
                          "--set",
                          "delay4_note=1/8T",
                          "--tail",
                          "0",
                          "--save-state",
                          state.getFullPathName(),
                          file ("a.wav").getFullPathName() })
                   .exitCode,
               0);

    TAVLOAudioProcessor processor;
    juce::MemoryBlock block;
    ASSERT_TRUE (state.loadFileAsData (block));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.3f);

    const auto result =
        runTool ({ "--state", state.getFullPathName(), "--tail", "0", file ("b.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("delay4_note=1/8T")) << result.output;
}

TEST_F (RenderTool, BadInputFailsClearlyAndTouchesNoOutput)
{
    const auto wav = file ("in.wav");
    writeWav (wav, impulse (1000), 48000.0);
    const auto text = file ("notes.txt");
    text.replaceWithText ("not audio");
    const auto badState = file ("bad.state");
    badState.replaceWithText ("VC2! but not really a state block");
    const auto out = file ("out.wav");

    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { "--set", "bogus=1", out.getFullPathName() }, "unknown parameter 'bogus'" },
        { { "--set", "mix=1.5", out.getFullPathName() }, "mix takes a value from 0 to 1" },
        { { "--set", "mix=abc", out.getFullPathName() }, "mix takes a number" },
        { { "--set", "delay1_note=1/3", out.getFullPathName() }, "delay1_note takes one of off, 1," },
        { { "--set", "delay1_mode=Sideways", out.getFullPathName() }, "delay1_mode takes one of" },
        { { "--set", "delay1_enabled=maybe", out.getFullPathName() }, "takes on or off" },
        { { "--set", "mix", out.getFullPathName() }, "--set takes ID=VALUE" },
        { { file ("missing.wav").getFullPathName(), out.getFullPathName() }, "cannot read IN" },
        { { text.getFullPathName(), out.getFullPathName() }, "is not a WAV file" },
        { { wav.getFullPathName(), wav.getFullPathName() }, "OUT must not be the same file as IN" },
        { { wav.getFullPathName(), file ("no/such/folder/out.wav").getFullPathName() }, "does not exist" },
        { { "--state", badState.getFullPathName(), out.getFullPathName() }, "is not a TAVLO state block" },
        { { "--state", file ("nothing.state").getFullPathName(), out.getFullPathName() }, "cannot read the state" },
        { { "--block", "0", out.getFullPathName() }, "--block takes" },
        { { "--rate", "1000", out.getFullPathName() }, "--rate takes" },
        { { "--bpm", "-3", out.getFullPathName() }, "--bpm takes" },
        { { "--tail", "nan", out.getFullPathName() }, "--tail takes" },
        { { "--frobnicate", out.getFullPathName() }, "unknown option" },
        { { wav.getFullPathName(), out.getFullPathName(), "extra.wav" }, "too many file names" },
        { {}, "no output file given" },
    };

    for (const auto& c : cases)
    {
        out.replaceWithText ("sentinel");
        const auto wavBefore = wav.loadFileAsString();
        const auto result = runTool (c.arguments);

        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (out.loadFileAsString(), "sentinel");
        EXPECT_EQ (wav.loadFileAsString(), wavBefore);
    }
    EXPECT_FALSE (file ("no").exists());
}
