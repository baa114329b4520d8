#include "PluginProcessor.h"

#if __has_include("PluginEditor.h")
    #include "PluginEditor.h"
    #define TAVLO_HAS_EDITOR 1
#else
    #define TAVLO_HAS_EDITOR 0
#endif

#include <cmath>

const std::array<TAVLOAudioProcessor::NoteValue, 18> TAVLOAudioProcessor::NOTE_VALUES { {
    { 4.0f, "1 Bar" },
    { 8.0f / 3.0f, "1 Bar T" },
    { 6.0f, "1 Bar D" },
    { 2.0f, "2nd" },
    { 4.0f / 3.0f, "2nd T" },
    { 3.0f, "2nd D" },
    { 1.0f, "4th" },
    { 2.0f / 3.0f, "4th T" },
    { 1.5f, "4th D" },
    { 0.5f, "8th" },
    { 1.0f / 3.0f, "8th T" },
    { 0.75f, "8th D" },
    { 0.25f, "16th" },
    { 1.0f / 6.0f, "16th T" },
    { 0.375f, "16th D" },
    { 0.125f, "32nd" },
    { 1.0f / 12.0f, "32nd T" },
    { 0.1875f, "32nd D" },
} };

const juce::StringArray& TAVLOAudioProcessor::getNoteChoices()
{
    static const juce::StringArray choices { "off",  "1",    "1T",    "1D",    "1/2",   "1/2T", "1/2D",
                                             "1/4",  "1/4T", "1/4D",  "1/8",   "1/8T",  "1/8D", "1/16",
                                             "1/16T", "1/16D", "1/32", "1/32T", "1/32D" };
    return choices;
}

const juce::StringArray& TAVLOAudioProcessor::getModeChoices()
{
    static const juce::StringArray choices { "Standard", "Ping-Pong", "Offset" };
    return choices;
}

//==============================================================================
juce::String TAVLOAudioProcessor::percentageText (float value, int)
{
    // The host hands over values that went through normalisation and back, so 0.3 arrives
    // as 0.29999998. Within a hair of a whole percentage, show that percentage.
    const float scaled = value * 100.0f;
    const float nearest = std::round (scaled);
    return juce::String (static_cast<int> (std::abs (scaled - nearest) < 1.0e-3f ? nearest : scaled)) + "%";
}

juce::String TAVLOAudioProcessor::toneText (float value, int)
{
    const float d = value - 0.5f;

    if (d > 0.01f)
        return "Bright " + juce::String (static_cast<int> ((value - 0.5f) * 200.0f)) + "%";

    if (d < -0.01f)
        return "Dark " + juce::String (static_cast<int> ((0.5f - value) * 200.0f)) + "%";

    return "Neutral";
}

juce::String TAVLOAudioProcessor::tempoText (float value, int)
{
    return juce::String (static_cast<int> (value)) + " BPM";
}

juce::AudioProcessorValueTreeState::ParameterLayout TAVLOAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    using TextFunction = std::function<juce::String (float, int)>;

    const auto addFloat = [&layout] (const juce::String& id,
                                     const juce::String& name,
                                     float minimum,
                                     float maximum,
                                     float step,
                                     float defaultValue,
                                     TextFunction toText)
    {
        layout.add (std::make_unique<Float> (juce::ParameterID { id, 0 },
                                             name,
                                             juce::NormalisableRange<float> (minimum, maximum, step),
                                             defaultValue,
                                             juce::String(),
                                             juce::AudioProcessorParameter::genericParameter,
                                             std::move (toText),
                                             nullptr));
    };

    static constexpr std::array<int, numLines> defaultNotes { 13, 10, 7, 4 };

    for (int line = 0; line < numLines; ++line)
    {
        const auto prefix = "delay" + juce::String (line + 1) + "_";
        const auto label = "Delay " + juce::String (line + 1) + " ";

        layout.add (std::make_unique<Bool> (juce::ParameterID { prefix + "enabled", 0 }, label + "Enabled", true));
        layout.add (std::make_unique<Choice> (juce::ParameterID { prefix + "note", 0 },
                                              label + "Note",
                                              getNoteChoices(),
                                              defaultNotes[(size_t) line]));
        layout.add (std::make_unique<Choice> (juce::ParameterID { prefix + "mode", 0 },
                                              label + "Mode",
                                              getModeChoices(),
                                              0));
        addFloat (prefix + "feedback", label + "Feedback", 0.0f, 0.95f, 0.01f, 0.3f, percentageText);
        addFloat (prefix + "tone", label + "Tone", 0.0f, 1.0f, 0.01f, 0.5f, toneText);
        addFloat (prefix + "volume", label + "Volume", 0.0f, 1.0f, 0.01f, 0.5f, percentageText);
    }

    addFloat (ParamIDs::MIX, "Mix", 0.0f, 1.0f, 0.01f, 1.0f, percentageText);
    addFloat (ParamIDs::TEMPO_OVERRIDE_BPM, "Tempo Override BPM", 40.0f, 240.0f, 1.0f, 120.0f, tempoText);

    return layout;
}

