#pragma once

#include "AnnouncementFeed.h"
#include "DelayEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

class TAVLOAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numLines = DelayEngine::numLines;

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

    // Whether the last block's output (channel 0) had an RMS level above activityThreshold,
    // 0.001 or -60 dBFS: audio the window's glow answers to.
    static constexpr float activityThreshold = 0.001f;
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

    void updateTempo();

    DelayEngine engine;
    std::atomic<double> currentBpm { 120.0 }; // written by the audio thread, read by the host's for the tail
    std::array<LineParameters, numLines> lineParameters {};
    std::atomic<float>* mixParameter = nullptr;

    // The tempo used while the host reports none.
    std::atomic<float>* tempoOverrideParameter = nullptr;
    bool hostTempoSeen = false;
    std::atomic<double> hostBpmForTail { 0.0 }; // the last host tempo, for the tail; 0 until one arrives

    // Set by prepareToPlay for a block size above zero and a stereo output; until then the
    // host's audio passes untouched.
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TAVLOAudioProcessor)
};
