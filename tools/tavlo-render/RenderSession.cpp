/*
 * Parses the command line and runs the two jobs of tavlo-render: rendering a WAV file through the
 * processor, and drawing the editor window into a PNG file. parseArguments fills RenderOptions,
 * and runRender or runSnapshot then builds a fresh TAVLOAudioProcessor. Both jobs set it up in one
 * order: a factory preset, then a saved state block, then the --set values, so each later source
 * overrides the earlier ones. parseParameterValue turns one text into a parameter's plain value,
 * and applySettings uses it to set a list of values. Both jobs write through a TemporaryFile, so
 * an existing output file is replaced only once the new one is complete.
 */
#include "RenderSession.h"

#include "FactoryPresets.h"
#include "PluginEditor.h"
#include "TailLength.h"
#include "WindowZoom.h"

#include <algorithm>
#include <cmath>

namespace tavlo
{
namespace
{
    bool parseNumber (const juce::String& text, double& value)
    {
        // Uses the processor's own check for a finite number text. Only after that check passes is
        // the trimmed text converted.
        if (! TAVLOAudioProcessor::isFiniteNumberText (text))
            return false;
        value = text.trim().getDoubleValue();
        return true;
    }

    bool parseInteger (const juce::String& text, int& value)
    {
        const auto trimmed = text.trim();
        // Accepts only digits, so signs, spaces inside and decimals are refused. Nine digits at
        // most means 999999999, which still fits in an int.
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
            return false;
        value = trimmed.getIntValue();
        return true;
    }

    // Reports the host tempo to the processor, as a host's transport would.
    class FixedTempoPlayHead : public juce::AudioPlayHead
    {
    public:
        // The tempo stays fixed for the whole render. runRender moves samplePosition to the start
        // of each block before it processes that block.
        explicit FixedTempoPlayHead (double bpmToReport) : bpm (bpmToReport) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            // Always reported as playing, from the sample position runRender last set.
            info.setTimeInSamples (samplePosition);
            info.setIsPlaying (true);
            return info;
        }

        juce::int64 samplePosition = 0;

    private:
        double bpm;
    };

    // Two bars of a short drum-like click pattern at 120 BPM.
    juce::AudioBuffer<float> makeDemoInput (double sampleRate)
    {
        const double secondsPerBeat = 0.5;
        // Eight beats of 0.5 s each, that is 4 s: at 48000 Hz this is 192000 samples per channel.
        const int length = static_cast<int> (sampleRate * secondsPerBeat * 8.0);
        juce::AudioBuffer<float> demo (2, length);
        demo.clear();

        // A fixed seed makes the noise, and so the demo, the same on every run.
        juce::Random random (4242);
        const auto addHit = [&] (double beat, float level, float decaySeconds, float pitchHz, float noiseMix)
        {
            const int start = static_cast<int> (beat * secondsPerBeat * sampleRate);
            // Each hit lasts five decay constants, cut at the end of the buffer. For example, the
            // last hat starts at beat 7.75, which is sample 186000 at 48000 Hz; it would run 0.05
            // s (2400 samples), and only 6000 samples are left.
            const int hitLength =
                juce::jmin (length - start, static_cast<int> (decaySeconds * 5.0f * (float) sampleRate));
            double phase = 0.0;
            for (int s = 0; s < hitLength; ++s)
            {
                const float t = static_cast<float> (s / sampleRate);
                const float envelope = std::exp (-t / decaySeconds);
                // The pitch starts at three times pitchHz and falls to pitchHz with a 10 ms
                // constant, which gives each hit its attack.
                const float sweep = pitchHz * (1.0f + 2.0f * std::exp (-t / 0.01f));
                // The phase is added up sample by sample, so the sine stays continuous while its
                // frequency sweeps.
                phase += juce::MathConstants<double>::twoPi * sweep / sampleRate;
                const float tonal = static_cast<float> (std::sin (phase));
                const float noise = random.nextFloat() * 2.0f - 1.0f;
                const float sample = level * envelope * ((1.0f - noiseMix) * tonal + noiseMix * noise);
                // Added rather than set, so a hit that overlaps an earlier one's decay mixes with
                // it. Both channels get the same sample.
                demo.addSample (0, start + s, sample);
                demo.addSample (1, start + s, sample);
            }
        };

        for (int bar = 0; bar < 2; ++bar)
        {
            const double b = bar * 4.0;
            addHit (b + 0.0, 0.8f, 0.08f, 55.0f, 0.05f); // kick
            addHit (b + 2.0, 0.8f, 0.08f, 55.0f, 0.05f);
            addHit (b + 1.0, 0.5f, 0.05f, 190.0f, 0.7f); // snare
            addHit (b + 3.0, 0.5f, 0.05f, 190.0f, 0.7f);
            // Eight hats per bar, each a sixteenth after an eighth-note beat (beats 0.25, 0.75,
            // ... 3.75 of the bar).
            for (int eighth = 0; eighth < 8; ++eighth) // hats
                addHit (b + eighth * 0.5 + 0.25, 0.15f, 0.01f, 8000.0f, 0.9f);
        }

        return demo;
    }

