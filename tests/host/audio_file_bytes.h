// Audio files written byte by byte from the formats' layouts, so that the
// host's readers are tested against files no reader of ours produced, on
// every build (the Windows hosts have no libsndfile to write them with).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace levelscope::testing {

enum class AudioLayout {
    WavPcm8,               // unsigned 8-bit
    WavPcm16,
    WavPcm24,
    WavPcm32,
    WavFloat32,
    WavFloat64,
    WavExtensiblePcm16,    // WAVE_FORMAT_EXTENSIBLE around PCM
    WavExtensibleFloat32,  // and around IEEE float
    Rf64Float32,           // the WAV of 64-bit sizes, its sizes in a ds64 chunk
    AiffPcm16,             // big-endian
    AiffPcm24,
    AifcFloat32,           // AIFF-C, 'fl32'
    AifcPcm16Swapped,      // AIFF-C, 'sowt': little-endian 16-bit
};

// The file's bytes: samples interleaved, channels per frame, each sample
// quantised as the layout stores it (rounded, clipped for integers).
std::string audioFileBytes(AudioLayout layout, size_t channels, uint32_t rate, const std::vector<float>& interleaved);

// What a sample reads back as from layout: the value its stored form holds.
float storedSample(AudioLayout layout, float sample);

}  // namespace levelscope::testing
