#pragma once

#include "AnnouncementFeed.h"
#include "DelayEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace ParamIDs
{
inline const juce::String DELAY1_ENABLED { "delay1_enabled" };
inline const juce::String DELAY1_NOTE { "delay1_note" };
inline const juce::String DELAY1_MODE { "delay1_mode" };
inline const juce::String DELAY1_FEEDBACK { "delay1_feedback" };
inline const juce::String DELAY1_TONE { "delay1_tone" };
inline const juce::String DELAY1_VOLUME { "delay1_volume" };
inline const juce::String DELAY2_ENABLED { "delay2_enabled" };
inline const juce::String DELAY2_NOTE { "delay2_note" };
inline const juce::String DELAY2_MODE { "delay2_mode" };
inline const juce::String DELAY2_FEEDBACK { "delay2_feedback" };
inline const juce::String DELAY2_TONE { "delay2_tone" };
inline const juce::String DELAY2_VOLUME { "delay2_volume" };
inline const juce::String DELAY3_ENABLED { "delay3_enabled" };
inline const juce::String DELAY3_NOTE { "delay3_note" };
inline const juce::String DELAY3_MODE { "delay3_mode" };
inline const juce::String DELAY3_FEEDBACK { "delay3_feedback" };
inline const juce::String DELAY3_TONE { "delay3_tone" };
inline const juce::String DELAY3_VOLUME { "delay3_volume" };
inline const juce::String DELAY4_ENABLED { "delay4_enabled" };
inline const juce::String DELAY4_NOTE { "delay4_note" };
inline const juce::String DELAY4_MODE { "delay4_mode" };
inline const juce::String DELAY4_FEEDBACK { "delay4_feedback" };
inline const juce::String DELAY4_TONE { "delay4_tone" };
inline const juce::String DELAY4_VOLUME { "delay4_volume" };
inline const juce::String MIX { "mix" };
inline const juce::String TEMPO_OVERRIDE_BPM { "tempo_override_bpm" };
} // namespace ParamIDs

class TAVLOAudioProcessor : public juce::AudioProcessor
{
public:
    struct NoteValue
    {
        float beats;
        const char* name;
    };

    static const std::array<NoteValue, 18> NOTE_VALUES;

    // The texts of the note and mode choices, in choice order.
    static const juce::StringArray& getNoteChoices();
    static const juce::StringArray& getModeChoices();

    static constexpr int numLines = DelayEngine::numLines;
    static constexpr std::array<int, numLines> lineSeeds = DelayEngine::lineSeeds;

    TAVLOAudioProcessor();
    ~TAVLOAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Value-to-text functions of the float parameters.
    static juce::String percentageText (float value, int maximumLength = 0);
    static juce::String toneText (float value, int maximumLength = 0);
    static juce::String tempoText (float value, int maximumLength = 0);

    // Delay of a note choice (1 to 18) in whole samples at a tempo and rate; 0 for "off"
    // or anything out of range, at most the delay buffers' length.
    static int delaySamplesFor (int noteChoice, double bpm, double sampleRate) noexcept;

    // The engine's settings for the next block: the parameters' current values and the
    // tempo in use.
    DelayEngine::BlockSettings readBlockSettings() const noexcept;

    // False when a state block's XML text could trip the framework's XML reader: broken
    // UTF-8, or a processing instruction after the declaration.
    static bool hasValidText (const void* data, int sizeInBytes);

    // True for text that reads completely as a finite decimal number.
    static bool isFiniteNumberText (const juce::String& text);

    double getCurrentBpm() const noexcept { return currentBpm.load (std::memory_order_relaxed); }

    // Sends one analytics request ("shown", "clicked" or "dismissed") for an announcement.
    // Queued to the feed's worker: it never blocks the caller.
    void trackAnnouncementAction (const juce::String& announcementId, const juce::String& action);

    std::atomic<bool> audioActive { false };
    std::vector<Announcement> announcements;

    // The announcement service; declared after the list so that it goes first, and
    // replaceable so that tests can point it at a local service.
    std::unique_ptr<AnnouncementFeed> feed = std::make_unique<AnnouncementFeed>();

    juce::AudioProcessorValueTreeState parameters;

private:
    struct LineParameters
    {
        std::atomic<float>* note = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* feedback = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* volume = nullptr;
        std::atomic<float>* enabled = nullptr; // the switch that silences the line
    };

    // Announces every parameter's current value to an LV2 host (no-op in other formats).
    void announceParametersToLv2Host();

    void processChunk (juce::AudioBuffer<float>& buffer);
    void updateTempo();

    DelayEngine engine;
    std::atomic<double> currentBpm { 120.0 }; // written by the audio thread, read by the host's for the tail
    std::array<LineParameters, numLines> lineParameters {};
    std::atomic<float>* mixParameter = nullptr;

    // The tempo used while the host reports none.
    std::atomic<float>* tempoOverrideParameter = nullptr;
    bool hostTempoSeen = false;
    std::atomic<double> hostBpmForTail { 0.0 }; // the last host tempo, for the tail; 0 until one arrives

    // A view onto the host's buffer for blocks longer than the prepared size.
    juce::AudioBuffer<float> chunkView;
    std::array<float*, 8> chunkChannels {};
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TAVLOAudioProcessor)
};