    // Silence reads as -200 dB instead of minus infinity.
    float toDecibels (float gain) { return juce::Decibels::gainToDecibels (gain, -200.0f); }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        // Two files count as the same when their paths are equal or, when both exist, when they
        // resolve to the same link target.
        return a == b || (a.exists() && b.exists() && a.getLinkedTarget() == b.getLinkedTarget());
    }

    // Returns an empty string when the file can be written, otherwise a sentence naming the file
    // and the reason.
    juce::String checkWritable (const juce::File& file, const juce::String& what)
    {
        if (file.isDirectory())
            return what + " '" + file.getFullPathName() + "' is a directory";
        if (! file.getParentDirectory().isDirectory())
            return what + " '" + file.getFullPathName() + "' is in a folder that does not exist";
        if (! file.getParentDirectory().hasWriteAccess() || (file.exists() && ! file.hasWriteAccess()))
            return what + " '" + file.getFullPathName() + "' is not writable";
        return {};
    }
    // Applies the factory preset of that name; no name is no change.
    bool applyPreset (TAVLOAudioProcessor& processor, const juce::String& name, juce::String& error)
    {
        // An empty name means no --preset was given, and the processor is left as it is.
        if (name.isEmpty())
            return true;
        const auto* preset = findFactoryPreset (name);
        // The name is looked up again, ignoring case. applyFactoryPreset either sets every
        // parameter but the tempo override or sets nothing.
        return preset != nullptr && applyFactoryPreset (processor, *preset, error);
    }

    // Loads a saved state block into the processor; no file given is no change.
    bool loadState (TAVLOAudioProcessor& processor, const juce::File& stateFile, juce::String& error)
    {
        if (stateFile == juce::File())
            return true;

        juce::MemoryBlock block;
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (block))
        {
            error = "cannot read the state file '" + stateFile.getFullPathName() + "'";
            return false;
        }

        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        // The block's XML must have a root tag of "Parameters" (any case) before it is passed on,
        // so an unrelated file is refused and never reaches setStateInformation.
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("Parameters"))
        {
            error = "'" + stateFile.getFullPathName() + "' is not a TAVLO state block";
            return false;
        }

        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        return true;
    }

    // A 32-bit float WAV writer. Once it is made it owns the stream; if it cannot be made, the
    // stream stays with the caller.
    std::unique_ptr<juce::AudioFormatWriter>
        createFloatWavWriter (std::unique_ptr<juce::OutputStream>& stream, double sampleRate, int numChannels)
    {
        juce::WavAudioFormat wav;
#if JUCE_MAJOR_VERSION >= 8
        // On this path, createWriterFor takes the stream from the unique_ptr only when it
        // succeeds.
        const auto options = juce::AudioFormatWriterOptions()
                                 .withSampleRate (sampleRate)
                                 .withNumChannels (numChannels)
                                 .withBitsPerSample (32)
                                 .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
        return wav.createWriterFor (stream, options);
#else
        // The older call takes a raw pointer. On success the writer owns the stream, so the
        // unique_ptr must release it so that it is not deleted twice; on failure the stream is
        // left in the caller's pointer.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), 32, {}, 0));
        if (writer != nullptr)
            stream.release();
        return writer;
#endif
    }
} // namespace