//==============================================================================
TAVLOAudioProcessor::TAVLOAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("Parameters"), createParameterLayout())
{
}

TAVLOAudioProcessor::~TAVLOAudioProcessor() = default;

const juce::String TAVLOAudioProcessor::getName() const { return "TAVLO"; }
bool TAVLOAudioProcessor::acceptsMidi() const { return false; }
bool TAVLOAudioProcessor::producesMidi() const { return false; }
bool TAVLOAudioProcessor::isMidiEffect() const { return false; }
double TAVLOAudioProcessor::getTailLengthSeconds() const { return 6.0; }
int TAVLOAudioProcessor::getNumPrograms() { return 1; }
int TAVLOAudioProcessor::getCurrentProgram() { return 0; }
void TAVLOAudioProcessor::setCurrentProgram (int) {}
// The one program has a name: the VST3 wrapper lists it as a factory preset, and hosts
// and validators reject or show blank a preset without one.
const juce::String TAVLOAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void TAVLOAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TAVLOAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainInputChannelSet();
    const auto output = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.getMainOutputChannelSet();

    const int ins = input.size();
    return ins >= 1 && ins <= 2 && output.size() == 2;
}

//==============================================================================
void TAVLOAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int outs = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec { sampleRate,
                                        static_cast<juce::uint32> (juce::jmax (0, samplesPerBlock)),
                                        static_cast<juce::uint32> (outs) };

    for (size_t i = 0; i < delayLines.size(); ++i)
        delayLines[i].prepare (spec, lineSeeds[i]);

    const int preparedSize = juce::jmax (0, samplesPerBlock);
    for (auto* scratch : { &dryBuffer, &wetBuffer, &lineBuffer })
        if (scratch->getNumChannels() != outs || scratch->getNumSamples() != preparedSize)
            scratch->setSize (outs, preparedSize, false, false, false);

    preparedBlockSize = preparedSize;

    for (int line = 0; line < numLines; ++line)
    {
        const auto prefix = "delay" + juce::String (line + 1) + "_";
        auto& p = lineParameters[(size_t) line];
        p.note = parameters.getRawParameterValue (prefix + "note");
        p.mode = parameters.getRawParameterValue (prefix + "mode");
        p.feedback = parameters.getRawParameterValue (prefix + "feedback");
        p.tone = parameters.getRawParameterValue (prefix + "tone");
        p.volume = parameters.getRawParameterValue (prefix + "volume");
        enabledParameters[(size_t) line] = parameters.getRawParameterValue (prefix + "enabled");
    }

    mixParameter = parameters.getRawParameterValue (ParamIDs::MIX);
    tempoOverrideParameter = parameters.getRawParameterValue (ParamIDs::TEMPO_OVERRIDE_BPM);

    currentBpm = 120.0;
    hostTempoSeen = false;

    announceParametersToLv2Host();
}

