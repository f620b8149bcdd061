#include "audio/vad.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>

#include "audio/wav.h"

namespace audio {

namespace {

float threshold(const std::optional<double>& value, float fallback, float max) {
  float v = value ? static_cast<float>(*value) : fallback;
  if (!std::isfinite(v)) v = fallback;
  return std::clamp(v, 0.0f, max);
}

// Wall-clock time of absolute sample index s, given that index `ref` was at `ref_ms`.
uint64_t time_of(uint64_t s, uint64_t ref, uint64_t ref_ms, uint32_t rate) {
  if (s <= ref) {
    const auto back = static_cast<uint64_t>(static_cast<unsigned __int128>(ref - s) * 1000 / rate);
    return ref_ms >= back ? ref_ms - back : 0;
  }
  return ref_ms + static_cast<uint64_t>(static_cast<unsigned __int128>(s - ref) * 1000 / rate);
}

}  // namespace

VadConfig vad_config_from_patch(const std::optional<app::VadConfigPatch>& patch) {
  VadConfig c;
  if (!patch) return c;
  const auto& p = *patch;
  c.hop_size = std::clamp<uint64_t>(p.hop_size.value_or(c.hop_size), 128, 8192);
  c.silence_chunks = std::clamp<uint64_t>(p.silence_chunks.value_or(c.silence_chunks), 1, 2000);
  c.min_speech_chunks = std::clamp<uint64_t>(p.min_speech_chunks.value_or(c.min_speech_chunks), 1, 2000);
  c.pre_speech_chunks = std::min<uint64_t>(p.pre_speech_chunks.value_or(c.pre_speech_chunks), 500);
  c.max_recording_duration_secs =
      std::clamp<uint64_t>(p.max_recording_duration_secs.value_or(c.max_recording_duration_secs), 1, 3600);
  c.sensitivity_rms = threshold(p.sensitivity_rms, c.sensitivity_rms, 1.0f);
  c.peak_threshold = threshold(p.peak_threshold, c.peak_threshold, 1.0f);
  c.noise_gate_threshold = threshold(p.noise_gate_threshold, c.noise_gate_threshold, 0.5f);
  c.enabled = p.enabled.value_or(true);
  return c;
}

float level_from_rms(float rms) {
  if (std::isnan(rms)) return 0.0f;
  const float db = 20.0f * std::log10(std::max(rms, 1e-6f));
  return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

void LevelMeter::start(uint32_t rate) {
  window_ = std::max<uint64_t>(rate / 15, 1);
  count_ = 0;
  sum_ = 0.0;
  unreported_ = 0;
  loudest_ = 0.0f;
}

std::optional<float> LevelMeter::add(std::span<const float> samples) {
  std::optional<float> last;
  if (window_ == 0) return last;
  size_t i = 0;
  while (i < samples.size()) {
    const size_t run = std::min<size_t>(samples.size() - i, window_ - count_);
    double s[4] = {};
    size_t j = 0;
    for (; j + 4 <= run; j += 4)
      for (size_t l = 0; l < 4; ++l) s[l] += static_cast<double>(samples[i + j + l]) * samples[i + j + l];
    for (; j < run; ++j) s[0] += static_cast<double>(samples[i + j]) * samples[i + j];
    sum_ += (s[0] + s[1]) + (s[2] + s[3]);
    count_ += run;
    i += run;
    if (count_ == window_) {
      const float level = level_from_rms(static_cast<float>(std::sqrt(sum_ / static_cast<double>(window_))));
      loudest_ = unreported_ == 0 ? level : std::max(loudest_, level);
      ++unreported_;
      count_ = 0;
      sum_ = 0.0;
    }
  }
  if (unreported_ >= kWindowsPerLevel) {
    last = loudest_;
    unreported_ = 0;
  }
  return last;
}

VadRateParams vad_rate_params(const VadConfig& config, uint32_t rate) {
  VadRateParams p;
  const double hop = std::round(static_cast<double>(config.hop_size) * rate / 44100.0);
  p.hop_samples = std::max<uint64_t>(static_cast<uint64_t>(hop), 32);
  p.pre_capacity = p.hop_samples * config.pre_speech_chunks;
  const uint64_t limit_secs = config.enabled
                                  ? std::min<uint64_t>(config.max_recording_duration_secs, 30)
                                  : std::clamp<uint64_t>(config.max_recording_duration_secs, 5, 30);
  p.max_segment_samples = limit_secs * rate;
  p.tail_keep = static_cast<uint64_t>(rate) * 15 / 100;
  return p;
}

void VadDetector::start(uint32_t rate) {
  rate_ = rate;
  params_ = vad_rate_params(config_, rate);
  meter_.start(rate);
  input_.clear();
  consumed_ = 0;
  pre_.assign(params_.pre_capacity, 0.0f);
  pre_head_ = pre_size_ = 0;
  segment_.clear();
  segment_start_ = 0;
  reset_segment();
}

// Keeps the segment's storage: a long segment is not regrown from nothing each time.
void VadDetector::reset_segment() {
  segment_.clear();
  loud_ends_.clear();
  in_segment_ = false;
  confirmed_ = false;
  loud_hops_ = 0;
  quiet_hops_ = 0;
}

namespace {

using v4f = float __attribute__((vector_size(16)));
using v4i = int32_t __attribute__((vector_size(16)));

// y^(1/3) for y in [0, 1]: a third of the exponent bits (taken through a float) as the guess,
// refined by three Newton steps: within a few ulp of pow(y, 1/3). Written once for plain
// floats and for four lanes (the same operations in the same order).
template <class F, class I>
inline F cube_root_unit(F y) {
  const I bits = std::bit_cast<I>(y);
  F r;
  if constexpr (std::is_same_v<F, float>) {
    r = std::bit_cast<F>(static_cast<I>(static_cast<float>(bits) * (1.0f / 3.0f)) + 709921077);
  } else {
    r = std::bit_cast<F>(__builtin_convertvector(__builtin_convertvector(bits, F) * (1.0f / 3.0f), I) + 709921077);
  }
  r = (2.0f * r + y / (r * r)) * (1.0f / 3.0f);
  r = (2.0f * r + y / (r * r)) * (1.0f / 3.0f);
  r = (2.0f * r + y / (r * r)) * (1.0f / 3.0f);
  return r;
}

}  // namespace

// Samples below the gate shrink by (|x| / g)^(1/3): quiet noise fades, speech is untouched.
void VadDetector::gate(std::span<float> samples) const {
  const float g = config_.noise_gate_threshold;
  if (!(g > 0.0f)) return;
  const float inv = 1.0f / g;
  float* p = samples.data();
  const size_t n = samples.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4f x;
    std::memcpy(&x, p + i, sizeof x);
    const v4f a = std::bit_cast<v4f>(std::bit_cast<v4i>(x) & 0x7fffffff);
    v4f y = a * inv;
    y = y > 1.0f ? v4f{} + 1.0f : y;
    const v4f shrunk = x * cube_root_unit<v4f, v4i>(y);
    const v4f out = a < g ? shrunk : x;
    std::memcpy(p + i, &out, sizeof out);
  }
  for (; i < n; ++i) {
    const float a = std::fabs(p[i]);
    const float y = std::min(a * inv, 1.0f);
    if (a < g) p[i] = p[i] * cube_root_unit<float, int32_t>(y);
  }
}

void VadDetector::push_pre_speech(std::span<const float> hop) {
  const size_t cap = pre_.size();
  if (cap == 0) return;
  if (hop.size() >= cap) {
    std::copy(hop.end() - static_cast<ptrdiff_t>(cap), hop.end(), pre_.begin());
    pre_head_ = 0;
    pre_size_ = cap;
    return;
  }
  size_t write = (pre_head_ + pre_size_) % cap;
  const size_t first = std::min(hop.size(), cap - write);
  std::copy(hop.begin(), hop.begin() + static_cast<ptrdiff_t>(first), pre_.begin() + static_cast<ptrdiff_t>(write));
  std::copy(hop.begin() + static_cast<ptrdiff_t>(first), hop.end(), pre_.begin());
  pre_size_ += hop.size();
  if (pre_size_ > cap) {
    pre_head_ = (pre_head_ + (pre_size_ - cap)) % cap;
    pre_size_ = cap;
  }
}

void VadDetector::open_segment(std::span<const float> hop, uint64_t hop_start) {
  segment_.clear();
  segment_start_ = hop_start - pre_size_;
  const size_t cap = pre_.size();
  for (size_t i = 0; i < pre_size_; ++i) segment_.push_back(pre_[(pre_head_ + i) % cap]);
  pre_head_ = pre_size_ = 0;
  segment_.insert(segment_.end(), hop.begin(), hop.end());
  loud_ends_.assign(1, hop_start + hop.size());
  in_segment_ = true;
  loud_hops_ = 1;
  quiet_hops_ = 0;
  confirmed_ = false;
  if (config_.min_speech_chunks == 1) {
    confirmed_ = true;
    events_.push_back(Event{true, {}, 0});
  }
}

// Ends the segment at once with all its samples (a cut at the length limit, or the end of
// a fixed piece), or drops it.
void VadDetector::cut_segment(bool keep) {
  if (keep) events_.push_back(Event{false, segment_, segment_start_});
  reset_segment();
}

void VadDetector::end_by_silence() {
  if (loud_hops_ >= config_.min_speech_chunks && !segment_.empty()) {
    const auto len = static_cast<int64_t>(segment_.size());
    const int64_t silence = std::min<int64_t>(len, static_cast<int64_t>(params_.hop_samples * quiet_hops_));
    const int64_t trim = std::max<int64_t>(0, silence - static_cast<int64_t>(params_.tail_keep));
    const auto kept = static_cast<ptrdiff_t>(std::max<int64_t>(len - trim, 1));
    events_.push_back(Event{false, std::vector<float>(segment_.begin(), segment_.begin() + kept), segment_start_});
  }
  reset_segment();
  pre_head_ = pre_size_ = 0;
}

void VadDetector::hop(std::span<float> h, uint64_t hop_start) {
  gate(h);
  double sum = 0.0;
  float peak = 0.0f;
  for (float x : h) {
    sum += static_cast<double>(x) * static_cast<double>(x);
    const float a = std::fabs(x);
    if (a > peak) peak = a;  // false for not-a-number
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(h.size())));
  const bool loud = rms > config_.sensitivity_rms || peak > config_.peak_threshold;

