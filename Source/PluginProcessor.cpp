#include "PluginProcessor.h"

#if __has_include("PluginEditor.h")
    #include "PluginEditor.h"
    #define TAVLO_HAS_EDITOR 1
#else
    #define TAVLO_HAS_EDITOR 0
#endif

#include "TailLength.h"

#include <cmath>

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

    const auto addFloat = [&layout] (const juce::ParameterID& id,
                                     const juce::String& name,
                                     float minimum,
                                     float maximum,
                                     float step,
                                     float defaultValue,
                                     TextFunction toText)
    {
        layout.add (std::make_unique<Float> (id,
                                             name,
                                             juce::NormalisableRange<float> (minimum, maximum, step),
                                             defaultValue,
                                             juce::String(),
                                             juce::AudioProcessorParameter::genericParameter,
                                             std::move (toText),
                                             nullptr));
    };

    // "1/16", "1/8", "1/4" and "1/2" on lines 1 to 4.
    static constexpr std::array<int, numLines> defaultNotes { 13, 10, 7, 4 };

    for (int line = 0; line < numLines; ++line)
    {
        const auto id = [line] (LineField field) { return juce::ParameterID { ParamIDs::forLine (line, field), 0 }; };
        const auto label = "Delay " + juce::String (line + 1) + " ";

        layout.add (std::make_unique<Bool> (id (LineField::enabled), label + "Enabled", true));
        layout.add (std::make_unique<Choice> (
            id (LineField::note), label + "Note", noteChoices(), defaultNotes[(size_t) line]));
        layout.add (std::make_unique<Choice> (
            id (LineField::mode), label + "Mode", stereoModeChoices(), static_cast<int> (StereoMode::standard)));
        addFloat (id (LineField::feedback),
                  label + "Feedback",
                  0.0f,
                  DelayEngine::maximumFeedback,
                  0.01f,
                  0.3f,
                  percentageText);
        addFloat (id (LineField::tone), label + "Tone", 0.0f, 1.0f, 0.01f, 0.5f, toneText);
        addFloat (id (LineField::volume), label + "Volume", 0.0f, 1.0f, 0.01f, 0.5f, percentageText);
    }

    addFloat ({ ParamIDs::MIX, 0 }, "Mix", 0.0f, 1.0f, 0.01f, 1.0f, percentageText);
    addFloat ({ ParamIDs::TEMPO_OVERRIDE_BPM, 0 }, "Tempo Override BPM", 40.0f, 240.0f, 1.0f, 120.0f, tempoText);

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
        const auto value = [this, line] (LineField field)
        { return parameters.getRawParameterValue (ParamIDs::forLine (line, field)); };
        auto& p = lineParameters[(size_t) line];
        p.note = value (LineField::note);
        p.mode = value (LineField::mode);
        p.feedback = value (LineField::feedback);
        p.tone = value (LineField::tone);
        p.volume = value (LineField::volume);
        p.enabled = value (LineField::enabled);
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
    engine.prepare (sampleRate, samplesPerBlock);
    prepared = samplesPerBlock > 0 && getTotalNumOutputChannels() >= 2;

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
        s.mode = stereoModeFromChoice (static_cast<int> (p.mode->load (std::memory_order_relaxed)));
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

    if (! prepared)
        return; // the host's audio passes untouched

    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    if (ins == 1 && outs >= 2 && n > 0 && ! buffer.hasBeenCleared() && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    for (int c = juce::jmax (2, ins); c < juce::jmin (outs, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, n);

    if (buffer.getNumChannels() < 2)
        return;

    // The engine works through a block of any length in pieces of its own.
    updateTempo();
    const bool mayHoldSound = engine.process (buffer, readBlockSettings());

    audioActive.store (mayHoldSound && DelayEngine::rmsAbove (buffer.getReadPointer (0), n, activityThreshold),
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
