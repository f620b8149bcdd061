// WAV clips and base64.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/dsp.h"
#include "audio/helpers.h"
#include "audio/wav.h"

namespace {

using audio_test::base64_decode;
using audio_test::parse_wav;

std::vector<int16_t> clip_samples(const audio::WavClip& clip) {
  return audio_test::pcm16(parse_wav(base64_decode(clip.wav_base64)));
}

TEST(Wav, HeaderOfSixteenKilohertzMonoPcm) {
  const auto clip = audio::encode_wav_base64(std::vector<float>(4800, 0.0f), 48000);
  const std::string bytes = base64_decode(clip.wav_base64);
  // 4800 samples at 48 kHz become 1600 at 16 kHz, two bytes each. The data size is therefore 3200,
  // and the RIFF size, which leaves out the first eight bytes of the file, is 3236.
  ASSERT_EQ(bytes.size(), 44u + 2 * 1600);
  const unsigned char expected[44] = {'R', 'I', 'F', 'F', 0xa4, 0x0c, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,    0,    1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                      2,   0,   16,  0,   'd',  'a',  't', 'a', 0x80, 0x0c, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes.data(), expected, 44));
  EXPECT_EQ(clip.duration_ms, 100u);
}

TEST(Wav, EmptyClipIsTheHeaderAlone) {
  const auto clip = audio::encode_wav_base64({}, 48000);
  const std::string bytes = base64_decode(clip.wav_base64);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(parse_wav(bytes).data.size(), 0u);
  EXPECT_EQ(clip.duration_ms, 0u);
}

TEST(Wav, LevelNormalisation) {
  // rms 0.05 at 16 kHz: amplified twice.
  const auto quiet = audio_test::tone(500, 0.05 * std::sqrt(2.0), 16000, 16000);
  auto out = clip_samples(audio::encode_wav_base64(quiet, 16000));
  ASSERT_EQ(out.size(), quiet.size());
  // The gain brings rms to 0.1, here 0.1 / 0.05 = 2. The amplified peak of about 0.14 stays below
  // the limiter's knee at 0.8, so plain doubling is the right comparison.
  for (size_t i = 0; i < out.size(); i += 97) EXPECT_NEAR(out[i], audio::to_i16(quiet[i] * 2.0f), 2) << i;

  // Below rms 0.001: written unchanged.
  const auto faint = audio_test::tone(500, 0.0009, 16000, 1600);
  out = clip_samples(audio::encode_wav_base64(faint, 16000));
  // No gain is applied, so the samples must match exactly, without the tolerance used for
  // amplified ones.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], audio::to_i16(faint[i]));

  // The gain stops at 10.
  const auto low = audio_test::tone(500, 0.002 * std::sqrt(2.0), 16000, 1600);
  // Reaching rms 0.1 from 0.002 would take a gain of 50.
  out = clip_samples(audio::encode_wav_base64(low, 16000));
  for (size_t i = 0; i < out.size(); i += 31) EXPECT_NEAR(out[i], audio::to_i16(low[i] * 10.0f), 2);
}

TEST(Wav, PeakLimiterIsContinuousAndMonotonic) {
  const struct {
    float in, out;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {0.8f, 0.8f}, {-0.8f, -0.8f}, {0.99f, 0.8f + 0.2f * (1 - std::exp(-0.95f))},
               {1.01f, 0.8f + 0.2f * (1 - std::exp(-1.05f))}, {5.0f, 0.8f + 0.2f * (1 - std::exp(-21.0f))}};
  // Above 0.8 the expected curve is 0.8 + 0.2 * (1 - exp(-(x - 0.8) / 0.2)); for 0.99 the exponent
  // is -0.19 / 0.2 = -0.95.
  for (const auto& c : cases) EXPECT_NEAR(audio::soft_limit(c.in), c.out, 1e-6f) << c.in;
  float previous = -2.0f;
  for (int i = -2000; i <= 2000; ++i) {
    const float v = audio::soft_limit(static_cast<float>(i) / 500.0f);
    // Equal neighbours are allowed: far above the knee the curve is so close to 1 that float steps
    // vanish.
    ASSERT_GE(v, previous) << i;
    ASSERT_LE(std::fabs(v), 1.0f);
    previous = v;
  }
  EXPECT_NEAR(audio::soft_limit(0.80001f), 0.80001f, 1e-5f) << "no step at the knee";
}

TEST(Wav, NonFiniteSamplesAreWrittenSafely) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // An rms of 0.1 needs a gain of 1, so the finite samples should come out unchanged.
  std::vector<float> x = audio_test::tone(300, 0.1 * std::sqrt(2.0), 16000, 1600);
  x[100] = nan;
  x[200] = inf;
  x[300] = -inf;
  const auto out = clip_samples(audio::encode_wav_base64(x, 16000));
  EXPECT_EQ(out[100], 0);
  EXPECT_EQ(out[200], 32767);
  EXPECT_EQ(out[300], -32767);
  // If NaN or infinity entered the rms, the gain would be spoiled for every sample, not just the
  // three replaced.
  EXPECT_NEAR(out[400], audio::to_i16(x[400]), 2) << "the rest keeps its level";
}

TEST(Wav, ResamplesToSixteenKilohertz) {
  const auto x = audio_test::tone(440, 0.1 * std::sqrt(2.0), 44100, 44100);
  const auto clip = audio::encode_wav_base64(x, 44100);
  EXPECT_EQ(clip_samples(clip).size(), 16000u);
  EXPECT_EQ(clip.duration_ms, 1000u);
}

TEST(Base64, StandardAlphabetWithPadding) {
  const struct {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"}};
  // The last case splits into the six-bit values 62, 63, 62, 63, covering the two symbols in which
  // the URL-safe alphabet differs.
  for (const auto& c : cases) EXPECT_EQ(audio::base64_encode(c.in), c.out);
}

}  // namespace
