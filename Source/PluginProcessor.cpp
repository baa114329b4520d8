#include "PluginProcessor.h"

#if __has_include("PluginEditor.h")
    #include "PluginEditor.h"
    #define TAVLO_HAS_EDITOR 1
#else
    #define TAVLO_HAS_EDITOR 0
#endif

#include "TailLength.h"

#include <cmath>

const std::array<TAVLOAudioProcessor::NoteValue, 18> TAVLOAudioProcessor::NOTE_VALUES { {
    { DelayEngine::noteBeats[0], "1 Bar" },
    { DelayEngine::noteBeats[1], "1 Bar T" },
    { DelayEngine::noteBeats[2], "1 Bar D" },
    { DelayEngine::noteBeats[3], "2nd" },
    { DelayEngine::noteBeats[4], "2nd T" },
    { DelayEngine::noteBeats[5], "2nd D" },
    { DelayEngine::noteBeats[6], "4th" },
    { DelayEngine::noteBeats[7], "4th T" },
    { DelayEngine::noteBeats[8], "4th D" },
    { DelayEngine::noteBeats[9], "8th" },
    { DelayEngine::noteBeats[10], "8th T" },
    { DelayEngine::noteBeats[11], "8th D" },
    { DelayEngine::noteBeats[12], "16th" },
    { DelayEngine::noteBeats[13], "16th T" },
    { DelayEngine::noteBeats[14], "16th D" },
    { DelayEngine::noteBeats[15], "32nd" },
    { DelayEngine::noteBeats[16], "32nd T" },
    { DelayEngine::noteBeats[17], "32nd D" },
} };

const juce::StringArray& TAVLOAudioProcessor::getNoteChoices()
{
    static const juce::StringArray choices { "off",   "1",     "1T",   "1D",    "1/2",  "1/2T", "1/2D",
                                             "1/4",   "1/4T",  "1/4D", "1/8",   "1/8T", "1/8D", "1/16",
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
        layout.add (std::make_unique<Choice> (
            juce::ParameterID { prefix + "note", 0 }, label + "Note", getNoteChoices(), defaultNotes[(size_t) line]));
        layout.add (
            std::make_unique<Choice> (juce::ParameterID { prefix + "mode", 0 }, label + "Mode", getModeChoices(), 0));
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
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, juce::Identifier ("Parameters"), createParameterLayout())
{
    // The values the audio thread reads, looked up once: they live as long as the tree.
    for (int line = 0; line < numLines; ++line)
    {
        const auto prefix = "delay" + juce::String (line + 1) + "_";
        auto& p = lineParameters[(size_t) line];
        p.note = parameters.getRawParameterValue (prefix + "note");
        p.mode = parameters.getRawParameterValue (prefix + "mode");
        p.feedback = parameters.getRawParameterValue (prefix + "feedback");
        p.tone = parameters.getRawParameterValue (prefix + "tone");
        p.volume = parameters.getRawParameterValue (prefix + "volume");
        p.enabled = parameters.getRawParameterValue (prefix + "enabled");
        jassert (p.note != nullptr && p.mode != nullptr && p.feedback != nullptr && p.tone != nullptr
                 && p.volume != nullptr && p.enabled != nullptr);
    }

    mixParameter = parameters.getRawParameterValue (ParamIDs::MIX);
    tempoOverrideParameter = parameters.getRawParameterValue (ParamIDs::TEMPO_OVERRIDE_BPM);
    jassert (mixParameter != nullptr && tempoOverrideParameter != nullptr);
}

TAVLOAudioProcessor::~TAVLOAudioProcessor() = default;

const juce::String TAVLOAudioProcessor::getName() const { return "TAVLO"; }
bool TAVLOAudioProcessor::acceptsMidi() const { return false; }
bool TAVLOAudioProcessor::producesMidi() const { return false; }
bool TAVLOAudioProcessor::isMidiEffect() const { return false; }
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
    const int preparedSize = juce::jmax (0, samplesPerBlock);
    engine.prepare (sampleRate, preparedSize);
    preparedBlockSize = getTotalNumOutputChannels() >= 2 ? preparedSize : 0;

    currentBpm.store (120.0, std::memory_order_relaxed);
    hostTempoSeen = false;
    hostBpmForTail.store (0.0, std::memory_order_relaxed);

    announceParametersToLv2Host();
}

