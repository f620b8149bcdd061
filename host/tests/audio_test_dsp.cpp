// The resampler and the sample conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "audio/dsp.h"
#include "audio/helpers.h"

namespace {

using audio::resample;
using audio::StreamResampler;
using audio_test::noise;
using audio_test::tone;

// The interpolator written out directly: every output from its own position n * step.
std::vector<float> direct_formula(const std::vector<float>& x, uint32_t in, uint32_t out) {
  const auto n = static_cast<int64_t>(x.size());
  // The output count is rounded down, so short inputs can give nothing: 1 sample from 48000 to
  // 16000 yields 0 outputs, and 26 yield 8.
  const auto m = static_cast<int64_t>(static_cast<uint64_t>(n) * out / in);
  const double step = static_cast<double>(in) / out;
  // The smaller of the rate ratio and 1 lowers the cutoff only when going down in rate. From 48000
  // to 16000 it is 0.92 / 3, about 0.307, so half is ceil(26.09) = 27; from 8000 it stays 0.92 and
  // half is 9.
  const double cutoff = 0.92 * std::min(static_cast<double>(out) / in, 1.0);
  const auto half = static_cast<int64_t>(std::ceil(8.0 / cutoff));
  std::vector<float> y(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) * step;
    const auto c = static_cast<int64_t>(std::floor(t));
    // A full window holds 2 * half samples, from c - half + 1 to c + half, and is cut where the
    // input begins or ends.
    const int64_t lo = std::max<int64_t>(c - half + 1, 0), hi = std::min(c + half, n - 1);
    float acc = 0, ws = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const float w = audio::kernel_weight(std::fabs((t - static_cast<double>(j)) * cutoff) * 512.0);
      acc += w * x[static_cast<size_t>(j)];
      ws += w;
    }
    // Dividing by the sum of the weights keeps the level right where the window is cut; a sum near
    // zero gives silence instead of a huge value.
    y[static_cast<size_t>(i)] = std::fabs(ws) > 1e-6 ? acc / ws : 0.0f;
  }
  return y;
}

// Feeds x in random blocks, empty ones included, and joins the results with the flushed tail.
// max_block must be at least 1, or the position would never advance. The output rate is 16000, as
// StreamResampler is given only the input rate.
std::vector<float> streamed(const std::vector<float>& x, uint32_t rate, std::mt19937& gen, size_t max_block) {
  StreamResampler r(rate);
  std::uniform_int_distribution<size_t> size(0, max_block);
  std::vector<float> out;
  size_t pos = 0;
  while (pos < x.size()) {
    const size_t n = std::min(size(gen), x.size() - pos);
    auto part = r.process(std::span<const float>(x.data() + pos, n));
    out.insert(out.end(), part.begin(), part.end());
    pos += n;
  }
  // The last outputs wait for samples to their right that never come; flush gives them from what
  // there is.
  auto tail = r.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and NaNs with the same bits are equal.
// The sizes are compared first so that memcmp stays within both vectors.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Leaves out skip samples at each end, where the window is cut. ideal must be at least as long as
// y, and y longer than 2 * skip, or both sums stay zero.
double snr_db(const std::vector<float>& y, const std::vector<float>& ideal, size_t skip) {
  double signal = 0, error = 0;
  for (size_t i = skip; i + skip < y.size(); ++i) {
    signal += static_cast<double>(ideal[i]) * ideal[i];
    error += (static_cast<double>(y[i]) - ideal[i]) * (static_cast<double>(y[i]) - ideal[i]);
  }
  return 10.0 * std::log10(signal / error);
}

TEST(Resampler, StreamingEqualsOneShotBitForBitForAnySplit) {
  std::mt19937 gen(7);
  for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 7999u, 44101u}) {
    SCOPED_TRACE(rate);
    // The lengths are not round: 48000 gives 36017 samples, and 36017 / 3 is rounded down to 12005
    // outputs.
    const auto x = noise(0.9, 3 * rate / 4 + 17, rate);
    const auto whole = resample(x, rate, 16000);
    ASSERT_EQ(whole.size(), static_cast<size_t>(uint64_t{16000} * x.size() / rate));
    for (size_t max_block : {1u, 7u, 480u, 4096u, 20000u}) {
      SCOPED_TRACE(max_block);
      EXPECT_TRUE(same_bits(streamed(x, rate, gen, max_block), whole));
    }
  }
}