void TAVLOAudioProcessor::releaseResources()
{
    dryBuffer.clear();
    wetBuffer.clear();
    lineBuffer.clear();
}

//==============================================================================
int TAVLOAudioProcessor::delaySamplesFor (int noteChoice, double bpm, double sampleRate) noexcept
{
    const int k = noteChoice - 1;
    if (k < 0 || k > 17)
        return 0;

    const double exact = static_cast<double> (NOTE_VALUES[(size_t) k].beats) * (60000.0 / bpm) * sampleRate / 1000.0;

    // Compare before converting: a huge value must not overflow the integer.
    if (! (exact < 288000.0))
        return exact >= 288000.0 ? 288000 : 0;

    const int samples = static_cast<int> (exact);
    if (samples > 287999)
        return 288000;
    return samples <= 0 ? 0 : samples;
}

void TAVLOAudioProcessor::updateTempo()
{
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
            {
                if (*bpm > 0.0)
                {
                    currentBpm = *bpm;
                    hostTempoSeen = true;
                    return;
                }
            }
        }
    }

    // Until a host reports a tempo, the tempo override drives the delay times.
    if (! hostTempoSeen && tempoOverrideParameter != nullptr)
    {
        const double overrideBpm = static_cast<double> (tempoOverrideParameter->load (std::memory_order_relaxed));
        if (overrideBpm > 0.0)
            currentBpm = overrideBpm;
    }
}

void TAVLOAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (dryBuffer.getNumChannels() == 0 || preparedBlockSize <= 0)
        return; // not prepared: the host's audio passes untouched

    const int n = buffer.getNumSamples();
    if (n <= preparedBlockSize)
    {
        processChunk (buffer);
        return;
    }

    // A block longer than announced: work through it in prepared-size pieces rather than
    // overrun the scratch buffers.
    const int channels = juce::jmin (buffer.getNumChannels(), static_cast<int> (chunkChannels.size()));
    for (int start = 0; start < n; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, n - start);
        for (int c = 0; c < channels; ++c)
            chunkChannels[(size_t) c] = buffer.getWritePointer (c, start);
        chunkView.setDataToReferTo (chunkChannels.data(), channels, length);
        processChunk (chunkView);
    }
}

void TAVLOAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const int ins = getTotalNumInputChannels();
    const int outs = juce::jmin (getTotalNumOutputChannels(), dryBuffer.getNumChannels());
    const int n = buffer.getNumSamples();

    if (ins == 1 && outs >= 2 && n > 0 && ! buffer.hasBeenCleared() && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int c = juce::jmax (2, ins); c < juce::jmin (outs, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, n);

    if (buffer.getNumChannels() < 2)
        return;

    updateTempo();

    const int channelsToUse = juce::jmin (outs, buffer.getNumChannels());

    if (n >= 1 && channelsToUse >= 1)
        for (int c = 0; c < channelsToUse; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, n);

    wetBuffer.clear();

    for (int line = 0; line < numLines; ++line)
        processLine (line, n, channelsToUse);

    const float m = mixParameter != nullptr ? mixParameter->load (std::memory_order_relaxed) : 1.0f;

    for (int c = 0; c < channelsToUse; ++c)
    {
        buffer.applyGain (c, 0, n, 1.0f - m);
        buffer.addFrom (c, 0, wetBuffer, c, 0, n, m);
    }

    bool active = false;
    if (n > 0)
    {
        const float* out = buffer.getReadPointer (0);
        float sum = 0.0f;
        for (int s = 0; s < n; ++s)
            sum += out[s] * out[s];
        active = std::sqrt (sum / static_cast<float> (n)) > 0.001f;
    }
    audioActive.store (active, std::memory_order_relaxed);
}

namespace
{
// True if every sample of the first numSamples of each channel is a finite number.
bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    float probe = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int s = 0; s < numSamples; ++s)
            probe += data[s] * 0.0f; // stays 0 unless a sample is NaN or infinite
    }
    return probe == 0.0f;
}
} // namespace

