/*
 * Turns captured float samples into a base64 WAV clip. The encoder resamples first, so level,
 * gain, header sizes and duration are all computed from the resampled count. It then appends
 * header fields and samples to one byte string and passes that to the base64 step at the end. No
 * state is kept between calls.
 */
#include "audio/wav.h"

#include <cmath>
#include <vector>

#include "audio/dsp.h"

namespace audio {

namespace {

// Lowest byte first, as RIFF needs, whatever the host's byte order.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

float soft_limit(float v) {
  const float a = std::fabs(v);
  if (!(a > 0.8f)) return v;  // also passes not-a-number through
  // Both branches give 0.8 at the threshold, so the curve has no step there. An input of 1.0 gives
  // 0.8 + 0.2 * (1 - e^-1), about 0.926.
  const float bent = 0.8f + 0.2f * (1.0f - std::exp(-(a - 0.8f) / 0.2f));
  return std::copysign(bent, v);
}

WavClip encode_wav_base64(std::span<const float> samples, uint32_t sample_rate) {
  std::vector<float> y = resample(samples, sample_rate, kStreamRate);
  const size_t n = y.size();
  if (n > 0) {
    double sum = 0.0;
    // Non-finite samples (an application may play them) are left out of the level, so one
    // of them cannot silence or blow up the whole clip.
    for (float v : y)
      if (std::isfinite(v)) sum += static_cast<double>(v) * static_cast<double>(v);
    const double rms = std::sqrt(sum / static_cast<double>(n));
    if (rms >= static_cast<double>(0.001f)) {
      // An rms of 0.05 gets gain 2; an rms of 0.002 would need 50 and is held to 10. Clips below
      // the 0.001 floor skip both gain and limiter.
      const float gain = std::min(0.1f / static_cast<float>(rms), 10.0f);
      for (float& v : y) v = soft_limit(v * gain);
    }
  }

  const auto data_bytes = static_cast<uint32_t>(2 * n);
  std::string wav;
  wav.reserve(44 + data_bytes);
  wav += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put_u32(wav, 36 + data_bytes);
  wav += "WAVE";
  wav += "fmt ";
  put_u32(wav, 16);
  put_u16(wav, 1);  // PCM
  put_u16(wav, 1);  // mono
  put_u32(wav, kStreamRate);
  put_u32(wav, kStreamRate * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  wav += "data";
  put_u32(wav, data_bytes);
  for (float v : y) put_u16(wav, static_cast<uint16_t>(to_i16(v)));

  // 125 / 2000 is 1/16 ms per sample, so 16000 samples give 1000 ms. Multiplying first keeps the
  // integer division from yielding 0.
  return WavClip{base64_encode(wav), static_cast<uint64_t>(n) * 125 / 2000};
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned stop bytes from 0x80 up being sign-extended over their neighbours.
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // One left-over byte gives two characters and "==", two give three and "=": "M" becomes "TQ==".
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace audio