void TAVLOAudioProcessor::releaseResources()
{
    // The engine keeps its memory, and the echoes in it, until the next prepareToPlay.
}

//==============================================================================
int TAVLOAudioProcessor::delaySamplesFor (int noteChoice, double bpm, double sampleRate) noexcept
{
    return DelayEngine::delaySamplesFor (noteChoice, bpm, sampleRate);
}

DelayEngine::BlockSettings TAVLOAudioProcessor::readBlockSettings() const noexcept
{
    DelayEngine::BlockSettings settings;
    settings.bpm = currentBpm.load (std::memory_order_relaxed);
    settings.mix = mixParameter->load (std::memory_order_relaxed);

    for (size_t line = 0; line < settings.lines.size(); ++line)
    {
        const auto& p = lineParameters[line];
        auto& s = settings.lines[line];
        s.note = static_cast<int> (p.note->load (std::memory_order_relaxed));
        s.mode = static_cast<int> (p.mode->load (std::memory_order_relaxed));
        s.feedback = p.feedback->load (std::memory_order_relaxed);
        s.tone = p.tone->load (std::memory_order_relaxed);
        s.volume = p.volume->load (std::memory_order_relaxed);
        s.enabled = ! (p.enabled->load (std::memory_order_relaxed) < 0.5f);
    }

    return settings;
}

// Asked by the host on its own thread: worked out from the parameters' values and the tempo in
// use, without allocating or locking. Until a host tempo arrives, the tempo override counts.
double TAVLOAudioProcessor::getTailLengthSeconds() const
{
    auto settings = readBlockSettings();
    const double hostBpm = hostBpmForTail.load (std::memory_order_relaxed);
    settings.bpm =
        hostBpm > 0.0 ? hostBpm : static_cast<double> (tempoOverrideParameter->load (std::memory_order_relaxed));
    return TailLength::seconds (settings, getSampleRate());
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
                    currentBpm.store (*bpm, std::memory_order_relaxed);
                    hostTempoSeen = true;
                    hostBpmForTail.store (*bpm, std::memory_order_relaxed);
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
            currentBpm.store (overrideBpm, std::memory_order_relaxed);
    }
}

void TAVLOAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (preparedBlockSize <= 0)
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
    const int outs = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    if (ins == 1 && outs >= 2 && n > 0 && ! buffer.hasBeenCleared() && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int c = juce::jmax (2, ins); c < juce::jmin (outs, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, n);

    if (buffer.getNumChannels() < 2)
        return;

    updateTempo();
    const bool mayHoldSound = engine.process (buffer, readBlockSettings());

    audioActive.store (mayHoldSound && DelayEngine::rmsAbove (buffer.getReadPointer (0), n, 0.001f),
                       std::memory_order_relaxed);
}

bool TAVLOAudioProcessor::isFiniteNumberText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE") || ! trimmed.containsAnyOf ("0123456789"))
        return false;

    auto cursor = trimmed.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (cursor);
    return cursor.isEmpty() && std::isfinite (value);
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

    // A parameter the block does not name keeps its value too (the framework would reset it to
    // its default): a factory preset leaves the tempo override alone this way.
    for (auto* parameter : getParameters())
    {
        const auto& id = static_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        if (! restored.getChildWithProperty ("id", id).isValid())
            restored.appendChild (
                juce::ValueTree ("PARAM", { { "id", id }, { "value", parameters.getRawParameterValue (id)->load() } }),
                nullptr);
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TAVLOAudioProcessor(); }
