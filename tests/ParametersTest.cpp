/*
 * Checks the parameters the processor shows a host: their order, IDs, names, ranges, defaults and
 * default texts, the note and mode choice lists with the note table behind them, the text
 * functions, and feedback's upper limit. Each test builds its own processor, so no value set in
 * one test reaches another. Values are compared in the parameters' own units; only the host-facing
 * calls use the 0 to 1 range.
 */
#include "TestHelpers.h"

using namespace testing_support;

namespace
{
// One expected parameter; minimum, maximum and defaultValue are in the parameter's own units, not
// normalised.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* defaultText;
    float minimum;
    float maximum;
    float defaultValue;
};

// Host order, names, ranges and defaults of the 26 parameters.
const ParameterRow expectedParameters[] = {
    { "delay1_enabled", "Delay 1 Enabled", "On", 0, 1, 1 },
    { "delay1_note", "Delay 1 Note", "1/16", 0, 18, 13 },
    { "delay1_mode", "Delay 1 Mode", "Standard", 0, 2, 0 },
    { "delay1_feedback", "Delay 1 Feedback", "30%", 0, 0.95f, 0.3f },
    { "delay1_tone", "Delay 1 Tone", "Neutral", 0, 1, 0.5f },
    { "delay1_volume", "Delay 1 Volume", "50%", 0, 1, 0.5f },
    { "delay2_enabled", "Delay 2 Enabled", "On", 0, 1, 1 },
    { "delay2_note", "Delay 2 Note", "1/8", 0, 18, 10 },
    { "delay2_mode", "Delay 2 Mode", "Standard", 0, 2, 0 },
    { "delay2_feedback", "Delay 2 Feedback", "30%", 0, 0.95f, 0.3f },
    { "delay2_tone", "Delay 2 Tone", "Neutral", 0, 1, 0.5f },
    { "delay2_volume", "Delay 2 Volume", "50%", 0, 1, 0.5f },
    { "delay3_enabled", "Delay 3 Enabled", "On", 0, 1, 1 },
    { "delay3_note", "Delay 3 Note", "1/4", 0, 18, 7 },
    { "delay3_mode", "Delay 3 Mode", "Standard", 0, 2, 0 },
    { "delay3_feedback", "Delay 3 Feedback", "30%", 0, 0.95f, 0.3f },
    { "delay3_tone", "Delay 3 Tone", "Neutral", 0, 1, 0.5f },
    { "delay3_volume", "Delay 3 Volume", "50%", 0, 1, 0.5f },
    { "delay4_enabled", "Delay 4 Enabled", "On", 0, 1, 1 },
    { "delay4_note", "Delay 4 Note", "1/2", 0, 18, 4 },
    { "delay4_mode", "Delay 4 Mode", "Standard", 0, 2, 0 },
    { "delay4_feedback", "Delay 4 Feedback", "30%", 0, 0.95f, 0.3f },
    { "delay4_tone", "Delay 4 Tone", "Neutral", 0, 1, 0.5f },
    { "delay4_volume", "Delay 4 Volume", "50%", 0, 1, 0.5f },
    { "mix", "Mix", "100%", 0, 1, 1 },
    { "tempo_override_bpm", "Tempo Override BPM", "120 BPM", 40, 240, 120 },
};
} // namespace

TEST (Parameters, HostSeesTwentySixInOrderWithNamesRangesAndDefaults)
{
    TAVLOAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Stopping here keeps the loop from reading past the 26 rows of expectedParameters.
    ASSERT_EQ (parameters.size(), 26);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = expectedParameters[i];
        // A null result means a parameter that is not ranged, and the ASSERT ends the test before
        // it is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (row.id);

        EXPECT_EQ (parameter->getParameterID(), row.id);
        if (i < 24) // the lines' IDs, as the code spells them
        {
            EXPECT_EQ (ParamIDs::forLine (i / 6, static_cast<LineField> (i % 6)), row.id);
        }
        // 100 is a length limit long enough that no name is cut.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, row.minimum);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, row.maximum);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().skew, 1.0f);
        // The default is stored normalised; for the tempo, (120 − 40) / 200 = 0.4, and
        // convertFrom0to1 (0.4) gives back 120.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (getParameter (processor, row.id), row.defaultValue);
    }
}

TEST (Parameters, ChoiceListsAndNoteTable)
{
    TAVLOAudioProcessor processor;
    auto* note = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("delay2_note"));
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("delay2_mode"));
    ASSERT_NE (note, nullptr);
    ASSERT_NE (mode, nullptr);

    // Nineteen choices, with "off" first.
    EXPECT_EQ (note->choices.joinIntoString (","),
               "off,1,1T,1D,1/2,1/2T,1/2D,1/4,1/4T,1/4D,1/8,1/8T,1/8D,1/16,1/16T,1/16D,1/32,1/32T,1/32D");
    EXPECT_EQ (mode->choices.joinIntoString (","), "Standard,Ping-Pong,Offset");

    // Each choice's beats: straight lengths halve, triplets are two thirds, dotted one and a half.
    for (size_t k = 0; k < noteValues.size(); k += 3)
    {
        // noteValues has no entry for "off", so table index k is choice k + 1. Each group of three
        // starts with a straight length of 4 / 2^(k/3) beats: k = 9 gives 0.5 beats (1/8), and
        // index 10, its triplet, 1/3. The loop reads k + 1 and k + 2, so the table's length must
        // be a multiple of three.
        const float straight = noteValues[k].beats;
        EXPECT_FLOAT_EQ (straight, 4.0f / float (1 << (k / 3)));
        EXPECT_FLOAT_EQ (noteValues[k + 1].beats, straight * 2.0f / 3.0f);
        EXPECT_FLOAT_EQ (noteValues[k + 2].beats, straight * 1.5f);
    }
    EXPECT_STREQ (noteValues[10].label, "1/8T");
    EXPECT_STREQ (noteValues[10].name, "8th T");
    // An exact comparison: 1/32T is 0.125 × 2/3 = 1/12, as a float.
    EXPECT_EQ (noteValues[16].beats, 0.083333336f);
    EXPECT_EQ (note->choices, noteChoices());
    EXPECT_EQ (mode->choices, stereoModeChoices());
}