bool TAVLOAudioProcessor::isFiniteNumberText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE") || ! trimmed.containsAnyOf ("0123456789"))
        return false;

    auto cursor = trimmed.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (cursor);
    return cursor.isEmpty() && std::isfinite (value);
}

void TAVLOAudioProcessor::processLine (int lineNumber, int n, int outs)
{
    const auto& p = lineParameters[(size_t) lineNumber];
    auto& L = delayLines[(size_t) lineNumber];

    if (p.note == nullptr || p.mode == nullptr || p.feedback == nullptr || p.tone == nullptr || p.volume == nullptr)
        return;

    const int note = static_cast<int> (p.note->load (std::memory_order_relaxed));
    if (note == 0)
        return;

    if (auto* enabled = enabledParameters[(size_t) lineNumber])
        if (enabled->load (std::memory_order_relaxed) < 0.5f)
            return; // switched off: silenced and frozen just like "off"

    L.mode = static_cast<int> (p.mode->load (std::memory_order_relaxed));
    L.lineIndex = lineNumber;
    L.feedback = juce::jlimit (0.0f, 0.95f, p.feedback->load (std::memory_order_relaxed));
    const float tone = juce::jlimit (0.0f, 1.0f, p.tone->load (std::memory_order_relaxed));
    const float volume = p.volume->load (std::memory_order_relaxed);

    L.tone.setGainsFromTone (tone);

    L.delaySamples = delaySamplesFor (note, currentBpm, getSampleRate());

    if (n >= 1 && outs >= 1)
        for (int c = 0; c < outs; ++c)
            lineBuffer.copyFrom (c, 0, dryBuffer, c, 0, n);

    if (L.delaySamples != 0 && lineBuffer.getNumChannels() >= 2)
    {
        const float D = static_cast<float> (L.delaySamples);
        L.leftDelay.setDelay (D + L.randomOffset);
        L.rightDelay.setDelay (D + L.randomOffset);
        if (L.mode == 2)
            L.offsetDelay.setDelay (D / 3.0f);

        float* left = lineBuffer.getWritePointer (0);
        float* right = lineBuffer.getWritePointer (1);
        const float fb = L.feedback;
        const bool even = (L.lineIndex % 2) == 0;

        if (L.mode == 2)
        {
            for (int s = 0; s < n; ++s)
            {
                const float in = (left[s] + right[s]) * 0.5f;
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);
                const float x = in + ((a + b) * 0.5f) * fb;

                if (even)
                {
                    L.leftDelay.pushSample (0, x);
                    L.offsetDelay.pushSample (0, x);
                    const float c = L.offsetDelay.popSample (0);
                    L.rightDelay.pushSample (0, c);
                }
                else
                {
                    L.rightDelay.pushSample (0, x);
                    L.offsetDelay.pushSample (0, x);
                    const float c = L.offsetDelay.popSample (0);
                    L.leftDelay.pushSample (0, c);
                }

                left[s] = a;
                right[s] = b;
            }
        }
        else if (L.mode == 1)
        {
            for (int s = 0; s < n; ++s)
            {
                const float in = (left[s] + right[s]) * 0.5f;
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);

                if (even)
                {
                    L.leftDelay.pushSample (0, in + b * fb);
                    L.rightDelay.pushSample (0, a * 0.98f);
                }
                else
                {
                    L.rightDelay.pushSample (0, in + a * fb);
                    L.leftDelay.pushSample (0, b * 0.98f);
                }

                left[s] = a;
                right[s] = b;
            }
        }
        else
        {
            const float level = (1.0f + static_cast<float> (L.lineIndex) * -0.05f) * 0.7f;

            for (int s = 0; s < n; ++s)
            {
                const float a = L.leftDelay.popSample (0);
                const float b = L.rightDelay.popSample (0);

                L.leftDelay.pushSample (0, left[s] + a * fb);
                L.rightDelay.pushSample (0, right[s] + b * fb);

                const float mid = (a + b) * 0.5f;
                const float side = (a - b) * 0.5f;
                const auto [wideLeft, wideRight] = L.decorrelator.process (mid);

                left[s] = (wideLeft * 0.5f * 0.5f + wideLeft) * level + (mid + side);
                right[s] = (wideRight * 0.5f * 0.5f + wideRight) * level + (mid - side);
            }
        }

        if (std::abs (tone - L.tone.lastTone) > 0.001f)
        {
            L.tone.updateFilters();
            L.tone.lastTone = tone;
        }

        for (int s = 0; s < n; ++s)
        {
            left[s] = L.tone.highShelfLeft.processSample (L.tone.lowShelfLeft.processSample (left[s]));
            right[s] = L.tone.highShelfRight.processSample (L.tone.lowShelfRight.processSample (right[s]));
        }

        // A NaN or infinity from upstream would otherwise circulate in the feedback loop
        // for ever: once it reaches the line's output, start the line afresh.
        if (! isFinite (lineBuffer, 2, n))
            L.clearMemory();
    }

    for (int c = 0; c < lineBuffer.getNumChannels(); ++c)
        lineBuffer.applyGain (c, 0, n, volume);

    if (outs >= 1 && n >= 1)
        for (int c = 0; c < outs; ++c)
            wetBuffer.addFrom (c, 0, lineBuffer, c, 0, n, 1.0f);
}

