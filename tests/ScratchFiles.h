/*
 * Helpers for tests that write audio to disk. writeWav and readWav carry float buffers through WAV
 * files. ScratchFolderTest gives each test a fresh directory at a temporary-file path, creating it
 * in SetUp and deleting it with its contents in TearDown. SetUp must run before file() builds
 * paths inside that folder, and the gtest fixture makes sure of that.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace testing_support
{
// Writes the audio as a 32-bit float WAV file.
inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    // The old file is deleted first so the new stream starts from an empty file rather than after
    // any existing content.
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
    // The older call does not take ownership when it fails, so the stream is released only on
    // success. That way the writer owns it exactly once, and otherwise the unique_ptr deletes it.
    if (writer != nullptr)
        stream.release();
#endif
    ASSERT_NE (writer, nullptr);
    // The writer finishes the file when it is destroyed at the end of this function, so read the
    // file back only after writeWav returns.
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Reads a WAV file; no audio when it cannot be read.
inline juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    // The reader is told to delete the input stream. A missing or unreadable file gives nullptr,
    // an empty buffer is returned, and rate is left as the caller passed it.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A test with a folder of its own for the files it writes, removed afterwards.
class ScratchFolderTest : public ::testing::Test
{
protected:
    // Only the unique path of this temporary file is used, and SetUp creates a directory at that
    // path.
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
} // namespace testing_support
