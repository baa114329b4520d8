/*
 * Runs the command-line render tool through runTool in a scratch folder from ScratchFolderTest.
 * The tests check its one-line summary, the WAV it writes, state files, factory presets, error
 * messages with non-zero exit codes, and the default tail length. One test renders the same
 * settings in process through Rig and requires the tool's file to match sample for sample. Each
 * failing command must leave both the output file and the input untouched. The helpers
 * presetNames, peakOf and loudLoop supply the preset list, a stereo peak and a loud test signal.
 */
#include "ScratchFiles.h"
#include "TestHelpers.h"
#include "ToolRunner.h"

using namespace testing_support;

namespace
{
// Adds nothing to ScratchFolderTest; file() gives paths inside its scratch folder.
class RenderTool : public ScratchFolderTest
{
};
} // namespace

TEST_F (RenderTool, DemoRendersWithASummaryLine)
{
    const auto out = file ("demo.wav");
    // Given only an output path, the tool renders its demo.
    const auto result = runTool ({ out.getFullPathName(), "--tail", "0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    EXPECT_TRUE (result.output.startsWith ("demo -> demo.wav: 48000 Hz, block 512, 120.00 BPM"));
    EXPECT_TRUE (result.output.contains ("delay2_mode=Ping-Pong"));
    // 216000 samples at 48 kHz is 4.5 s: the demo plus the 0.5 s tail.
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
    // A second impulse, negative and on the right, at a different time, so the echo from each side
    // can be told apart.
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

    // The in-process render copies the command line. Note 16 is the "1/32" choice, mode 1 is
    // Ping-Pong, and the play head supplies --bpm 133.
    Rig rig (44100.0, 100, false);
    rig.set ("delay1_note", 16.0f);
    rig.set ("delay1_mode", 1.0f);
    rig.set ("delay3_tone", 0.2f);
    rig.set ("delay2_enabled", 0.0f);
    TestPlayHead head;
    head.bpm = 133.0;
    rig.processor->setPlayHead (&head);

    // 11025 samples of silence make 0.25 s at 44.1 kHz, matching --tail 0.25.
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
    // The saved file must load in a plain processor, which shows it is the processor's own state
    // block.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 0.3f);

    const auto result =
        runTool ({ "--state", state.getFullPathName(), "--tail", "0", file ("b.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Loading the state back into the tool restores delay4_note, as its summary line shows.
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
        { { "--preset", "Nope", out.getFullPathName() },
          "no factory preset is named 'Nope'; the presets are: Slapback," },
        { { "--preset" }, "--preset needs a value" },
        { { wav.getFullPathName(), out.getFullPathName(), "extra.wav" }, "too many file names" },
        { {}, "no output file given" },
    };

    for (const auto& c : cases)
    {
        // The sentinel is written again before each case, so a case that writes any output is
        // caught.
        out.replaceWithText ("sentinel");
        const auto wavBefore = wav.loadFileAsString();
        const auto result = runTool (c.arguments);

        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (out.loadFileAsString(), "sentinel");
        // The input WAV must survive unchanged, including the case that names it as the output.
        EXPECT_EQ (wav.loadFileAsString(), wavBefore);
    }
    // The case with a missing folder must not create any part of that path.
    EXPECT_FALSE (file ("no").exists());
}

//==============================================================================
namespace
{
juce::StringArray presetNames()
{
    const auto result = runTool ({ "--list-presets" });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // One preset name per line of the --list-presets output, trimmed first so no empty line is
    // counted.
    return juce::StringArray::fromLines (result.output.trim());
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    // The larger of the two channels' peak magnitudes over the whole buffer.
    return juce::jmax (audio.getMagnitude (0, 0, audio.getNumSamples()),
                       audio.getMagnitude (1, 0, audio.getNumSamples()));
}

// Four bars at 120 BPM of kick, snare, hats, a held bass line and a chord, peaking at -1 dBFS:
// material that drives a feedback loop harder than clicks do.
juce::AudioBuffer<float> loudLoop (double rate)
{
    // Eight seconds at 120 BPM: sixteen half-second beats, or four bars. Random is seeded with 7,
    // so every run writes the same loop.
    const int length = (int) (8.0 * rate);
    juce::AudioBuffer<float> loop (2, length);
    loop.clear();
    juce::Random random (7);
    const double beat = 0.5 * rate;
    for (int s = 0; s < length; ++s)
    {
        const double t = s / rate;
        const double inBeat = std::fmod (s, beat) / rate;
        const int beatIndex = (int) (s / beat);
        // Kicks fall on even beats and snares on odd ones, each an exponential decay started at
        // the beat.
        const double kick = (beatIndex % 2 == 0) ? std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * inBeat)
                                                       * std::exp (-inBeat / 0.12)
                                                 : 0.0;
        const double snare = (beatIndex % 2 == 1) ? (random.nextDouble() * 2.0 - 1.0) * std::exp (-inBeat / 0.06) : 0.0;
        // fmod by 0.25 s restarts the hat twice per beat, on every eighth note.
        const double hat = (random.nextDouble() * 2.0 - 1.0) * std::exp (-std::fmod (inBeat, 0.25) / 0.01) * 0.3;
        // The root changes every four beats, once a bar, between 55 and 73.42 Hz.
        const double root = (beatIndex / 4) % 2 == 0 ? 55.0 : 73.42;
        const double bass = 0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * root * t);
        double chord = 0.0;
        for (double ratio : { 4.0, 5.04, 5.99 })
            chord += 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * root * ratio * t + ratio);
        loop.setSample (0, s, (float) (kick + snare + 0.8 * hat + bass + chord));
        // The chord is added on the left and subtracted on the right, so the two sides differ as
        // well.
        loop.setSample (1, s, (float) (kick + 0.8 * snare + hat + bass - chord));
    }
    // Scales the loop so its louder channel peaks at -1 dBFS, about 0.891.
    loop.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peakOf (loop));
    return loop;
}
} // namespace

