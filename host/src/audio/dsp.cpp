// The windowed-sinc resampler and the float-to-PCM conversion.
//
// Output n of a conversion in_rate -> out_rate sits at input position n * in / out. With
// p/q the reduced ratio in/out, its centre c = floor(n p / q) and its phase k = n p mod q
// are exact integers, so the weights of every output depend only on k. Each conversion
// therefore has a table of q weight rows (one per phase) over the kernel span
// c - half + 1 .. c + half (led by zero weights up to a multiple of eight taps), and every
// output is
//   sum_j w_j x_j / sum_j w_j    (a precomputed 1 / sum_j w_j for a whole row)
// over that span, cut at the first and last input. Both sums are taken with one fixed
// eight-lane pattern (see `dot`), so an output depends only on its index, its inputs and the
// cut: streaming and one-shot conversion give identical bits for any split of the input.
#include "audio/dsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace audio {

namespace {

constexpr size_t kTableSize = 4098;
constexpr double kEntriesPerUnit = 512.0;
// Phase tables larger than this many floats are not stored; their rows are computed per
// output instead (only odd rates such as 44101 Hz get there).
constexpr size_t kMaxTableFloats = 1 << 18;

const std::array<float, kTableSize>& kernel_table() {
  static const std::array<float, kTableSize> table = [] {
    std::array<float, kTableSize> t{};
    for (size_t i = 0; i < kTableSize; ++i) {
      const double x = static_cast<double>(i) / kEntriesPerUnit;
      if (x >= 8.0) {
        t[i] = 0.0f;
        continue;
      }
      const double window = 0.42 + 0.5 * std::cos(M_PI * x / 8.0) + 0.08 * std::cos(2.0 * M_PI * x / 8.0);
      const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      t[i] = static_cast<float>(window * sinc);
    }
    return t;
  }();
  return table;
}

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

float kernel_weight(double s) {
  uint64_t i = 0;
  if (s > 0.0) i = s >= 1.8446744073709552e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(s);
  if (i >= kTableSize - 1) return 0.0f;
  const auto& t = kernel_table();
  const float frac = static_cast<float>(s - static_cast<double>(i));
  return t[i] + (t[i + 1] - t[i]) * frac;
}

namespace {

inline float join(const float* acc) {
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// The fixed summation pattern: eight running sums, lane j taking terms j, j + 8, ...,
// joined pairwise. Each lane is a plain sequence of float multiplies and adds, so the
// compiler may run the lanes side by side in vector registers without changing a bit.
inline float dot(const float* w, const float* x, size_t n) {
  float acc[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t j = 0; j < 8; ++j) acc[j] += w[i + j] * x[i + j];
  for (size_t j = 0; i + j < n; ++j) acc[j] += w[i + j] * x[i + j];
  return join(acc);
}

inline float sum(const float* w, size_t n) {
  float acc[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t j = 0; j < 8; ++j) acc[j] += w[i + j];
  for (size_t j = 0; i + j < n; ++j) acc[j] += w[i + j];
  return join(acc);
}

}  // namespace

struct ResampleTable {
  uint32_t in_rate = 0, out_rate = 0;
  uint64_t p = 1, q = 1;            // in / out reduced
  uint64_t c_step = 0, k_step = 0;  // p = c_step * q + k_step
  double cutoff = 0;
  int64_t half = 0;
  int64_t lead = 0;            // zero weights before the kernel span, so that taps % 8 == 0
  size_t taps = 0;             // lead + 2 * half
  bool stored = false;         // rows precomputed
  std::vector<float> rows;     // q * taps
  std::vector<float> scales;   // q: 1 / sum, or 0 for a sum too small to divide by