// Sets the listed parameters in order, each from its text through parseParameterValue. It stops at
// the first unknown id or unreadable value, and any parameters before that one stay set.
bool applySettings (TAVLOAudioProcessor& processor,
                    const std::vector<std::pair<juce::String, juce::String>>& settings,
                    juce::String& error)
{
    for (const auto& [id, text] : settings)
    {
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
        {
            error = "unknown parameter '" + id + "'";
            return false;
        }

        const auto value = parseParameterValue (*parameter, text, error);
        if (! value)
            return false;

        // parseParameterValue gives the plain value, for example a choice index; convertTo0to1
        // turns it into the normalised value that setValueNotifyingHost takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
    }
    return true;
}

juce::String usage()
{
    return "usage: tavlo-render [options] [IN.wav] OUT.wav\n"
           "  Renders IN.wav (or, without it, a built-in drum demo) through TAVLO into OUT.wav.\n"
           "options:\n"
           "  --set ID=VALUE     set a parameter, in its own units or by its text (repeatable),\n"
           "                     e.g. --set delay2_note=1/8T --set delay2_mode=Ping-Pong --set mix=0.5\n"
           "  --bpm N            host tempo in beats per minute\n"
           "  --state FILE       load a saved state block before the --set values\n"
           "  --save-state FILE  write the state block after rendering\n"
           "  --block N          block size (default 512)\n"
           "  --rate N           sample rate without IN (default 48000; 22050 to 384000)\n"
           "  --preset NAME      start from a factory preset (before --state and --set)\n"
           "  --list-presets     print the factory presets' names and exit\n"
           "  --tail SECONDS     time rendered after the input, exactly (default: until the output has\n"
           "                     stayed below -90 dBFS for the longest delay, at most the plug-in's tail)\n"
           "\n"
           "usage: tavlo-render --snapshot FILE.png [--zoom PERCENT] [--snapshot-list N | --snapshot-tooltip]\n"
           "                    [--set ...] [--state FILE]\n"
           "  Writes a PNG picture of the plug-in's window as it looks once it has opened\n"
           "  (use xvfb-run where there is no display).\n"
           "  --zoom PERCENT     the window's size: 100 (default), 125, 150, 175 or 200\n"
           "  --snapshot-list N  with the note list of line N (1 to 4) open\n"
           "  --snapshot-tooltip with the tooltip of line 1's feedback handle shown";
}