//==============================================================================
bool TAVLOAudioProcessor::hasValidText (const void* data, int sizeInBytes)
{
    // The framework's XML reader steps over multi-byte sequences without checking where the
    // text ends, so a block with broken UTF-8 could make it read past the block. Such a
    // block is not one of ours: it is refused before it reaches the reader.
    if (sizeInBytes <= 8)
        return true; // too short to be parsed at all

    const auto* bytes = static_cast<const char*> (data);
    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return true; // never parsed

    const int textLength = juce::jmin (length, sizeInBytes - 8);
    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return false;

    // The same reader never returns from a processing instruction ("<?...?>") inside the
    // document. Ours carry one only as the XML declaration at the very start.
    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);
    auto body = text.trimStart();
    if (body.startsWith ("<?"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);
    return ! body.contains ("<?");
}

void TAVLOAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TAVLOAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (! hasValidText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    // A value that is not a finite number would set its parameter to garbage (or to its
    // default, if absent): such an entry keeps the parameter's current value instead.
    for (int i = 0; i < restored.getNumChildren(); ++i)
    {
        auto child = restored.getChild (i);
        const auto id = child.getProperty ("id").toString();
        auto* current = parameters.getRawParameterValue (id);

        if (current != nullptr && ! isFiniteNumberText (child.getProperty ("value").toString()))
            child.setProperty ("value", current->load(), nullptr);
    }

    parameters.replaceState (restored);
    announceParametersToLv2Host();
}

void TAVLOAudioProcessor::announceParametersToLv2Host()
{
    // The LV2 wrapper sends a parameter to the host (a patch:Set on its output port, written
    // in the next run) only when the parameter reports a change. A restore reports only the
    // values that differ from the current ones, and a fresh instance reports none, so the
    // host would show its own guess for the rest. Reporting every parameter once, with its
    // unchanged value, makes the wrapper send them all. This runs on the thread that restores
    // or prepares, never on the audio thread; the wrapper's run() only reads the lock-free
    // flags that its listener sets here.
    // Other formats' hosts read the values themselves, and the VST3 wrapper would take such
    // a report as an edit by the user, so this is for LV2 only.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

//==============================================================================
void TAVLOAudioProcessor::trackAnnouncementAction (const juce::String& announcementId, const juce::String& action)
{
    if (feed != nullptr)
        feed->track (announcementId, action);
}

//==============================================================================
juce::AudioProcessorEditor* TAVLOAudioProcessor::createEditor()
{
#if TAVLO_HAS_EDITOR
    return new TAVLOAudioProcessorEditor (*this);
#else
    return new juce::GenericAudioProcessorEditor (*this);
#endif
}

bool TAVLOAudioProcessor::hasEditor() const { return true; }

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TAVLOAudioProcessor();
}
