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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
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
  // Centre and phase of the next output.
  void step(int64_t& c, uint64_t& k) const {
    c += static_cast<int64_t>(c_step);
    k += k_step;
    if (k >= q) {
      k -= q;
      ++c;
    }
  }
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

// How many of at most `max` outputs from output n on have their whole row before input
// `last` (and after the first input, which the caller has checked for output n): c + half
// <= last holds while (n + m) p < (last - half + 1) q.
size_t whole_rows(const ResampleTable& t, uint64_t n, int64_t last, size_t max) {
  const int64_t limit = last - t.half + 1;
  if (limit <= 0) return 0;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(limit) * t.q;
  const auto end = static_cast<unsigned __int128>((scaled + t.p - 1) / t.p);  // first output past it
  if (end <= n) return 0;
  return static_cast<size_t>(std::min<unsigned __int128>(end - n, max));
}

// The rows of four consecutive outputs, their first inputs and their factors.
struct Quad {
  const float *w0, *w1, *w2, *w3;
  const float *x0, *x1, *x2, *x3;
  float s0, s1, s2, s3;
};

// The next four outputs from centre c and phase k (both advanced past them); x[j - xbase] is
// input j.
inline Quad next_quad(const ResampleTable& t, int64_t& c, uint64_t& k, const float* x, int64_t xbase) {
  Quad q;
  auto one = [&](const float*& w, const float*& in, float& s) {
    w = t.rows.data() + k * t.taps;
    in = x + (t.first(c) - xbase);
    s = t.scales[k];
    t.step(c, k);
  };
  one(q.w0, q.x0, q.s0);
  one(q.w1, q.x1, q.s1);
  one(q.w2, q.x2, q.s2);
  one(q.w3, q.x3, q.s3);
  return q;
}

// `groups` times four consecutive outputs whose rows lie wholly inside the input, from a
// stored table, bit for bit what dot() gives for each: the running sums of dot()'s eight
// lanes are vector lanes here, and the join adds the same pairs, four outputs at once. Four
// independent outputs keep the adders busy where one output's sums would wait on each other.
// Every sum is a plain float multiply and add, so the vector width changes no bit.
using RowsKernel = void (*)(const ResampleTable&, int64_t&, uint64_t&, size_t, const float*, int64_t, float*);

#if defined(__SSE2__)
void rows_sse2(const ResampleTable& t, int64_t& c, uint64_t& k, size_t groups, const float* x, int64_t xbase,
               float* out) {
  for (size_t g = 0; g < groups; ++g, out += 4) {
    const Quad q = next_quad(t, c, k, x, xbase);
    // Lanes 0-3 and 4-7 of each output; named registers, so that no sum lives in memory.
    __m128 lo0 = _mm_setzero_ps(), lo1 = lo0, lo2 = lo0, lo3 = lo0, hi0 = lo0, hi1 = lo0, hi2 = lo0, hi3 = lo0;
    auto add = [](__m128& acc, const float* w, const float* in) {
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(w), _mm_loadu_ps(in)));
    };
    for (size_t i = 0; i < t.taps; i += 8) {
      add(lo0, q.w0 + i, q.x0 + i);
      add(hi0, q.w0 + i + 4, q.x0 + i + 4);
      add(lo1, q.w1 + i, q.x1 + i);
      add(hi1, q.w1 + i + 4, q.x1 + i + 4);
      add(lo2, q.w2 + i, q.x2 + i);
      add(hi2, q.w2 + i + 4, q.x2 + i + 4);
      add(lo3, q.w3 + i, q.x3 + i);
      add(hi3, q.w3 + i + 4, q.x3 + i + 4);
    }
    // After the transposes, register j holds lane j of the four outputs.
    _MM_TRANSPOSE4_PS(lo0, lo1, lo2, lo3);
    _MM_TRANSPOSE4_PS(hi0, hi1, hi2, hi3);
    const __m128 low = _mm_add_ps(_mm_add_ps(lo0, lo1), _mm_add_ps(lo2, lo3));
    const __m128 high = _mm_add_ps(_mm_add_ps(hi0, hi1), _mm_add_ps(hi2, hi3));
    _mm_storeu_ps(out, _mm_mul_ps(_mm_add_ps(low, high), _mm_setr_ps(q.s0, q.s1, q.s2, q.s3)));
  }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void rows_avx(const ResampleTable& t, int64_t& c, uint64_t& k, size_t groups,
                                             const float* x, int64_t xbase, float* out) {
  for (size_t g = 0; g < groups; ++g, out += 4) {
    const Quad q = next_quad(t, c, k, x, xbase);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;  // the eight lanes of each output
    auto add = [](__m256& acc, const float* w, const float* in) __attribute__((target("avx"))) {
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_loadu_ps(in)));
    };
    for (size_t i = 0; i < t.taps; i += 8) {
      add(a0, q.w0 + i, q.x0 + i);
      add(a1, q.w1 + i, q.x1 + i);
      add(a2, q.w2 + i, q.x2 + i);
      add(a3, q.w3 + i, q.x3 + i);
    }
    // hadd(a, b) = (a0 + a1, a2 + a3, b0 + b1, b2 + b3) in each half; twice over gives, per
    // half, (0 + 1) + (2 + 3) and (4 + 5) + (6 + 7) of the four outputs in order.
    const __m256 quads = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
    const __m128 total = _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
    _mm_storeu_ps(out, _mm_mul_ps(total, _mm_setr_ps(q.s0, q.s1, q.s2, q.s3)));
  }
}
#endif