  if (!config_.enabled) {
    if (segment_.empty()) segment_start_ = hop_start;
    if (loud) {
      ++loud_hops_;
      loud_ends_.push_back(hop_start + h.size());
      if (!confirmed_ && loud_hops_ >= config_.min_speech_chunks) {
        confirmed_ = true;
        events_.push_back(Event{true, {}, 0});
      }
    }
    segment_.insert(segment_.end(), h.begin(), h.end());
    if (segment_.size() >= params_.max_segment_samples) cut_segment(loud_hops_ >= config_.min_speech_chunks);
    return;
  }

  if (!in_segment_) {
    if (loud) open_segment(h, hop_start);
    else push_pre_speech(h);
    return;
  }
  segment_.insert(segment_.end(), h.begin(), h.end());
  if (loud) {
    ++loud_hops_;
    loud_ends_.push_back(hop_start + h.size());
    quiet_hops_ = 0;
    if (!confirmed_ && loud_hops_ >= config_.min_speech_chunks) {
      confirmed_ = true;
      events_.push_back(Event{true, {}, 0});
    }
  } else {
    ++quiet_hops_;
    if (quiet_hops_ >= config_.silence_chunks) {
      end_by_silence();
      return;
    }
  }
  if (segment_.size() >= params_.max_segment_samples) cut_segment(true);
}