// Reads the options in one pass, and any option is refused when its value is missing or out of
// range. It then checks the mode: --list-presets needs nothing more, --snapshot takes no file
// names, and otherwise one name means OUT with the demo input and two mean IN and OUT.
std::optional<RenderOptions> parseArguments (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;
    bool zoomGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool takesValue = arg == "--set" || arg == "--bpm" || arg == "--state" || arg == "--save-state"
                                || arg == "--block" || arg == "--rate" || arg == "--tail" || arg == "--snapshot"
                                || arg == "--snapshot-list" || arg == "--zoom" || arg == "--preset";

        // A flag with no value. The remaining arguments are still parsed, so a bad option
        // elsewhere still fails even with --list-presets.
        if (arg == "--list-presets")
        {
            options.listPresets = true;
            continue;
        }

        if (arg == "--snapshot-tooltip")
        {
            options.snapshotTooltip = true;
            continue;
        }

        if (takesValue)
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }

            const auto value = args[++i];
            double number = 0.0;

            if (arg == "--set")
            {
                const int equals = value.indexOfChar ('=');
                // Refuses a missing '=' and an empty id such as "=5". The value itself is checked
                // only later, when applySettings sets it.
                if (equals <= 0)
                {
                    error = "--set takes ID=VALUE, got '" + value + "'";
                    return std::nullopt;
                }
                options.settings.emplace_back (value.substring (0, equals).trim(), value.substring (equals + 1).trim());
            }
            else if (arg == "--bpm")
            {
                // Zero and negative tempos are refused, and anything above 999.
                if (! parseNumber (value, number) || number <= 0.0 || number > 999.0)
                {
                    error = "--bpm takes a tempo above 0 and at most 999, got '" + value + "'";
                    return std::nullopt;
                }
                options.hostBpm = number;
            }
            else if (arg == "--state")
                options.stateIn = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (arg == "--save-state")
                options.stateOut = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (arg == "--block")
            {
                if (! parseInteger (value, options.blockSize) || options.blockSize < 1 || options.blockSize > 65536)
                {
                    error = "--block takes a whole number from 1 to 65536, got '" + value + "'";
                    return std::nullopt;
                }
            }
            else if (arg == "--rate")
            {
                if (! parseNumber (value, number) || number < 22050.0 || number > 384000.0)
                {
                    error = "--rate takes a sample rate from 22050 to 384000, got '" + value + "'";
                    return std::nullopt;
                }
                options.sampleRate = number;
            }
            else if (arg == "--preset")
            {
                // Checked now so that an unknown name fails before any work starts, with the list
                // of valid names. The preset's own spelling is stored, and that spelling is the
                // one the summary shows.
                const auto* preset = findFactoryPreset (value);
                if (preset == nullptr)
                {
                    error = "no factory preset is named '" + value
                            + "'; the presets are: " + factoryPresetNames().joinIntoString (", ");
                    return std::nullopt;
                }
                options.preset = preset->name;
            }
            else if (arg == "--snapshot")
                options.snapshot = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else if (arg == "--snapshot-list")
            {
                if (! parseInteger (value, options.snapshotList) || options.snapshotList < 1
                    || options.snapshotList > 4)
                {
                    error = "--snapshot-list takes a line from 1 to 4, got '" + value + "'";
                    return std::nullopt;
                }
            }
            else if (arg == "--zoom")
            {
                // A trailing percent sign is allowed, so "150%" is read as 150.
                const auto digits = value.trim().trimCharactersAtEnd ("%");
                if (! parseInteger (digits, options.snapshotZoom) || ! window_zoom::isStep (options.snapshotZoom))
                {
                    error = "--zoom takes a window size of 100, 125, 150, 175 or 200 (percent), got '" + value + "'";
                    return std::nullopt;
                }
                zoomGiven = true;
            }
            else if (arg == "--tail")
            {
                if (! parseNumber (value, number) || number < 0.0 || number > 600.0)
                {
                    error = "--tail takes seconds from 0 to 600, got '" + value + "'";
                    return std::nullopt;
                }
                options.tailSeconds = number;
            }
            continue;
        }

        if (arg.startsWith ("--"))
        {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }

        positional.add (arg);
    }

    // Listing presets ignores the file names and the snapshot options.
    if (options.listPresets)
        return options;

    if (options.snapshot != juce::File())
    {
        if (! positional.isEmpty())
        {
            error = "--snapshot writes only the picture; leave out the audio file names";
            return std::nullopt;
        }
        // The note list and the tooltip are two different views, and a picture can show only one.
        if (options.snapshotList != 0 && options.snapshotTooltip)
        {
            error = "--snapshot-list and --snapshot-tooltip don't go together";
            return std::nullopt;
        }
        return options;
    }

    // Picture-only options given without --snapshot are an error, not silently ignored.
    if (options.snapshotList != 0 || options.snapshotTooltip || zoomGiven)
    {
        error = "--snapshot-list, --snapshot-tooltip and --zoom need --snapshot FILE.png";
        return std::nullopt;
    }

    // With one name, options.input stays empty, and runRender takes that to mean the built-in
    // demo.
    if (positional.size() == 1)
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    else if (positional.size() == 2)
    {
        options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
        options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    }
    else
    {
        error = positional.isEmpty() ? "no output file given" : "too many file names";
        return std::nullopt;
    }

    return options;
}