TEST_F (RenderTool, ListsAndAppliesFactoryPresets)
{
    const auto names = presetNames();
    ASSERT_GE (names.size(), 16);
    EXPECT_TRUE (names.contains ("Slapback"));

    // The preset, then the state, then --set, whatever their order on the command line.
    const auto state = file ("state.tavlo");
    // Saves a state whose delay1_note is 1/4, to check later that a loaded state overrides the
    // preset.
    ASSERT_EQ (runTool ({ "--set",
                          "delay1_note=1/4",
                          "--tail",
                          "0",
                          "--save-state",
                          state.getFullPathName(),
                          file ("a.wav").getFullPathName() })
                   .exitCode,
               0);
    const auto result = runTool ({ "--set",
                                   "mix=0.2",
                                   "--state",
                                   state.getFullPathName(),
                                   "--preset",
                                   "dub SPIRAL", // letter case does not matter
                                   "--tail",
                                   "0",
                                   file ("b.wav").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("preset Dub Spiral")) << result.output;
    EXPECT_TRUE (result.output.contains ("mix=20%")) << result.output; // --set last
    // The trailing space makes sure the value is exactly 1/4 and not a longer note name that
    // starts with it.
    EXPECT_TRUE (result.output.contains ("delay1_note=1/4 ")) << result.output; // the whole saved state over the preset

    const auto presetOnly = runTool ({ "--preset", "Dub Spiral", "--tail", "0", file ("c.wav").getFullPathName() });
    EXPECT_TRUE (presetOnly.output.contains ("delay1_note=1/8D delay1_mode=Ping-Pong delay1_feedback=85%"))
        << presetOnly.output;

    // An unknown name exits with 2, lists every preset, and writes no output.
    const auto unknown = runTool ({ "--preset", "Dub Spiral 2", file ("d.wav").getFullPathName() });
    EXPECT_EQ (unknown.exitCode, 2);
    for (const auto& name : names)
        EXPECT_TRUE (unknown.output.contains (name)) << unknown.output;
    EXPECT_FALSE (file ("d.wav").exists());
}

// Without --tail the render goes on until the output has stayed below -90 dBFS for the longest
// delay that is on, and never past the plug-in's reported tail.
TEST_F (RenderTool, DefaultTailEndsWhenTheEchoesHaveDiedAway)
{
    const auto in = file ("in.wav");
    writeWav (in, impulse (1000), 48000.0);
    const auto out = file ("out.wav");
    const float quiet = juce::Decibels::decibelsToGain (-90.0f);

    const auto render = [&] (juce::StringArray settings)
    {
        juce::StringArray arguments;
        for (const auto& setting : settings)
            arguments.addArray ({ "--set", setting });
        arguments.addArray ({ in.getFullPathName(), out.getFullPathName() });
        const auto result = runTool (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        double rate = 0.0;
        return readWav (out, rate);
    };
    const juce::StringArray allOff { "delay1_note=off", "delay2_note=off", "delay3_note=off", "delay4_note=off" };

    // Every line off: nothing follows the input.
    EXPECT_EQ (render (allOff).getNumSamples(), 1000);

    // One quarter note (24000 samples at 120 BPM) without feedback: its one echo (with the
    // decorrelator's 15 to 20 ms after it), then a quarter note and the 50 ms every tail allows
    // for of quiet.
    auto one = allOff;
    one.addArray ({ "delay2_note=1/4", "delay2_feedback=0", "mix=1" });
    auto echo = render (one);
    // A quarter note plus 2400 samples, the 50 ms of quiet each tail allows for at 48 kHz.
    const int quietEnd = 24000 + 2400;
    EXPECT_GT (echo.getNumSamples(), 24000 + quietEnd);
    // The render must end within 1200 samples (25 ms) past the echo plus that stretch of quiet.
    EXPECT_LT (echo.getNumSamples(), 24000 + 1200 + quietEnd);
    EXPECT_GT (echo.getMagnitude (0, 24000, 1000), 0.1f);
    // This buffer refers to the last quietEnd samples of echo without copying them, and all of it
    // must be below -90 dBFS.
    EXPECT_LT (peakOf (juce::AudioBuffer<float> (
                   echo.getArrayOfWritePointers(), 2, echo.getNumSamples() - quietEnd, quietEnd)),
               quiet);

    // Sixteenths at 240 BPM and 95 %: the echoes stay above -90 dBFS longer than the reported tail
    // (135 repeats of 62.5 ms), which ends the render.
    auto long95 = allOff;
    long95.addArray (
        { "delay1_note=1/16", "delay1_feedback=0.95", "delay1_volume=1", "mix=1", "tempo_override_bpm=240" });
    // A Rig with the same settings (note 13 is 1/16) reports the tail the tool uses as its cap.
    Rig rig (48000.0, 512);
    rig.set ("delay1_note", 13.0f);
    rig.set ("delay1_feedback", 0.95f);
    rig.set ("tempo_override_bpm", 240.0f);
    const double tail = rig.processor->getTailLengthSeconds();
    EXPECT_GT (tail, 8.4);
    const auto capped = render (long95);
    EXPECT_EQ (capped.getNumSamples(), 1000 + (int) std::ceil (tail * 48000.0));
    // The last 0.1 s is still above -90 dBFS, so the render was cut off by the reported tail and
    // not by the quiet rule.
    EXPECT_GT (capped.getMagnitude (0, capped.getNumSamples() - 4800, 4800), quiet);

    // --tail still sets it exactly.
    const auto result =
        runTool ({ "--tail", "9", "--set", "delay1_note=off", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    double rate = 0.0;
    // 9 seconds at 48 kHz adds 432000 samples to the 1000 of input.
    EXPECT_EQ (readWav (out, rate).getNumSamples(), 1000 + 9 * 48000);
}

// Every factory preset on a loud loop peaking at -1 dBFS stays below 0 dBFS, and the presets'
// impulse responses differ clearly from one another, every pair of them.
TEST_F (RenderTool, FactoryPresetsDoNotClipAndSoundDifferent)
{
    const auto loop = file ("loop.wav");
    writeWav (loop, loudLoop (48000.0), 48000.0);
    const auto click = file ("click.wav");
    writeWav (click, impulse (1), 48000.0);

    std::vector<juce::AudioBuffer<float>> responses;
    const auto names = presetNames();
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        const auto out = file ("out.wav");
        auto result = runTool ({ "--preset", name, loop.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        double rate = 0.0;
        const auto rendered = readWav (out, rate);
        // Every preset must stay below 0 dBFS on the loud loop and still pass some of it through.
        EXPECT_LT (peakOf (rendered), 1.0f) << result.output;
        EXPECT_GT (peakOf (rendered), 0.3f);

        // The response without the dry click itself: four seconds of echoes at 120 BPM.
        result = runTool ({ "--preset", name, "--tail", "4", click.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        auto response = readWav (out, rate);
        for (int c = 0; c < 2; ++c)
            response.setSample (c, 0, 0.0f);
        responses.push_back (response);
    }

    // The share of the two responses' energy that their difference holds: 0 for the same
    // response, 1 for two that share nothing, 2 for one the negative of the other.
    const auto energy = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* minus)
    {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < a.getNumSamples(); ++s)
            {
                // When minus is null the sum is just the energy of a.
                const double d = a.getSample (c, s) - (minus != nullptr ? minus->getSample (c, s) : 0.0f);
                sum += d * d;
            }
        return sum;
    };
    for (size_t i = 0; i < responses.size(); ++i)
        for (size_t j = i + 1; j < responses.size(); ++j)
        {
            // Dividing by the two energies together makes the number independent of level; every
            // pair must be more than half different.
            const double difference = energy (responses[i], &responses[j])
                                      / (energy (responses[i], nullptr) + energy (responses[j], nullptr));
            EXPECT_GT (difference, 0.5) << names[(int) i] << " and " << names[(int) j];
        }
}
