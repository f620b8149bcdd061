#pragma once
// Sample-rate conversion and sample conversions of the capture side.
//
// One windowed-sinc interpolator (Blackman window, 8 zero crossings, cutoff at 92 % of the
// lower Nyquist frequency) in two forms that give bit-identical samples: `StreamResampler`
// for block-by-block conversion to 16 kHz and `resample` for a whole buffer. Both evaluate
// every output through the same per-phase weight table, so splitting the input into blocks
// never changes a single bit of the result.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace audio {

inline constexpr uint32_t kStreamRate = 16000;

// Kernel weight for a scaled distance s >= 0 (512 table entries per unit): linear
// interpolation in the process-wide table; 0 from argument 8 on.
float kernel_weight(double s);

// Per-rate-pair constants and the weights of every output phase (shared, immutable).
struct ResampleTable;
std::shared_ptr<const ResampleTable> resample_table(uint32_t in_rate, uint32_t out_rate);

// Streaming conversion of one input rate to 16 kHz.
class StreamResampler {
 public:
  explicit StreamResampler(uint32_t in_rate);  // in_rate > 0

  // The outputs this block makes computable. At 16 kHz input: a copy of the block.
  std::vector<float> process(std::span<const float> block);
  // The outputs still owed for all input seen (the kernel is cut at the end of the input).
  // Ends the conversion: call once, then drop the resampler.
  std::vector<float> flush();

  uint32_t in_rate() const { return in_rate_; }
  uint32_t out_rate() const { return kStreamRate; }
  int64_t half() const;

 private:
  std::shared_ptr<const ResampleTable> table_;
  std::vector<float> history_;  // inputs from absolute index base_ on
  int64_t base_ = 0;
  uint64_t produced_ = 0;
  uint32_t in_rate_;
};

// One-shot conversion of a whole buffer: floor(N * to / from) outputs; a copy when the
// rates are equal; empty for a zero rate or an empty input.
std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate);

// The inner sums of the resampler run on the widest vector unit the processor has; every
// kernel gives the same bits. Tests choose each in turn (an unavailable one falls back to
// the next narrower).
enum class ResamplerKernel { Widest, Sse2, Scalar };
void set_resampler_kernel(ResamplerKernel kernel);

// Float to signed 16-bit: clamp to [-1, 1], scale by 32767, round halves away from zero;
// not-a-number gives 0.
int16_t to_i16(float x);
void append_i16(std::vector<int16_t>& out, std::span<const float> samples);

}  // namespace audio