// Runs `body` once with each kernel of the resampler's inner sums, then goes back to the widest.
template <class F>
void with_each_kernel(F body) {
  const struct {
    audio::ResamplerKernel kernel;
    const char* name;
  } kernels[] = {{audio::ResamplerKernel::Widest, "widest"},
                 {audio::ResamplerKernel::Sse2, "sse2"},
                 {audio::ResamplerKernel::Scalar, "scalar"}};
  for (const auto& k : kernels) {
    SCOPED_TRACE(k.name);
    audio::set_resampler_kernel(k.kernel);
    body();
  }
  // The kernel choice outlasts this call, so later tests depend on this reset. A failed ASSERT in
  // body returns from body alone and still gets here.
  audio::set_resampler_kernel(audio::ResamplerKernel::Widest);
}

TEST(Resampler, StaysWithinAMillionthOfTheDirectFormula) {
  // Lengths shorter than one kernel span (every output cut at both ends), around it, and
  // longer, with output counts of every remainder by four; other target rates too (dictation
  // converts to the recording's rate).
  struct Case {
    uint32_t from, to;
    std::vector<size_t> lengths;
  } cases[] = {
      {48000, 16000, {1, 3, 5, 26, 54, 55, 56, 57, 60, 63, 66, 69, 333, 24000}},
      {44100, 16000, {1, 3, 47, 48, 49, 100, 1001, 22050}},
      {8000, 16000, {1, 2, 17, 18, 19, 4001}},
      {96000, 16000, {1, 6, 107, 108, 113, 48000}},
      {44101, 16000, {1, 48, 22051}},
      {16000, 8000, {1, 40, 41, 8000}},
      {48000, 44100, {1, 9000}},
  };
  with_each_kernel([&] {
    for (const auto& c : cases)
      for (size_t n : c.lengths) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", " + std::to_string(n) + " samples");
        const auto x = noise(1.0, n, c.from + n);
        const auto ours = resample(x, c.from, c.to);
        const auto reference = direct_formula(x, c.from, c.to);
        // Also covers inputs too short for any output, where both sides must be empty.
        ASSERT_EQ(ours.size(), reference.size());
        float worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
        EXPECT_LE(worst, 1e-6f);
      }
  });
}