// Reads once per call whether segments are wanted. When the source's live stream has just
// given up, the stretch open at that moment (and the pre-speech audio) was sent to the stream,
// but only the part up to the end of the stream's last final text was transcribed: the rest
// stays and ends as this detector's segment, so the sentence being spoken is not lost and
// nothing is reported twice.
bool VadDetector::follow_stream(VadEventSink& sink) {
  const bool wanted = sink.segments_wanted();
  const bool gave_up = wanted && !segments_wanted_;
  segments_wanted_ = wanted;
  if (!gave_up || rate_ == 0) return wanted;
  if (const uint64_t until = sink.transcribed_until_ms()) keep_after(index_at(until), sink);
  return wanted;
}

// Drops what the detector holds from before absolute sample `index`.
void VadDetector::keep_after(uint64_t index, VadEventSink& sink) {
  const uint64_t pre_first = consumed_ - pre_size_;
  if (index > pre_first) {
    const auto drop = static_cast<size_t>(std::min<uint64_t>(index - pre_first, pre_size_));
    if (!pre_.empty()) pre_head_ = (pre_head_ + drop) % pre_.size();
    pre_size_ -= drop;
  }
  if (segment_.empty() || index <= segment_start_) return;
  // Loud hops that end after the index; a hop the text's end falls into counts, as the
  // end of a final is known only to a word's precision.
  const auto first_kept = std::upper_bound(loud_ends_.begin(), loud_ends_.end(), index);
  const auto loud_left = static_cast<uint64_t>(loud_ends_.end() - first_kept);
  if (index >= segment_start_ + segment_.size() || loud_left < config_.min_speech_chunks) {
    // What has no text yet is too little speech for a segment of its own: a confirmed
    // stretch ends as the stream would have ended it, and speech that goes on opens a
    // stretch of its own.
    if (confirmed_) sink.on_speech_end(source_);
    reset_segment();
    return;
  }
  segment_.erase(segment_.begin(), segment_.begin() + static_cast<ptrdiff_t>(index - segment_start_));
  segment_start_ = index;
  loud_ends_.erase(loud_ends_.begin(), first_kept);
  loud_hops_ = loud_left;
}