TEST (Parameters, ModeChoicesReadAsStereoModes)
{
    const struct
    {
        int choice;
        StereoMode mode;
        const char* text;
    } cases[] = {
        { 0, StereoMode::standard, "Standard" }, { 1, StereoMode::pingPong, "Ping-Pong" },
        { 2, StereoMode::offset, "Offset" },     { -1, StereoMode::standard, nullptr }, // outside the list: the default
        { 3, StereoMode::standard, nullptr },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (stereoModeFromChoice (c.choice), c.mode) << c.choice;
        // Out-of-range rows have no text, so choices is never indexed with −1 or 3.
        if (c.text != nullptr)
        {
            EXPECT_EQ (stereoModeChoices()[c.choice], c.text);
        }
    }
}

TEST (Parameters, TextFunctionsInSinglePrecision)
{
    const struct
    {
        // Every function is called with 0 for its int argument.
        juce::String (*function) (float, int);
        float value;
        // The rows show that the texts truncate in single precision. 0.52f lies just under 0.52,
        // so its distance from the 0.5 centre, scaled by 0.5, falls under 4 % and reads "Bright 3
        // %". 0.29999998 still reads 30 %, while 0.2999 reads 29 %. Tone has a "Neutral" band from
        // 0.49 to 0.51.
        const char* text;
    } cases[] = {
        { TAVLOAudioProcessor::percentageText, 0.3f, "30%" },
        { TAVLOAudioProcessor::percentageText, 0.95f, "95%" },
        { TAVLOAudioProcessor::percentageText, 1.0f, "100%" },
        { TAVLOAudioProcessor::percentageText, 0.29f, "29%" },
        { TAVLOAudioProcessor::percentageText, 0.57f, "57%" },
        { TAVLOAudioProcessor::percentageText, 0.29999998f, "30%" }, // 0.3 after normalising and back
        { TAVLOAudioProcessor::percentageText, 0.2999f, "29%" },
        { TAVLOAudioProcessor::percentageText, 0.005f, "0%" },
        { TAVLOAudioProcessor::toneText, 0.0f, "Dark 100%" },
        { TAVLOAudioProcessor::toneText, 0.25f, "Dark 50%" },
        { TAVLOAudioProcessor::toneText, 0.49f, "Neutral" },
        { TAVLOAudioProcessor::toneText, 0.5f, "Neutral" },
        { TAVLOAudioProcessor::toneText, 0.51f, "Neutral" },
        { TAVLOAudioProcessor::toneText, 0.52f, "Bright 3%" },
        { TAVLOAudioProcessor::toneText, 0.53f, "Bright 5%" },
        { TAVLOAudioProcessor::toneText, 0.48f, "Dark 4%" },
        { TAVLOAudioProcessor::toneText, 0.01f, "Dark 98%" },
        { TAVLOAudioProcessor::toneText, 0.75f, "Bright 50%" },
        { TAVLOAudioProcessor::toneText, 1.0f, "Bright 100%" },
        { TAVLOAudioProcessor::tempoText, 120.0f, "120 BPM" },
        { TAVLOAudioProcessor::tempoText, 40.9f, "40 BPM" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.function (c.value, 0), c.text) << "value " << c.value;
}

TEST (Parameters, EveryFeedbackStepShowsItsOwnPercentage)
{
    TAVLOAudioProcessor processor;
    auto* feedback = processor.parameters.getParameter ("delay2_feedback");
    // All 96 steps from 0 % to 95 % must survive the trip to 0 to 1 (a division by the 0.95 range)
    // and back without losing a percent.
    for (int percent = 0; percent <= 95; ++percent)
    {
        feedback->setValueNotifyingHost (feedback->convertTo0to1 (static_cast<float> (percent) / 100.0f));
        EXPECT_EQ (feedback->getCurrentValueAsText(), juce::String (percent) + "%");
    }
}

TEST (Parameters, FeedbackCannotExceedItsRange)
{
    TAVLOAudioProcessor processor;
    auto* feedback = processor.parameters.getParameter ("delay3_feedback");
    // The top of the normalised range is the range's end, 0.95, not 1.
    feedback->setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (getParameter (processor, "delay3_feedback"), 0.95f);
    EXPECT_EQ (feedback->getCurrentValueAsText(), "95%");
}