// Returns the plain value in the parameter's own units, or nothing with error set. On/true/1 and
// off/false/0 work for switches; a choice takes its text (any case) or its index; anything else
// takes a number inside its range.
std::optional<float>
    parseParameterValue (juce::RangedAudioParameter& parameter, const juce::String& text, juce::String& error)
{
    const auto trimmed = text.trim();

    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        if (trimmed.equalsIgnoreCase ("on") || trimmed.equalsIgnoreCase ("true") || trimmed == "1")
            return 1.0f;
        if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("false") || trimmed == "0")
            return 0.0f;
        error = parameter.getParameterID() + " takes on or off, got '" + text + "'";
        return std::nullopt;
    }

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (trimmed))
                return static_cast<float> (i);

        int index = 0;
        // The index fallback: parseInteger refuses negative numbers, so this accepts only 0 up to
        // one less than the number of choices. For example, "2" picks the third choice.
        if (parseInteger (trimmed, index) && index < choice->choices.size())
            return static_cast<float> (index);

        error = parameter.getParameterID() + " takes one of " + choice->choices.joinIntoString (", ") + ", got '" + text
                + "'";
        return std::nullopt;
    }

    const auto& range = parameter.getNormalisableRange();
    double number = 0.0;
    if (! parseNumber (trimmed, number))
    {
        error = parameter.getParameterID() + " takes a number, got '" + text + "'";
        return std::nullopt;
    }

    // Compared as the parameter holds it: 0.95 must reach a range that ends at 0.95f.
    if (static_cast<float> (number) < range.start || static_cast<float> (number) > range.end)
    {
        error = parameter.getParameterID() + " takes a value from " + juce::String (range.start) + " to "
                + juce::String (range.end) + ", got '" + text + "'";
        return std::nullopt;
    }

    // The number itself is returned, not normalised; applySettings does the conversion.
    return static_cast<float> (number);
}