// The absolute sample index at a wall-clock time, by the last call's reference.
uint64_t VadDetector::index_at(uint64_t wall_ms) const {
  if (wall_ms >= ref_ms_) return ref_index_ + (wall_ms - ref_ms_) * rate_ / 1000;
  const uint64_t back = (ref_ms_ - wall_ms) * rate_ / 1000;
  return back >= ref_index_ ? 0 : ref_index_ - back;
}

void VadDetector::process(std::span<const float> samples, uint32_t rate, uint64_t now_ms, VadEventSink& sink) {
  if (samples.empty() || rate == 0) return;
  const bool wanted = follow_stream(sink);
  if (rate != rate_) {
    finish(now_ms, sink, wanted);
    start(rate);
  }
  if (auto level = meter_.add(samples)) sink.on_level(source_, *level);

  input_.insert(input_.end(), samples.begin(), samples.end());
  const size_t hop_len = params_.hop_samples;
  size_t pos = 0;
  while (input_.size() - pos >= hop_len) {
    hop_buffer_.assign(input_.begin() + static_cast<ptrdiff_t>(pos),
                       input_.begin() + static_cast<ptrdiff_t>(pos + hop_len));
    hop(hop_buffer_, consumed_ + pos);
    pos += hop_len;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(pos));
  consumed_ += pos;
  ref_index_ = consumed_ + input_.size();
  ref_ms_ = now_ms;
  emit(ref_index_, now_ms, sink, wanted);
}

void VadDetector::finish(uint64_t now_ms, VadEventSink& sink) {
  if (rate_ == 0) return;
  finish(now_ms, sink, follow_stream(sink));
}

void VadDetector::finish(uint64_t now_ms, VadEventSink& sink, bool segments_wanted) {
  if (rate_ == 0) return;
  if (config_.enabled && in_segment_) {
    gate(input_);
    segment_.insert(segment_.end(), input_.begin(), input_.end());
    end_by_silence();
  } else if (!config_.enabled && (!input_.empty() || !segment_.empty())) {
    gate(input_);
    if (segment_.empty()) segment_start_ = consumed_;
    segment_.insert(segment_.end(), input_.begin(), input_.end());
    cut_segment(loud_hops_ >= config_.min_speech_chunks);
  }
  emit(consumed_ + input_.size(), now_ms, sink, segments_wanted);
  input_ = {};
  segment_ = {};
  pre_ = {};
  pre_head_ = pre_size_ = 0;
  hop_buffer_ = {};
  reset_segment();
  meter_.stop();
  rate_ = 0;
}

void VadDetector::emit(uint64_t index, uint64_t now_ms, VadEventSink& sink, bool segments_wanted) {
  auto pending = std::move(events_);
  events_.clear();
  for (auto& e : pending) {
    if (e.speech_start) {
      sink.on_speech_start(source_);
      continue;
    }
    if (!segments_wanted) {
      sink.on_speech_end(source_);
      continue;
    }
    const uint64_t len = e.samples.size();
    WavClip clip = encode_wav_base64(e.samples, rate_);
    events::AudioSegmentEvent segment{source_, std::move(clip.wav_base64), time_of(e.start, index, now_ms, rate_),
                                      time_of(e.start + len, index, now_ms, rate_), clip.duration_ms};
    sink.on_segment(segment);
  }
}

}  // namespace audio
