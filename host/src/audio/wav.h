#pragma once
// WAV clips of captured audio: 16 kHz mono 16-bit PCM, level-normalised, in standard base64.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace audio {

struct WavClip {
  std::string wav_base64;
  uint64_t duration_ms = 0;  // from the 16 kHz sample count
};

// Resamples to 16 kHz, normalises a clip whose rms is at least 0.001 towards rms 0.1 (gain at
// most 10), bends peaks above 0.8 smoothly towards 1 (continuous and monotonic, so loud peaks
// never fold back), and writes the 44-byte header and the samples. Not-a-number samples are
// written as 0, infinities as full scale.
WavClip encode_wav_base64(std::span<const float> samples, uint32_t sample_rate);

// The peak limiter used on normalised samples: identity up to 0.8 in magnitude, then
// 0.8 + 0.2 * (1 - e^(-(|v| - 0.8) / 0.2)) with the sign of v.
float soft_limit(float v);

// Standard base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace audio