// Renders the input, or the demo, through a fresh processor into OUT as 32-bit float stereo WAV.
// Afterwards it optionally saves the processor's state and puts a one-line report in summary.
// Every failure returns 2 with error set, and all file checks come before any audio is read.
int runRender (const RenderOptions& options, juce::String& summary, juce::String& error)
{
    const bool demo = options.input == juce::File();

    if (! demo && sameFile (options.input, options.output))
    {
        error = "OUT must not be the same file as IN";
        return 2;
    }

    if (auto problem = checkWritable (options.output, "OUT"); problem.isNotEmpty())
    {
        error = problem;
        return 2;
    }

    if (options.stateOut != juce::File())
    {
        if (auto problem = checkWritable (options.stateOut, "--save-state file"); problem.isNotEmpty())
        {
            error = problem;
            return 2;
        }
        if ((! demo && sameFile (options.stateOut, options.input)) || sameFile (options.stateOut, options.output))
        {
            error = "--save-state must name a file of its own";
            return 2;
        }
    }

    // Input audio.
    juce::AudioBuffer<float> input;
    double sampleRate = options.sampleRate;

    if (demo)
        input = makeDemoInput (sampleRate);
    else
    {
        if (! options.input.existsAsFile())
        {
            error = "cannot read IN '" + options.input.getFullPathName() + "'";
            return 2;
        }

        auto stream = options.input.createInputStream();
        if (stream == nullptr)
        {
            error = "cannot read IN '" + options.input.getFullPathName() + "'";
            return 2;
        }

        juce::WavAudioFormat wav;
        // The reader is given the stream and deletes it itself, which is why the stream is
        // released.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        if (reader == nullptr)
        {
            error = "IN '" + options.input.getFullPathName() + "' is not a WAV file";
            return 2;
        }

        if (reader->numChannels < 1 || reader->numChannels > 2)
        {
            error = "IN has " + juce::String (reader->numChannels) + " channels; TAVLO takes mono or stereo";
            return 2;
        }

        // The length limit of 2^30 samples keeps the int casts below safe, for example in setSize.
        if (reader->sampleRate < 22050.0 || reader->sampleRate > 384000.0 || reader->lengthInSamples > (1 << 30))
        {
            error = "IN has an unsupported sample rate or length";
            return 2;
        }

        sampleRate = reader->sampleRate;
        input.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        // Reads the file's channels into the buffer from sample 0. A mono file fills only channel
        // 0.
        if (! reader->read (&input, 0, input.getNumSamples(), 0, true, true))
        {
            error = "cannot read the audio of IN '" + options.input.getFullPathName() + "'";
            return 2;
        }
    }

    TAVLOAudioProcessor processor;

    // Mono files go in as a host's mono-in, stereo-out track would.
    juce::AudioProcessor::BusesLayout layout;
    // The processing block always has two channels, so with mono input its second channel stays
    // silent until the processor fills it.
    layout.inputBuses.add (input.getNumChannels() == 1 ? juce::AudioChannelSet::mono()
                                                       : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
    {
        error = "the processor refused the channel layout";
        return 2;
    }

    // The demo's own settings come first, so a state file and --set values override them.
    std::vector<std::pair<juce::String, juce::String>> allSettings;
    if (demo)
    {
        const auto line = [] (int number, LineField field) { return ParamIDs::forLine (number - 1, field); };
        // A demo-only setup whose notes fit the demo's pattern. A --preset, applied right after
        // these, sets every parameter but the tempo override and so replaces all of them.
        allSettings = {
            { line (1, LineField::note), "1/16" },     { line (1, LineField::volume), "0.35" },
            { line (2, LineField::note), "1/8D" },     { line (2, LineField::mode), "Ping-Pong" },
            { line (2, LineField::feedback), "0.45" }, { line (3, LineField::note), "1/4" },
            { line (3, LineField::mode), "Offset" },   { line (3, LineField::tone), "0.3" },
            { line (4, LineField::note), "off" },      { ParamIDs::MIX, "0.45" },
        };
    }

    // The order matters: demo values first, then the preset, then the state file, then the --set
    // values, each overriding what came before.
    if (! applySettings (processor, allSettings, error) || ! applyPreset (processor, options.preset, error))
        return 2;

    if (! loadState (processor, options.stateIn, error))
        return 2;

    if (! applySettings (processor, options.settings, error))
        return 2;

    std::unique_ptr<FixedTempoPlayHead> playHead;
    // The demo always gets a play head, at 120 BPM unless --bpm is given, which matches the tempo
    // its pattern was built for. Other inputs get a host tempo only when --bpm is given.
    if (options.hostBpm || demo)
    {
        playHead = std::make_unique<FixedTempoPlayHead> (options.hostBpm.value_or (120.0));
        processor.setPlayHead (playHead.get());
    }

    const int blockSize = options.blockSize;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // --tail sets the length after the input exactly. Without it, rendering goes on until the
    // output has stayed below -90 dBFS for the longest delay of the lines that are on, and
    // never past the plug-in's reported tail.
    const bool exactTail = options.tailSeconds.has_value();
    const double tail = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const auto inputLength = static_cast<juce::int64> (input.getNumSamples());
    // An upper bound on the length. With --tail it is exact; otherwise the quiet check below may
    // end the render sooner. For example, a 10 s tail at 48000 Hz adds 480000 samples after the
    // input.
    juce::int64 totalLength = inputLength + static_cast<juce::int64> (std::ceil (tail * sampleRate));
    const float quietLevel = juce::Decibels::decibelsToGain (-90.0f);
    juce::int64 quietRun = 0; // samples at the end of the output so far below -90 dBFS

    // Audio is written into a temporary file beside OUT, and OUT is replaced only after the whole
    // render has worked, so a failure leaves any old OUT as it was.
    juce::TemporaryFile temporary (options.output);
    {
        std::unique_ptr<juce::OutputStream> outStream = temporary.getFile().createOutputStream();
        if (outStream == nullptr)
        {
            error = "OUT '" + options.output.getFullPathName() + "' is not writable";
            return 2;
        }

        auto writer = createFloatWavWriter (outStream, sampleRate, 2);
        if (writer == nullptr)
        {
            error = "cannot write a WAV file at this sample rate";
            return 2;
        }

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        double sumOfSquares = 0.0;

        for (juce::int64 position = 0; position < totalLength; position += blockSize)
        {
            int n = static_cast<int> (std::min<juce::int64> (blockSize, totalLength - position));
            // The last block may be shorter. Reallocation is avoided so the buffer's memory is
            // reused.
            block.setSize (2, n, false, false, true);
            block.clear();

            const juce::int64 remaining = inputLength - position;
            // The number of input samples that fall in this block: all n while inside the input, a
            // part at its end, then 0 during the tail. The rest of the block stays cleared, which
            // is the silence that feeds the tail.
            const int available = static_cast<int> (std::max<juce::int64> (0, std::min<juce::int64> (n, remaining)));
            for (int c = 0; c < input.getNumChannels(); ++c)
                if (available > 0)
                    block.copyFrom (c, 0, input, c, static_cast<int> (position), available);

            if (playHead != nullptr)
                playHead->samplePosition = position;

            processor.processBlock (block, midi);

            if (! exactTail)
            {
                // Read from the processor's current settings each block. When no line is on,
                // longest is 0 and no quiet time is needed, so the render ends right where the
                // input does.
                const auto longest = TailLength::longestDelaySamples (processor.readBlockSettings(), sampleRate);
                const auto quietNeeded =
                    longest > 0 ? longest + static_cast<juce::int64> (std::ceil (TailLength::ringSeconds * sampleRate))
                                : 0;
                for (int s = 0; s < n; ++s)
                {
                    // The render may end only past the input's end, and only once the quiet run is
                    // long enough. Quiet samples from before the input ended count as well. For
                    // example, if 30000 quiet samples are needed and the output was already quiet
                    // for the last 10000 samples of the input, the render ends 20000 samples after
                    // the input.
                    if (position + s >= inputLength && quietRun >= quietNeeded)
                    {
                        // Cutting n makes the loop stop after this block, and the peak, RMS and
                        // write below cover only the kept samples.
                        totalLength = position + s; // the output ends before this sample
                        n = s;
                        break;
                    }
                    // A sample counts as quiet only if both channels are below -90 dBFS, about
                    // 3.16e-5 of full scale. Any louder sample resets the count.
                    const bool quiet = std::abs (block.getSample (0, s)) < quietLevel
                                       && std::abs (block.getSample (1, s)) < quietLevel;
                    quietRun = quiet ? quietRun + 1 : 0;
                }
                // The same end test at the block's boundary, so the render can also end exactly
                // where a block ends.
                if (position + n >= inputLength && quietRun >= quietNeeded)
                    totalLength = position + n;
            }

            for (int c = 0; c < 2; ++c)
            {
                const float* data = block.getReadPointer (c);
                for (int s = 0; s < n; ++s)
                {
                    peak = juce::jmax (peak, std::abs (data[s]));
                    sumOfSquares += static_cast<double> (data[s]) * data[s];
                }
            }

            if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            {
                error = "writing OUT failed";
                return 2;
            }
        }

        // Deleting the writer finishes the WAV header and closes the temporary file before the
        // file is moved into place.
        writer.reset();

        // The RMS is taken over both channels together, which is why the count is doubled:
        // sumOfSquares / (2 * totalLength).
        const double rms = totalLength > 0 ? std::sqrt (sumOfSquares / (2.0 * static_cast<double> (totalLength))) : 0.0;

        juce::StringArray changed;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (std::abs (ranged->getValue() - ranged->getDefaultValue()) > 1.0e-6f)
                    changed.add (ranged->getParameterID() + "=" + ranged->getCurrentValueAsText());

        summary = (demo ? juce::String ("demo") : options.input.getFileName()) + " -> " + options.output.getFileName()
                  + ": " + juce::String (sampleRate, 0) + " Hz, block " + juce::String (blockSize) + ", "
                  + juce::String (processor.getCurrentBpm(), 2) + " BPM"
                  + (options.preset.isNotEmpty() ? ", preset " + options.preset : juce::String())
                  + (options.stateIn != juce::File() ? ", state " + options.stateIn.getFileName() : juce::String())
                  + ", settings [" + changed.joinIntoString (" ") + "]" + ", length "
                  + juce::String (static_cast<double> (totalLength) / sampleRate, 3) + " s ("
                  + juce::String (totalLength) + " samples)" + ", peak " + juce::String (toDecibels (peak), 2)
                  + " dBFS, RMS " + juce::String (toDecibels (static_cast<float> (rms)), 2) + " dBFS";
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write OUT '" + options.output.getFullPathName() + "'";
        return 2;
    }

    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        // Saved after rendering, so the state reflects the processor as it ended up.
        processor.getStateInformation (state);
        if (! options.stateOut.replaceWithData (state.getData(), state.getSize()))
        {
            error = "cannot write the state file '" + options.stateOut.getFullPathName() + "'";
            return 2;
        }
    }

    return 0;
}
// Draws the editor for the chosen settings into a PNG file, optionally with a note list open or a
// tooltip shown. It returns 2 with error set on failure, and the picture's size is reported in
// summary.
int runSnapshot (const RenderOptions& options, juce::String& summary, juce::String& error)
{
    if (auto problem = checkWritable (options.snapshot, "the snapshot"); problem.isNotEmpty())
    {
        error = problem;
        return 2;
    }

    TAVLOAudioProcessor processor;
    processor.feed.reset(); // the picture shows no announcement and asks no web service

    // The same order as a render, without the demo values: preset, then state file, then --set
    // values.
    if (! applyPreset (processor, options.preset, error) || ! loadState (processor, options.stateIn, error)
        || ! applySettings (processor, options.settings, error))
        return 2;

    // The size asked for, whatever size the user's windows open at.
    const auto editor = std::make_unique<TAVLOAudioProcessorEditor> (processor);
    editor->setZoomPercent (options.snapshotZoom);
    // The editor's and the glow's timers are stopped so that only the manual ticks below move
    // them, which keeps the picture the same from one run to the next.
    editor->stopTimer();
    auto& glow = *editor->glowOverlay;
    glow.stopTimer();

    // Half a second of the window's life, tick by tick: the knobs sweep up to their values
    // and the glow's opening pulse rises. The pointer is kept in the middle of the panel,
    // where the silhouette hides its glow, so that the picture does not depend on it.
    for (int tick = 0; tick < 15; ++tick)
    {
        editor->timerCallback();
        // Set again before every glow tick, so nothing from the editor's tick can move the pointer
        // between ticks.
        glow.pointerX = 0.5f;
        glow.pointerY = 0.5f;
        glow.timerCallback();
    }

    juce::String shown = "the window";

    if (options.snapshotList != 0)
    {
        // The 1-to-4 line number counts from 1, so the selector index is one less.
        auto& list = *editor->noteSelectors[(size_t) options.snapshotList - 1];
        const auto origin = list.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // A left click at the list's centre, sent directly to the list, opens it as a user's click
        // would.
        list.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                          origin,
                                          juce::ModifierKeys::leftButtonModifier,
                                          juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation,
                                          juce::MouseInputSource::defaultRotation,
                                          juce::MouseInputSource::defaultTiltX,
                                          juce::MouseInputSource::defaultTiltY,
                                          &list,
                                          &list,
                                          now,
                                          origin,
                                          now,
                                          1,
                                          false));

        // The pointer resting on the current note.
        list.hoveredIndex = list.getSelectedId() - 1;
        shown = "line " + juce::String (options.snapshotList) + "'s note list";
    }
    else if (options.snapshotTooltip)
    {
        auto* handle = editor->feedbackSliders[0];
        editor->hoveredComponent = handle;
        editor->updateTooltipForComponent (handle);
        shown = "the tooltip \"" + editor->tooltipLabel.getText() + "\"";
    }

    // Drawn at the window's zoom, as the screen would show it on a display of scale 1.
    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds(), true, editor->getZoom());

    juce::TemporaryFile temporary (options.snapshot);
    {
        // The stream is closed at the end of this block, so the PNG is complete on disk before the
        // temporary file is moved over the target.
        auto stream = temporary.getFile().createOutputStream();
        juce::PNGImageFormat png;
        if (stream == nullptr || ! png.writeImageToStream (picture, *stream))
        {
            error = "cannot write the snapshot '" + options.snapshot.getFullPathName() + "'";
            return 2;
        }
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write the snapshot '" + options.snapshot.getFullPathName() + "'";
        return 2;
    }

    summary = "snapshot -> " + options.snapshot.getFileName() + ": " + juce::String (picture.getWidth()) + " x "
              + juce::String (picture.getHeight()) + " PNG of " + shown;
    return 0;
}
} // namespace tavlo
