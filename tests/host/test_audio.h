// Audio files the host's tests feed to `run`, written through libsndfile
// (only in builds that read audio files).
#pragma once

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace levelscope::testing {

// samples are interleaved frames of channels; format is libsndfile's
// (SF_FORMAT_WAV | SF_FORMAT_FLOAT, ...).
inline ::testing::AssertionResult writeTestAudio(const std::string& path, const std::vector<float>& samples, int rate,
                                                 int format, int channels = 1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return ::testing::AssertionFailure() << path << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    if (written != frames)
        return ::testing::AssertionFailure() << path << ": wrote " << written << " of " << frames << " frames";
    return ::testing::AssertionSuccess();
}

// An audio file of a 440 Hz tone, channel ch (from 0) at level * (ch + 1);
// answers the samples written, interleaved, or none if it could not write.
inline std::vector<float> writeTones(const std::string& path, int format, int rate, int channels, int frames,
                                     double level) {
    std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            samples[static_cast<size_t>(i * channels + ch)] =
                static_cast<float>(level * (ch + 1) * std::sin(2.0 * M_PI * 440.0 * i / rate));
    const ::testing::AssertionResult written = writeTestAudio(path, samples, rate, format, channels);
    if (!written) {
        ADD_FAILURE() << written.message();
        return {};
    }
    return samples;
}

}  // namespace levelscope::testing
#endif