  float weight(uint64_t k, int64_t d) const {
    const double frac = static_cast<double>(k) / static_cast<double>(q);
    return kernel_weight(std::fabs((frac - static_cast<double>(d)) * cutoff) * kEntriesPerUnit);
  }
  // First input of the row of an output centred on c.
  int64_t first(int64_t c) const { return c - half + 1 - lead; }
  void fill_row(uint64_t k, float* row) const {
    for (size_t i = 0; i < taps; ++i) {
      const int64_t d = -half + 1 - lead + static_cast<int64_t>(i);
      row[i] = d < -half + 1 ? 0.0f : weight(k, d);
    }
  }
  static float scale_of(float total) { return std::fabs(total) > 1e-6 ? 1.0f / total : 0.0f; }
  // Row of phase k over the kernel span, and the factor that normalises it; `scratch`
  // holds a computed row.
  const float* row(uint64_t k, std::vector<float>& scratch, float& scale) const {
    if (stored) {
      scale = scales[k];
      return rows.data() + k * taps;
    }
    scratch.resize(taps);
    fill_row(k, scratch.data());
    scale = scale_of(sum(scratch.data(), taps));
    return scratch.data();
  }
};

namespace {

std::shared_ptr<ResampleTable> build_table(uint32_t in_rate, uint32_t out_rate) {
  auto t = std::make_shared<ResampleTable>();
  t->in_rate = in_rate;
  t->out_rate = out_rate;
  const uint64_t g = std::gcd<uint64_t, uint64_t>(in_rate, out_rate);
  t->p = in_rate / g;
  t->q = out_rate / g;
  t->c_step = t->p / t->q;
  t->k_step = t->p % t->q;
  t->cutoff = 0.92 * std::min(static_cast<double>(out_rate) / static_cast<double>(in_rate), 1.0);
  t->half = saturating_i64(std::ceil(8.0 / t->cutoff));
  t->lead = (8 - (2 * t->half) % 8) % 8;
  t->taps = static_cast<size_t>(t->lead + 2 * t->half);
  if (t->q * t->taps <= kMaxTableFloats) {
    t->stored = true;
    t->rows.resize(t->q * t->taps);
    t->scales.resize(t->q);
    for (uint64_t k = 0; k < t->q; ++k) {
      float* row = t->rows.data() + k * t->taps;
      t->fill_row(k, row);
      t->scales[k] = ResampleTable::scale_of(sum(row, t->taps));
    }
  }
  return t;
}

inline float normalise(float acc, float total) { return std::fabs(total) > 1e-6 ? acc / total : 0.0f; }

// Outputs n0 .. n0 + count - 1. x[j - xbase] is input j; `last` is the last input the
// kernel may use (the end of the input, or beyond every span while streaming).
void evaluate(const ResampleTable& t, uint64_t n0, size_t count, const float* x, int64_t xbase, int64_t last,
              float* out) {
  const unsigned __int128 pos = static_cast<unsigned __int128>(n0) * t.p;
  int64_t c = static_cast<int64_t>(pos / t.q);
  uint64_t k = static_cast<uint64_t>(pos % t.q);
  std::vector<float> scratch;
  for (size_t i = 0; i < count; ++i) {
    float scale = 0.0f;
    const float* w = t.row(k, scratch, scale);
    const int64_t first = t.first(c), final_tap = c + t.half;
    if (first >= 0 && final_tap <= last) {
      out[i] = dot(w, x + (first - xbase), t.taps) * scale;
    } else {
      const int64_t a = std::max<int64_t>(first, 0), b = std::min(final_tap, last);
      const auto n = static_cast<size_t>(b - a + 1);
      const float* wa = w + (a - first);
      out[i] = normalise(dot(wa, x + (a - xbase), n), sum(wa, n));
    }
    c += static_cast<int64_t>(t.c_step);
    k += t.k_step;
    if (k >= t.q) {
      k -= t.q;
      ++c;
    }
  }
}

}  // namespace

std::shared_ptr<const ResampleTable> resample_table(uint32_t in_rate, uint32_t out_rate) {
  struct Entry {
    uint32_t in, out;
    std::shared_ptr<const ResampleTable> table;
  };
  static std::mutex mutex;
  static std::vector<Entry> cache;
  {
    std::lock_guard lock(mutex);
    for (const auto& e : cache)
      if (e.in == in_rate && e.out == out_rate) return e.table;
  }
  std::shared_ptr<const ResampleTable> table = build_table(in_rate, out_rate);
  std::lock_guard lock(mutex);
  for (const auto& e : cache)
    if (e.in == in_rate && e.out == out_rate) return e.table;
  if (cache.size() < 32) cache.push_back({in_rate, out_rate, table});
  return table;
}

StreamResampler::StreamResampler(uint32_t in_rate) : in_rate_(in_rate) {
  if (in_rate_ != kStreamRate) table_ = resample_table(in_rate_, kStreamRate);
}

int64_t StreamResampler::half() const { return table_ ? table_->half : 9; }

std::vector<float> StreamResampler::process(std::span<const float> block) {
  if (!table_) return {block.begin(), block.end()};
  const ResampleTable& t = *table_;
  history_.insert(history_.end(), block.begin(), block.end());
  const int64_t len = static_cast<int64_t>(history_.size());
  const int64_t available = base_ + len;

  // Outputs whose whole kernel span is already here.
  uint64_t n = produced_;
  const unsigned __int128 pos = static_cast<unsigned __int128>(n) * t.p;
  int64_t c = static_cast<int64_t>(pos / t.q);
  uint64_t k = static_cast<uint64_t>(pos % t.q);
  while (c + t.half < available) {
    ++n;
    c += static_cast<int64_t>(t.c_step);
    k += t.k_step;
    if (k >= t.q) {
      k -= t.q;
      ++c;
    }
  }
  std::vector<float> out(n - produced_);
  evaluate(t, produced_, out.size(), history_.data(), base_, available - 1, out.data());
  produced_ = n;

  // Keep the inputs from the first one the next output's row reaches.
  const int64_t keep_from = std::max<int64_t>(t.first(c), 0);
  if (base_ < keep_from) {
    const int64_t drop = std::min(keep_from - base_, len);
    history_.erase(history_.begin(), history_.begin() + drop);
    base_ += drop;
  }
  return out;
}

std::vector<float> StreamResampler::flush() {
  if (!table_) return {};
  const ResampleTable& t = *table_;
  const int64_t total = base_ + static_cast<int64_t>(history_.size());
  const auto target = static_cast<uint64_t>(static_cast<unsigned __int128>(total) * t.out_rate / t.in_rate);
  std::vector<float> out;
  if (target > produced_) {
    out.resize(target - produced_);
    evaluate(t, produced_, out.size(), history_.data(), base_, total - 1, out.data());
    produced_ = target;
  }
  history_.clear();
  history_.shrink_to_fit();
  return out;
}

std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate) {
  if (from_rate == 0 || to_rate == 0 || samples.empty()) return {};
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  const auto table = resample_table(from_rate, to_rate);
  const auto n = static_cast<uint64_t>(samples.size());
  const auto m = static_cast<size_t>(static_cast<unsigned __int128>(n) * to_rate / from_rate);
  std::vector<float> out(m);
  evaluate(*table, 0, m, samples.data(), 0, static_cast<int64_t>(n) - 1, out.data());
  return out;
}

namespace {

// Written without branches so that whole blocks convert in vector registers.
inline int16_t pcm16(float x) {
  float v = x * 32767.0f;
  v = v == v ? v : 0.0f;  // not-a-number
  v = v < -32767.0f ? -32767.0f : v;
  v = v > 32767.0f ? 32767.0f : v;
  // Halves away from zero; v - trunc(v) is exact at this magnitude.
  int i = static_cast<int>(v);
  const float frac = v - static_cast<float>(i);
  i += static_cast<int>(frac >= 0.5f) - static_cast<int>(frac <= -0.5f);
  return static_cast<int16_t>(i);
}

}  // namespace

int16_t to_i16(float x) { return pcm16(x); }

void append_i16(std::vector<int16_t>& out, std::span<const float> samples) {
  const size_t at = out.size();
  out.resize(at + samples.size());
  int16_t* dst = out.data() + at;
  const float* src = samples.data();
  const size_t n = samples.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (size_t l = 0; l < 8; ++l) dst[i + l] = pcm16(src[i + l]);
  for (; i < n; ++i) dst[i] = pcm16(src[i]);
}

}  // namespace audio
