// WAV (RIFF, RF64, WAVE_FORMAT_EXTENSIBLE) and AIFF (AIFF-C too) read from
// start to end without seeking, and float WAV written with its sizes known
// before the first sample: our own, for the hosts built without libsndfile
// (the Windows and 32-bit ones) and for audio from a pipe in every build.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/run/audio_io.h"

namespace levelscope::host {

// What these formats are, for help and messages.
constexpr const char* kStreamFormats = "WAV (also RF64 and WAVE_FORMAT_EXTENSIBLE) and AIFF/AIFF-C";

// Reads the header from stream (owned when owns is true) up to the first
// sample. available is how many bytes the stream holds from its current
// position when that is known (a regular file), or -1 for a pipe, which
// must then state its length in its header. Null with a one-line reason,
// naming the file as name, otherwise.
std::unique_ptr<AudioSource> openAudioStream(std::FILE* stream, bool owns, int64_t available, const std::string& name,
                                             std::string& error);

// A path opened for openAudioStream: "-" is standard input; a pipe, FIFO or
// device is read as a stream, a regular file with its length known.
std::unique_ptr<AudioSource> openAudioPath(const std::string& path, std::string& error);

// 32-bit float WAV written in order to descriptor: WAVE_FORMAT_EXTENSIBLE
// beyond two channels, RF64 beyond the 32-bit sizes.
std::unique_ptr<AudioWriter> createWavStreamWriter(int descriptor, const std::string& name, size_t channels,
                                                   double rate, uint64_t frames, std::string& error);
uint64_t wavStreamBytes(size_t channels, uint64_t frames);

}  // namespace levelscope::host