// FNV-1a over the bits of the samples.
uint64_t bits_hash(const std::vector<float>& y) {
  uint64_t h = 1469598103934665603ull;
  for (float v : y) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    for (int i = 0; i < 4; ++i) {
      // Takes the bytes from low to high by shifting, so the hash does not depend on the machine's
      // byte order.
      h ^= (b >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return h;
}

TEST(Resampler, OutputBitsStayTheSame) {
  // The converted samples of fixed inputs, bit for bit, as the resampler has always given
  // them: how it is computed may get faster, what it computes may not change.
  struct Case {
    uint32_t from, to;
    size_t n;
    uint64_t hash;
  } cases[] = {
      {48000, 16000, 50, 15726496221036007235ull},   {48000, 16000, 48000, 4614319133551606364ull},
      {44100, 16000, 441, 459059114253190026ull},    {44100, 16000, 44100, 1753136933284735002ull},
      {96000, 16000, 9600, 16319295584032808014ull}, {32000, 16000, 3200, 17276516673321641024ull},
      {22050, 16000, 22050, 47253340439962548ull},   {8000, 16000, 8000, 5854906532318301792ull},
      {11025, 16000, 1103, 12443982312738329019ull}, {16000, 8000, 16000, 1582957804400497813ull},
      {48000, 44100, 4800, 440431843969007155ull},
  };
  std::string table;
  bool all = true;
  with_each_kernel([&] {
    for (const auto& c : cases) {
      // A slow ramp under white noise, from integer arithmetic only, so the input is the same
      // on every machine.
      std::vector<float> x(c.n);
      // Restarted for each case, so a shorter input is a prefix of a longer one. The unsigned step
      // wraps modulo 2^32 by definition.
      uint32_t state = 12345;
      for (size_t i = 0; i < c.n; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so white lies from -0.5 up to but not including
        // 0.5 without rounding.
        const float white = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        x[i] = 0.5f * white + static_cast<float>(i % 200) / 400.0f;
      }
      const auto y = resample(x, c.from, c.to);
      const uint64_t h = bits_hash(y);
      // StreamResampler takes no output rate, so only the cases that go to 16000 can be streamed
      // as well.
      if (c.to == 16000) {
        std::mt19937 gen(c.n);
        EXPECT_EQ(bits_hash(streamed(x, c.from, gen, 480)), h) << c.from << " " << c.n;
      }
      all = all && h == c.hash;
      EXPECT_EQ(h, c.hash) << c.from << " -> " << c.to << ", " << c.n << " samples";
      // Collects the hashes in the order of the cases, eleven for each kernel, and they are
      // printed only when one differs.
      table += std::to_string(h) + "ull, ";
    }
  });
  if (!all) std::printf("hashes: %s\n", table.c_str());
}

TEST(Resampler, BlockBoundariesAndLookAhead) {
  StreamResampler r48(48000);
  EXPECT_EQ(r48.half(), 27);
  // The first output stands at sample 0 and needs samples up to index 27, so 27 samples are one
  // too few.
  EXPECT_EQ(r48.process(std::vector<float>(27, 0.1f)).size(), 0u) << "a first block of at most half samples";
  StreamResampler fresh(48000);
  // Output i needs sample 3 * i + 27. With 480 samples the last index is 479, so outputs 0 to 150
  // are ready, which makes 151; after 960 samples 311 are ready, which leaves 160 for the second
  // block.
  EXPECT_EQ(fresh.process(std::vector<float>(480, 0.1f)).size(), 151u);
  EXPECT_EQ(fresh.process(std::vector<float>(480, 0.1f)).size(), 160u);
  EXPECT_EQ(StreamResampler(44100).half(), 24);
  EXPECT_EQ(StreamResampler(8000).half(), 9);
}

// At equal rates the samples must come back bit for bit and at once, so nothing is filtered or
// held back for flush.
TEST(Resampler, SixteenKilohertzPassesThrough) {
  StreamResampler r(16000);
  const auto x = noise(0.5, 333);
  EXPECT_TRUE(same_bits(r.process(x), x));
  EXPECT_TRUE(r.flush().empty());
  EXPECT_TRUE(same_bits(resample(x, 16000, 16000), x));
}

TEST(Resampler, DegenerateInputsGiveNothing) {
  const std::vector<float> x(100, 0.3f);
  // A rate of zero on either side must be caught before the rates are divided.
  EXPECT_TRUE(resample(x, 0, 16000).empty());
  EXPECT_TRUE(resample(x, 48000, 0).empty());
  EXPECT_TRUE(resample({}, 48000, 16000).empty());
  EXPECT_TRUE(StreamResampler(48000).flush().empty());
}

// Holds at the ends only because each output is divided by the weights that were really used; a
// cut window would otherwise fade.
TEST(Resampler, ConstantInputStaysConstantToTheEdges) {
  for (uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
    const std::vector<float> x(rate / 10, -0.37f);
    for (float v : resample(x, rate, 16000)) ASSERT_NEAR(v, -0.37f, 1e-6f) << rate;
  }
}

TEST(Resampler, QualityFloor) {
  for (uint32_t rate : {48000u, 44100u}) {
    for (double f : {440.0, 1000.0, 3000.0}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(f) + " Hz tone");
      const auto y = resample(tone(f, 0.5, rate, rate), rate, 16000);
      // The ideal is the same tone made directly at 16000, so a shift in time or a change of level
      // counts as error too.
      EXPECT_GE(snr_db(y, tone(f, 0.5, 16000, y.size()), 64), 70.0);
    }
  }
  // Above the output's Nyquist frequency: suppressed, not folded back.
  for (double f : {10000.0, 12000.0}) {
    // Folding at 16000 would turn 10000 Hz into 6000 Hz and 12000 Hz into 4000 Hz, so power left
    // in the output shows as leakage.
    const auto y = resample(tone(f, 0.5, 48000, 48000), 48000, 16000);
    double power = 0;
    for (size_t i = 64; i + 64 < y.size(); ++i) power += static_cast<double>(y[i]) * y[i];
    const double rms = std::sqrt(power / static_cast<double>(y.size() - 128));
    // Compares with the RMS of the input tone, 0.5 / sqrt(2) or about 0.354; -70 dB allows about
    // 0.00011.
    EXPECT_LE(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), -70.0) << f;
  }
}

// The scale is 32767 on both sides, so input beyond the range is clamped to -32767 and not -32768.
// 0.5 becomes 16383.5, which rounds away from zero to 16384, and NaN gives 0.
TEST(SampleConversion, SixteenBitPcm) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0}, {1.0f, 32767}, {-1.0f, -32767}, {1.7f, 32767}, {-3.0f, -32767}, {0.5f, 16384},
               {-0.5f, -16384}, {nan, 0}, {inf, 32767}, {-inf, -32767}, {1.0f / 32767.0f, 1}};
  for (const auto& c : cases) EXPECT_EQ(audio::to_i16(c.in), c.out) << c.in;
  for (int i = 0; i <= 1000; ++i) {
    const float x = static_cast<float>(i) / 1000.0f;
    ASSERT_EQ(audio::to_i16(-x), -audio::to_i16(x)) << "halves round away from zero on both sides";
  }
}

}  // namespace