void rows_scalar(const ResampleTable& t, int64_t& c, uint64_t& k, size_t groups, const float* x, int64_t xbase,
                 float* out) {
  for (size_t g = 0; g < groups; ++g, out += 4) {
    const Quad q = next_quad(t, c, k, x, xbase);
    out[0] = dot(q.w0, q.x0, t.taps) * q.s0;
    out[1] = dot(q.w1, q.x1, t.taps) * q.s1;
    out[2] = dot(q.w2, q.x2, t.taps) * q.s2;
    out[3] = dot(q.w3, q.x3, t.taps) * q.s3;
  }
}

RowsKernel kernel_of(ResamplerKernel choice) {
#if defined(__x86_64__) || defined(__i386__)
  if (choice == ResamplerKernel::Widest && __builtin_cpu_supports("avx")) return rows_avx;
#endif
#if defined(__SSE2__)
  if (choice != ResamplerKernel::Scalar) return rows_sse2;
#endif
  return rows_scalar;
}

std::atomic<RowsKernel>& rows_kernel() {
  static std::atomic<RowsKernel> kernel{kernel_of(ResamplerKernel::Widest)};
  return kernel;
}

}  // namespace

void set_resampler_kernel(ResamplerKernel choice) { rows_kernel().store(kernel_of(choice)); }

namespace {

// Outputs n0 .. n0 + count - 1. x[j - xbase] is input j; `last` is the last input the
// kernel may use (the end of the input, or beyond every span while streaming).
void evaluate(const ResampleTable& t, uint64_t n0, size_t count, const float* x, int64_t xbase, int64_t last,
              float* out) {
  const unsigned __int128 pos = static_cast<unsigned __int128>(n0) * t.p;
  int64_t c = static_cast<int64_t>(pos / t.q);
  uint64_t k = static_cast<uint64_t>(pos % t.q);
  std::vector<float> scratch;
  for (size_t i = 0; i < count;) {
    if (t.stored && t.first(c) >= 0) {
      if (const size_t groups = whole_rows(t, n0 + i, last, count - i) / 4) {
        rows_kernel().load(std::memory_order_relaxed)(t, c, k, groups, x, xbase, out + i);
        i += 4 * groups;
        continue;
      }
    }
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
    t.step(c, k);
    ++i;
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
    t.step(c, k);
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
